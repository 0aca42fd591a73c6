/*
 * Wraps the PPMd model in chunk records. Encoding cuts the input, reserves a length field, lets
 * the model append the coded body and then fills in the length; decoding walks the records and
 * appends each result to one output. Both directions share a single model, which must be given its
 * memory size before it codes.
 */
#include "protection/ppmd_codec.h"

#include <algorithm>
#include <new>

#include "platform/byte_order.h"
#include "protection/ppmd_model.h"

namespace bp {

namespace {

// The masks apply after shifting. Word 0x6134 splits into 4, 0x13 and 6: order 5, 20 MB, variant
// G.
constexpr std::uint32_t kOrderMask = 0x0F;
constexpr int kMemoryShift = 4;
constexpr std::uint32_t kMemoryMask = 0xFF;
constexpr int kVariantShift = 12;
constexpr std::uint32_t kVariantMask = 0x0F;

// One model for the process, so its memory block survives between calls.
PpmdModel& SharedModel() {
  static PpmdModel model;
  return model;
}

}  // namespace

const PpmdChunkMode* PpmdModeParameters(int mode) {
  if (mode == 2) return &kPpmdDefaultMode;
  if (mode == 3) return &kPpmdMaxMode;
  return nullptr;
}

bool PpmdEncodeBody(std::span<const std::uint8_t> chunk, int order, std::uint32_t memory_mb,
                    std::vector<std::uint8_t>& out) {
  PpmdModel& model = SharedModel();
  // Done before `out` is touched, so a failure here needs no undoing.
  if (!model.SetMemory(memory_mb)) return false;
  const std::size_t start = out.size();
  out.resize(start + kPpmdParameterSize);
  PutU32LE(out.data() + start, PpmdParameterWord(order, memory_mb));
  if (model.Encode(chunk, order, out)) return true;
  // Drops the parameter word and any partial stream, leaving earlier records as they were.
  out.resize(start);
  return false;
}

bool PpmdDecodeBody(std::span<const std::uint8_t> body, std::vector<std::uint8_t>& out,
                    std::size_t limit) {
  if (body.size() < kPpmdParameterSize) return false;
  const std::uint32_t word = GetU32LE(body.data());
  if (((word >> kVariantShift) & kVariantMask) != kPpmdVariantG) return false;
  const int order = static_cast<int>(word & kOrderMask) + 1;
  const std::uint32_t memory_mb = ((word >> kMemoryShift) & kMemoryMask) + 1;
  PpmdModel& model = SharedModel();
  if (!model.SetMemory(memory_mb)) return false;
  // `out` already holds the earlier chunks, so `limit` bounds the whole output and not just this
  // chunk.
  return model.Decode(body.subspan(kPpmdParameterSize), order, out, limit);
}

bool PpmdEncodeChunks(std::span<const std::uint8_t> in, int mode, std::vector<std::uint8_t>& out) {
  out.clear();
  const PpmdChunkMode* params = PpmdModeParameters(mode);
  if (!params || in.empty()) return false;
  try {
    out.reserve(in.size() / 20 + in.size() + 50);
    for (std::size_t pos = 0; pos < in.size(); pos += params->chunk_size) {
      // The last chunk may be short: 2,000,000 bytes in mode 2 give 819200, 819200 and 361600.
      const std::size_t n = std::min<std::size_t>(params->chunk_size, in.size() - pos);
      // Kept as an index because `out` may reallocate while the body is appended.
      const std::size_t length_at = out.size();
      out.resize(length_at + kPpmdLengthSize);
      if (!PpmdEncodeBody(in.subspan(pos, n), params->order, params->memory_mb, out)) {
        out.clear();
        return false;
      }
      PutI32LE(out.data() + length_at,
               static_cast<std::int32_t>(out.size() - length_at - kPpmdLengthSize));
    }
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
  return !out.empty();
}

bool PpmdDecodeChunks(std::span<const std::uint8_t> in, std::size_t expected,
                      std::vector<std::uint8_t>& out) {
  out.clear();
  if (expected == 0) return false;
  try {
    out.reserve(expected);
    ByteReader reader(in);
    while (!reader.AtEnd()) {
      const std::int32_t length = reader.I32();
      // The sign is tested before the cast below, which would turn a negative length into a huge
      // size.
      if (!reader.ok() || length < 0) return false;
      const std::span<const std::uint8_t> body = reader.Bytes(static_cast<std::size_t>(length));
      if (!reader.ok() || !PpmdDecodeBody(body, out, expected)) return false;
    }
  } catch (const std::bad_alloc&) {
    // Unlike encoding, a failed decode can leave earlier chunks in `out`, so the result must be
    // checked.
    return false;
  }
  return !out.empty();
}

int PpmdLastRestarts() { return SharedModel().restarts(); }

}  // namespace bp
