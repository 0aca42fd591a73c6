/*
 * Checks mode 1 of the compression functions against zlib itself, and checks how both functions
 * refuse unusable arguments. Generated plain buffers are packed by aaCompressBuffer or by a direct
 * zlib call, then unpacked through a small wrapper that passes the expected size in and gets the
 * produced size back. The failure tests look at the output buffer and the size as well as the
 * result, since callers may rely on both being reset. No PPMd data is compressed or decompressed
 * here.
 */
#include "protection/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "platform/errors.h"

namespace bp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Repeats a 56-byte line, so byte 56 is 'T' again and deflate finds long matches.
Bytes Text(std::size_t n) {
  const std::string line = "The quick brown fox jumps over the lazy dog. 0123456789\n";
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(line[i % line.size()]);
  return out;
}

// The fixed seed gives the same bytes on every run; only the low 8 bits of each 32-bit draw are
// kept.
Bytes Random(std::size_t n) {
  std::mt19937 rng(12345);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

Bytes ZlibReference(const Bytes& plain, int level) {
  // compressBound gives the worst-case size, so one compress2 call is enough; that call then
  // overwrites size with the actual length.
  uLongf size = compressBound(plain.size());
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, plain.data(), plain.size(), level), Z_OK);
  out.resize(size);
  return out;
}

// Decompresses `packed` in mode 1 expecting `expected` bytes.
bool Inflate(const Bytes& packed, std::size_t expected, Bytes& out, std::size_t& size) {
  // An empty vector may return a null data(), which would be refused before zlib ever saw the
  // empty input.
  static const std::uint8_t kNothing = 0;
  size = expected;
  return aaDecompressBuffer(packed.empty() ? &kNothing : packed.data(), packed.size(), out,
                            clFastest, size);
}

TEST(Compression, FastestIsPlainLevelOneZlibAndRoundTrips) {
  // The 70000 random bytes test the compressor's first allocation: 70000 + 7000 + 12 = 77012,
  // rounded up to 77056.
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", Bytes{}},        {"one byte", Bytes{0x41}},
      {"text", Text(100000)},    {"incompressible", Random(70000)},
      {"one block", Text(4064)},
  };
  for (const auto& [name, plain] : cases) {
    static const std::uint8_t kEmpty = 0;
    Bytes packed;
    ASSERT_TRUE(
        aaCompressBuffer(plain.empty() ? &kEmpty : plain.data(), plain.size(), packed, clFastest))
        << name;
    // Exactly the stream any zlib makes at level 1 with its default window and
    // memory level, so any zlib reads it.
    EXPECT_EQ(packed, ZlibReference(plain, 1)) << name;
    if (plain.empty()) {
      EXPECT_FALSE(packed.empty());
      continue;  // nothing to expect back: an expected size of 0 always fails
    }
    Bytes out;
    std::size_t size = 0;
    ASSERT_TRUE(Inflate(packed, plain.size(), out, size)) << name;
    EXPECT_EQ(size, plain.size()) << name;
    EXPECT_EQ(out, plain) << name;
  }
}

TEST(Compression, AnyZlibStreamOfTheRightLengthIsAccepted) {
  const Bytes plain = Text(30000);
  Bytes out;
  std::size_t size = 0;
  ASSERT_TRUE(Inflate(ZlibReference(plain, 9), plain.size(), out, size));
  EXPECT_EQ(out, plain);
}

TEST(Compression, ProducedSizeIsReportedWhenItDiffersFromTheExpectedOne) {
  const Bytes plain = Text(5000);
  const Bytes packed = ZlibReference(plain, 1);
  // The last one is a damaged size that must not make us claim 2 GB.
  for (std::size_t expected : {std::size_t{1}, std::size_t{4999}, std::size_t{5001},
                               std::size_t{100000}, std::size_t{0x7FFFFFFF}}) {
    Bytes out;
    std::size_t size = 0;
    ASSERT_TRUE(Inflate(packed, expected, out, size)) << expected;
    EXPECT_EQ(size, plain.size()) << expected;
    EXPECT_EQ(out, plain) << expected;
  }
}

TEST(Compression, UnusableModesAndSizesFail) {
  const Bytes plain = Text(100);
  Bytes packed;
  ASSERT_TRUE(aaCompressBuffer(plain.data(), plain.size(), packed, clFastest));
  for (int mode : {-1, 0, 4, 255}) {
    // Starts non-empty so that the clearing on failure can be seen.
    Bytes out{1, 2, 3};
    EXPECT_FALSE(aaCompressBuffer(plain.data(), plain.size(), out, mode)) << mode;
    EXPECT_TRUE(out.empty()) << mode;
    // Non-zero, so the refusal comes from the mode and not from the size check.
    std::size_t size = plain.size();
    EXPECT_FALSE(aaDecompressBuffer(packed.data(), packed.size(), out, mode, size)) << mode;
    EXPECT_EQ(size, 0u) << mode;
  }
  // An expected size of 0 fails in every mode, even for a good stream.
  for (int mode : {0, 1, 2, 3}) {
    Bytes out;
    std::size_t size = 0;
    EXPECT_FALSE(aaDecompressBuffer(packed.data(), packed.size(), out, mode, size)) << mode;
  }
}

TEST(Compression, NullInput) {
  Bytes out;
  try {
    // The null check stands outside the function's try block, so the exception reaches the caller
    // instead of becoming false.
    aaCompressBuffer(nullptr, 0, out, clFastest);
    ADD_FAILURE() << "no error raised";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "aaCompressBuffer - inBuf = nil");
  }
  std::size_t size = 10;
  EXPECT_FALSE(aaDecompressBuffer(nullptr, 10, out, clFastest, size));
}

TEST(Compression, DamagedStreamsFailCleanly) {
  const Bytes plain = Text(20000);
  const Bytes packed = ZlibReference(plain, 1);
  struct Case {
    const char* name;
    Bytes data;
  };
  std::vector<Case> cases = {
      {"empty input", {}},
      {"not zlib", Bytes(64, 0x55)},
      {"header only", Bytes(packed.begin(), packed.begin() + 2)},
      {"missing trailer", Bytes(packed.begin(), packed.end() - 1)},
      {"half", Bytes(packed.begin(), packed.begin() + packed.size() / 2)},
  };
  Bytes flipped = packed;
  flipped[flipped.size() / 2] ^= 0x10;
  cases.push_back({"flipped bit", flipped});
  Bytes badChecksum = packed;
  // The last byte belongs to the Adler-32, so the failure comes only after all 20000 bytes are
  // written, and they must still be discarded.
  badChecksum.back() ^= 0x01;
  cases.push_back({"bad checksum", badChecksum});
  for (const Case& c : cases) {
    Bytes out{9};
    std::size_t size = 0;
    EXPECT_FALSE(Inflate(c.data, plain.size(), out, size)) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
    EXPECT_EQ(size, 0u) << c.name;
  }
}

}  // namespace
}  // namespace bp
