/*
 * Checks the node record's encoding byte by byte, its round trip, and what decoding yields from
 * chunks whose size disagrees with the stored title length.
 */
#include "notes/node_data.h"

#include <gtest/gtest.h>

#include "notes/schema.h"

namespace bp {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(NodeDataTest, EncodesFieldsThenTitleBytes) {
  const TNodeData data{5, schema::kImageTopLevelItem, schema::kColorWhite, "A"};
  // Fields are little-endian: the colour's zero high byte comes last, after three 0xFF bytes, and
  // the title length 1 precedes the single byte 0x41.
  const Bytes expected = {0x05, 0, 0, 0, 0x12, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0x01, 0, 0, 0, 0x41};
  EXPECT_EQ(EncodeNodeData(data), expected);
  EXPECT_EQ(EncodedNodeDataSize(data), expected.size());

  TNodeData back;
  EXPECT_TRUE(DecodeNodeData(expected, back));
  EXPECT_EQ(back, data);
}

TEST(NodeDataTest, EmptyTitleIsSixteenBytesAndNegativeFieldsSurvive) {
  const TNodeData data{-7, schema::kImageCancelled, -1, ""};
  const Bytes bytes = EncodeNodeData(data);
  ASSERT_EQ(bytes.size(), 16u);
  // Filled with other values beforehand, so a field that decoding failed to overwrite would show
  // up.
  TNodeData back{1, 2, 3, "old"};
  EXPECT_TRUE(DecodeNodeData(bytes, back));
  EXPECT_EQ(back, data);
}

// A record whose stored title length does not match its chunk is read
// without ever looking past the chunk.
TEST(NodeDataTest, DecodingStaysInsideTheChunk) {
  struct Case {
    const char* name;
    Bytes chunk;
    bool complete;
    TNodeData expected;
  };
  // Ten bytes hold two whole fields and half of Color, which must read as 0 rather than 3.
  const Case cases[] = {
      {"length larger than chunk",
       {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0, 'a', 'b'},
       false,
       {1, 2, 3, "ab"}},
      {"negative length",
       {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a'},
       false,
       {1, 2, 3, ""}},
      {"chunk ends inside Color", {1, 0, 0, 0, 2, 0, 0, 0, 3, 0}, false, {1, 2, 0, ""}},
      {"one byte", {7}, false, {0, 0, 0, ""}},
      {"length shorter than chunk",
       {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 'a', 'b'},
       true,
       {1, 2, 3, "a"}},
  };
  for (const Case& c : cases) {
    // Stale contents must vanish even when decoding returns false.
    TNodeData out{9, 9, 9, "stale"};
    EXPECT_EQ(DecodeNodeData(c.chunk, out), c.complete) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace bp
