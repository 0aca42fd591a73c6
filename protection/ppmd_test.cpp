// PPMd chunk compression (modes 2 and 3) through aaCompressBuffer and
// aaDecompressBuffer, plus the chunk layout and the model restart.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "protection/compression.h"
#include "protection/ppmd_codec.h"

namespace bp {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Deterministic pseudo-random bytes, each below `alphabet`.
Bytes Noise(std::size_t n, std::uint32_t alphabet, std::uint32_t seed = 12345) {
  Bytes out(n);
  std::uint32_t x = seed;
  for (auto& b : out) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>((x >> 24) % alphabet);
  }
  return out;
}

// Natural-language-like text: sentences built from a small vocabulary.
Bytes Prose(std::size_t n) {
  static const char* const kWords[] = {"the",    "notes", "tree", "of",    "a",    "branch",
                                       "editor", "holds", "each", "item",  "with", "its",
                                       "rich",   "text",  "and",  "title", "file", "compress"};
  Bytes out;
  std::uint32_t x = 7;
  while (out.size() < n) {
    x = x * 1103515245u + 12345u;
    const std::string w = kWords[(x >> 16) % std::size(kWords)];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back((x >> 8) % 11 == 0 ? '.' : ' ');
  }
  out.resize(n);
  return out;
}

