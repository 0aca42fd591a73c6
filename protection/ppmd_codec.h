// The chunked PPMd format of BLOB compression modes 2 (`clDefault`) and 3
// (`clMax`): the input cut into fixed-size chunks, each coded on its own with
// a freshly started variant G model.
//
// Compressed data is a sequence of chunk records, one per input chunk:
//
//   OFFSET SIZE DESCRIPTION
//   0      4    signed length L of the chunk body, little-endian
//   4      L    chunk body
//
// A chunk body:
//
//   OFFSET SIZE  DESCRIPTION
//   0      4     parameter word, little-endian: bits 0-3 model order - 1,
//                bits 4-11 model memory in MB - 1, bits 12-15 variant letter
//                - 'A' (6 for 'G'), bits 16-31 zero
//   4      L - 4 the coded symbol stream with its end marker and 4 flush bytes
//
// The model memory is one process-wide block, allocated on first use and
// again only when another size is asked for. Not reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bp {

struct PpmdChunkMode {
  std::uint32_t chunk_size;
  int order;
  std::uint32_t memory_mb;
};
inline constexpr PpmdChunkMode kPpmdDefaultMode{819200, 5, 20};  // `clDefault`
inline constexpr PpmdChunkMode kPpmdMaxMode{1638400, 16, 50};    // `clMax`
inline constexpr std::uint32_t kPpmdVariantG = 'G' - 'A';
inline constexpr std::size_t kPpmdLengthSize = 4;
inline constexpr std::size_t kPpmdParameterSize = 4;

constexpr std::uint32_t PpmdParameterWord(int order, std::uint32_t memory_mb) {
  return static_cast<std::uint32_t>(order - 1) | ((memory_mb - 1) << 4) | (kPpmdVariantG << 12);
}
static_assert(PpmdParameterWord(kPpmdDefaultMode.order, kPpmdDefaultMode.memory_mb) == 0x6134);
static_assert(PpmdParameterWord(kPpmdMaxMode.order, kPpmdMaxMode.memory_mb) == 0x631F);

// The chunk parameters of mode 2 or 3; nullptr for any other mode.
const PpmdChunkMode* PpmdModeParameters(int mode);

// Appends one chunk body (parameter word and coded stream) for `chunk`.
// False when the model memory cannot be had.
bool PpmdEncodeBody(std::span<const std::uint8_t> chunk, int order, std::uint32_t memory_mb,
                    std::vector<std::uint8_t>& out);
// Decodes one chunk body, appending to `out`, which must not grow past
// `limit` bytes. False for a variant other than G, a model memory that
// cannot be had, or a damaged stream.
bool PpmdDecodeBody(std::span<const std::uint8_t> body, std::vector<std::uint8_t>& out,
                    std::size_t limit);

// Chunk records of the whole input in mode 2 or 3. False for an empty input,
// another mode, or a coder failure. The output starts with room for
// size / 20 + size + 50 bytes and grows when a chunk needs more.
bool PpmdEncodeChunks(std::span<const std::uint8_t> in, int mode, std::vector<std::uint8_t>& out);
// Decodes chunk records into at most `expected` bytes. False when a record
// is cut short or damaged, would produce more than `expected` bytes, or the
// total is 0.
bool PpmdDecodeChunks(std::span<const std::uint8_t> in, std::size_t expected,
                      std::vector<std::uint8_t>& out);

// Times the model restarted for lack of memory in the last chunk coded.
int PpmdLastRestarts();

}  // namespace bp
