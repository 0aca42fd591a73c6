#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "protection/ppmd_codec.h"

namespace bp {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(PpmdCodec, SmokeRoundTrip) {
  for (int mode : {2, 3}) {
    auto in = Bytes("abracadabra abracadabra abracadabra, the quick brown fox");
    std::vector<std::uint8_t> packed, plain;
    ASSERT_TRUE(PpmdEncodeChunks(in, mode, packed));
    ASSERT_TRUE(PpmdDecodeChunks(packed, in.size(), plain));
    EXPECT_EQ(plain, in);
  }
}

}  // namespace
}  // namespace bp
