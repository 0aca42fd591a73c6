// Feeds arbitrary coded streams to the PPMd chunk decoder behind
// aaDecompressBuffer. The first byte picks the model order (2..16) and a
// small model memory (1 or 2 MB, so the model also runs out of memory and
// restarts); the next two give the expected size; the rest is the coded
// stream, wrapped here in a well-formed chunk record so that the fuzzer
// spends its time inside the model rather than in the record framing.
// Whatever comes back must be a clean failure or at most the expected size,
// and the stream bytes themselves must survive an encode/decode round trip.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/byte_order.h"
#include "protection/compression.h"
#include "protection/ppmd_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int order = 2 + data[0] % 15;
  const std::uint32_t memory_mb = 1 + (data[0] >> 7);
  const std::size_t expected = static_cast<std::size_t>(data[1]) | (data[2] << 8);
  const std::span<const std::uint8_t> stream(data + 3, size - 3);

  std::vector<std::uint8_t> record(8);
  bp::PutU32LE(record.data(), static_cast<std::uint32_t>(stream.size() + 4));
  bp::PutU32LE(record.data() + 4, bp::PpmdParameterWord(order, memory_mb));
  record.insert(record.end(), stream.begin(), stream.end());

  std::vector<std::uint8_t> out;
  std::size_t produced = expected;
  const bool ok =
      bp::aaDecompressBuffer(record.data(), record.size(), out, bp::clDefault, produced);
  if (ok && (produced == 0 || produced > expected || produced != out.size())) std::abort();
  if (!ok && (produced != 0 || !out.empty())) std::abort();

  std::vector<std::uint8_t> body, back;
  if (!bp::PpmdEncodeBody(stream, order, memory_mb, body)) std::abort();
  if (!bp::PpmdDecodeBody(body, back, stream.size()) ||
      !std::equal(back.begin(), back.end(), stream.begin(), stream.end()))
    std::abort();
  return 0;
}