Bytes ThisSourceFile() {
  std::ifstream f(__FILE__, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

Bytes Compress(const Bytes& in, int mode) {
  Bytes out;
  EXPECT_TRUE(aaCompressBuffer(in.data(), in.size(), out, mode)) << "mode " << mode;
  return out;
}

// Decompresses with the expected size; returns false on failure.
bool Decompress(const Bytes& packed, int mode, std::size_t expected, Bytes& out) {
  std::size_t size = expected;
  const bool ok = aaDecompressBuffer(packed.data(), packed.size(), out, mode, size);
  EXPECT_EQ(size, out.size());
  return ok;
}

// The chunk body lengths of a compressed buffer, or {} if the records do
// not tile it exactly.
std::vector<std::uint32_t> ChunkLengths(const Bytes& packed) {
  std::vector<std::uint32_t> lengths;
  std::size_t pos = 0;
  while (pos + 4 <= packed.size()) {
    const std::uint32_t n = GetU32LE(&packed[pos]);
    lengths.push_back(n);
    pos += 4 + n;
  }
  if (pos != packed.size()) return {};
  return lengths;
}

struct RoundTripCase {
  const char* name;
  Bytes (*make)();
};

const RoundTripCase kRoundTrips[] = {
    {"OneByte", [] { return Bytes{0x42}; }},
    {"Text", [] { return Prose(60000); }},
    {"SourceCode", [] { return ThisSourceFile(); }},
    {"AlreadyCompressed",
     [] {
       Bytes text = Prose(80000), out;
       aaCompressBuffer(text.data(), text.size(), out, 1);
       return out;
     }},
    {"AllZero", [] { return Bytes(100000, 0); }},
    {"Random", [] { return Noise(100000, 256); }},
    {"AllByteValues",
     [] {
       Bytes b;
       for (int r = 0; r < 40; ++r)
         for (int i = 0; i < 256; ++i) b.push_back(static_cast<std::uint8_t>(i * 7 + r));
       return b;
     }},
};

class PpmdRoundTrip : public ::testing::TestWithParam<std::tuple<int, RoundTripCase>> {};

TEST_P(PpmdRoundTrip, GivesTheInputBack) {
  const auto& [mode, c] = GetParam();
  const Bytes in = c.make();
  ASSERT_FALSE(in.empty());
  const Bytes packed = Compress(in, mode);
  const auto lengths = ChunkLengths(packed);
  ASSERT_EQ(lengths.size(), 1u);
  EXPECT_EQ(GetU32LE(&packed[4]), mode == 2 ? 0x6134u : 0x631Fu);
  Bytes out;
  ASSERT_TRUE(Decompress(packed, mode, in.size(), out));
  EXPECT_EQ(out, in);
}

INSTANTIATE_TEST_SUITE_P(Inputs, PpmdRoundTrip,
                         ::testing::Combine(::testing::Values(2, 3),
                                            ::testing::ValuesIn(kRoundTrips)),
                         [](const auto& info) {
                           return std::get<1>(info.param).name + std::string("Mode") +
                                  std::to_string(std::get<0>(info.param));
                         });

TEST(Ppmd, TextShrinksAndNoiseGrowsOnlyALittle) {
  const Bytes text = Prose(60000), noise = Noise(100000, 256);
  EXPECT_LT(Compress(text, 2).size(), text.size() / 3);
  const Bytes packed = Compress(noise, 2);
  EXPECT_GT(packed.size(), noise.size());  // no room problem when data grows
  EXPECT_LT(packed.size(), noise.size() + noise.size() / 20 + 50);
}

TEST(Ppmd, EmptyInputFailsInModesTwoAndThree) {
  const std::uint8_t dummy = 0;
  for (int mode : {2, 3}) {
    Bytes out{1, 2, 3};
    EXPECT_FALSE(aaCompressBuffer(&dummy, 0, out, mode));
    EXPECT_TRUE(out.empty());
  }
}

Bytes Hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Coded streams of short inputs as the published variant G coder makes them.
// The one-symbol cases were traced by hand (the escape from the start
// model's binary context, the symbol among the 255 unmasked ones of order 0,
// the order-0 escape as end marker, 4 flush bytes); the sentences were
// checked against a step-by-step trace of the published coder's routines.
TEST(Ppmd, GoldenImagesOfShortInputs) {
  struct Golden {
    std::string input;
    std::string mode2, mode3;  // chunk body after the parameter word, in hex
  };
  const Golden goldens[] = {
      {"a", "b46612560000", "b46612560000"},
      {"aa", "b41c6354a6dc00", "b41c6354a6dc00"},
      {"ab", "b41cdac8ab58", "b41cdac8ab58"},
      {"abracadabra abracadabra abracadabra", "b41c9afb0e538146d09430e8a19f73",
       "b41c9afb0e538146d09434e569716800"},
      {"If it compresses, it is a note; if it repeats, it is a note again.",
       "a8b5134b31738e802b5ccd50a1778bef8843029d6a2cb0f574d50b5028a35a1bd6b84279ab491fc7e0f8e000",
       "a8b5134b31738e802b5ccd50a1778bef8843029d6a2cb0f574d50b5028a35a1bd6b8d17f0f5692d6faacc000"},
  };
  for (const auto& g : goldens) {
    for (int mode : {2, 3}) {
      const Bytes stream = Hex(mode == 2 ? g.mode2 : g.mode3);
      Bytes expected(8);
      PutU32LE(expected.data(), static_cast<std::uint32_t>(stream.size() + 4));
      PutU32LE(expected.data() + 4, mode == 2 ? 0x6134u : 0x631Fu);
      expected.insert(expected.end(), stream.begin(), stream.end());
      EXPECT_EQ(Compress(FromString(g.input), mode), expected) << g.input << " mode " << mode;
      Bytes out;
      EXPECT_TRUE(Decompress(expected, mode, g.input.size(), out));
      EXPECT_EQ(out, FromString(g.input));
    }
  }
}

// CRC-32 of whole compressed buffers of longer inputs, recorded from the
// coder before its hot paths were reworked for speed. They reach what the
// short golden images cannot: rescaling, symbol masking over full contexts,
// secondary escape estimates after long adaptation, and the model restart.
std::uint32_t Crc32(const Bytes& b) {
  return static_cast<std::uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}

TEST(Ppmd, LongerStreamsKeepTheirDigests) {
  struct Case {
    const char* name;
    Bytes input;
    int mode;
    std::size_t size;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"prose", Prose(200000), 2, 23307, 0x2E447FABu},
      {"prose", Prose(200000), 3, 25787, 0x55EADBD8u},
      {"noise over 256", Noise(100000, 256), 2, 102619, 0x0F0DCC73u},
      {"noise over 8", Noise(300000, 8, 99), 3, 119208, 0x6D568F99u},
  };
  for (const Case& c : cases) {
    const Bytes packed = Compress(c.input, c.mode);
    EXPECT_EQ(packed.size(), c.size) << c.name << " mode " << c.mode;
    EXPECT_EQ(Crc32(packed), c.crc) << c.name << " mode " << c.mode;
  }
}

TEST(Ppmd, ChunkBoundaries) {
  const Bytes full = Prose(kPpmdDefaultMode.chunk_size);
  Bytes packed = Compress(full, 2);
  EXPECT_EQ(ChunkLengths(packed).size(), 1u);
  Bytes out;
  ASSERT_TRUE(Decompress(packed, 2, full.size(), out));
  EXPECT_EQ(out, full);

  Bytes longer = full;
  longer.push_back('!');
  packed = Compress(longer, 2);
  const auto lengths = ChunkLengths(packed);
  ASSERT_EQ(lengths.size(), 2u);
  // The second chunk is the lone '!' coded by a fresh model.
  const Bytes tail(packed.end() - lengths[1], packed.end());
  const Bytes alone = Compress(Bytes{'!'}, 2);
  EXPECT_EQ(tail, Bytes(alone.begin() + 4, alone.end()));
  ASSERT_TRUE(Decompress(packed, 2, longer.size(), out));
  EXPECT_EQ(out, longer);
}

TEST(Ppmd, ModelRestartsWhenMemoryRunsOut) {
  // Noise over 32 symbols fills the 20 MB model within one chunk.
  const Bytes in = Noise(kPpmdDefaultMode.chunk_size, 32);
  const Bytes packed = Compress(in, 2);
  EXPECT_GT(PpmdLastRestarts(), 0);
  EXPECT_EQ(Crc32(packed), 0x58C509B2u);  // recorded like the digests above
  Bytes out;
  ASSERT_TRUE(Decompress(packed, 2, in.size(), out));
  EXPECT_GT(PpmdLastRestarts(), 0);
  EXPECT_EQ(out, in);
}

// The model memory is reused between calls without being cleared; what it
// held before must never show in the output.
TEST(Ppmd, OutputDoesNotDependOnEarlierCalls) {
  const Bytes small = Prose(5000);
  const Bytes first2 = Compress(small, 2), first3 = Compress(small, 3);
  Compress(Noise(300000, 64), 2);
  EXPECT_EQ(Compress(small, 2), first2);
  Compress(Noise(300000, 64), 3);
  EXPECT_EQ(Compress(small, 3), first3);
  EXPECT_EQ(Compress(small, 2), first2);
}

TEST(Ppmd, OtherVariantLetterDecodesNothing) {
  const Bytes in = Prose(3000);
  Bytes packed = Compress(in, 2);
  packed[4 + 1] = static_cast<std::uint8_t>((packed[5] & 0x0F) | (('H' - 'A') << 4));
  Bytes out;
  EXPECT_FALSE(Decompress(packed, 2, in.size(), out));
  EXPECT_TRUE(out.empty());
}

TEST(Ppmd, NeverProducesMoreThanExpected) {
  const Bytes in = Prose(1000);
  const Bytes packed = Compress(in, 3);
  Bytes out;
  EXPECT_FALSE(Decompress(packed, 3, in.size() - 1, out));
  EXPECT_FALSE(Decompress(packed, 3, 0, out));
  ASSERT_TRUE(Decompress(packed, 3, in.size() + 10, out));  // a shorter stream is the caller's call
  EXPECT_EQ(out, in);
}

TEST(Ppmd, DamagedInputFailsCleanly) {
  const Bytes in = Prose(20000);
  for (int mode : {2, 3}) {
    const Bytes packed = Compress(in, mode);
    std::vector<Bytes> damaged;
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{7}, std::size_t{9},
                            packed.size() / 2, packed.size() - 1})
      damaged.emplace_back(packed.begin(), packed.begin() + cut);
    for (std::size_t at = 4; at < packed.size(); at += packed.size() / 97 + 1) {
      Bytes b = packed;
      b[at] ^= static_cast<std::uint8_t>(0x5A + at);
      damaged.push_back(b);
    }
    for (std::uint32_t length : {0u, 3u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
      Bytes b = packed;
      PutU32LE(b.data(), length);
      damaged.push_back(b);
    }
    for (std::uint32_t word : {0x6130u, 0x6000u, 0x6FFFu}) {  // order 1, 1 MB, 256 MB order 16
      Bytes b = packed;
      PutU32LE(b.data() + 4, word);
      damaged.push_back(b);
    }
    for (const Bytes& b : damaged) {
      Bytes out;
      std::size_t size = in.size();
      if (aaDecompressBuffer(b.data(), b.size(), out, mode, size)) {
        EXPECT_LE(size, in.size());
        EXPECT_EQ(size, out.size());
      } else {
        EXPECT_TRUE(out.empty());
      }
    }
  }
}

}  // namespace
}  // namespace bp
