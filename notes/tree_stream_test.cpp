/*
 * Checks saving and loading of tree streams from both sides. Small builders assemble magic, chunks
 * and nodes byte by byte, so a loader test can feed in streams that the writer would not produce,
 * and a saved tree can be compared with bytes built apart from it. Other tests send a tree through
 * save and load and compare titles, records and states. The builders nest: record and base chunks
 * go into a node, and finished child nodes go into the base chunk of their parent.
 */
#include "notes/tree_stream.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/errors.h"

namespace bp {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes U32(std::uint32_t v) {
  Bytes b(4);
  PutU32LE(b.data(), v);
  return b;
}

// Only the low byte of the version is stored and the high byte is fixed at 0, so this serves
// versions up to 255.
Bytes Magic(std::uint16_t version) {
  return {0x45, 0x20, 0x56, 0x00, 0x54, 0x00, static_cast<std::uint8_t>(version),
          0x00, 0x20, 0x00, 0x46, 0x20};
}

// The size field is taken from the body, so a test that needs a false size patches bytes 4 to 7
// afterwards. A negative type is stored as its two's complement.
Bytes Chunk(std::int32_t type, const Bytes& body) {
  return Cat({U32(type), U32(static_cast<std::uint32_t>(body.size())), body});
}

// A node: anchor, then the given chunks; the anchor size is computed.
Bytes Node(std::initializer_list<Bytes> chunks) { return Chunk(kChunkAnchor, Cat(chunks)); }

// The child count is independent of the children passed, so a test can promise more than it
// supplies. The height is fixed at 17 and Align at 50.
Bytes BaseV2(std::uint32_t child_count, std::uint16_t states, const Bytes& children = {}) {
  Bytes body =
      Cat({U32(child_count),
           U32(17),
           {static_cast<std::uint8_t>(states), static_cast<std::uint8_t>(states >> 8), 50, 0, 0},
           U32(0)});
  Bytes chunk = Chunk(kChunkBase, body);
  // The size of a version 2 base chunk covers its nested children, while Chunk counted only the 17
  // body bytes. One 58-byte child, for instance, makes it 75.
  PutU32LE(chunk.data() + 4, static_cast<std::uint32_t>(body.size() + children.size()));
  return Cat({chunk, children});
}

// The size stays at 12 even with children behind it. The loader does not use the size of a base
// chunk; it takes the body length from the version and the number of children from ChildCount.
Bytes BaseV1(std::uint32_t child_count, std::uint8_t state, const Bytes& children = {}) {
  return Cat({Chunk(kChunkBase, Cat({U32(child_count), U32(17), {state, 50, 0, 0}})), children});
}

Bytes User(std::int32_t text_id, const std::string& title) {
  return Chunk(kChunkUser, EncodeNodeData(TNodeData{text_id, 18, 0xFFFFFF, title}));
}

// Renders the tree depth first, with children in parentheses, such as "A(A1),B". It recurses once
// per level, so it suits shallow trees only.
std::string Titles(const TTreeNode* parent) {
  std::string out;
  for (std::size_t i = 0; i < parent->ChildCount(); ++i) {
    const TTreeNode* n = parent->Child(i);
    if (i) out += ",";
    out += n->Data.Title;
    if (n->ChildCount()) out += "(" + Titles(n) + ")";
  }
  return out;
}

// The tree is not const because saving marks its nodes as initialised.
Bytes Save(TNodeTree& tree) {
  ByteStream stream;
  SaveTreeToStream(tree, stream);
  return stream.TakeBytes();
}

int Load(TNodeTree& tree, const Bytes& bytes) {
  ByteStream stream(bytes);
  return LoadTreeFromStream(tree, stream);
}

// A null parent adds a top-level node. The second record field is 18 there, matching User, and 20
// for nested nodes.
TTreeNode* AddNode(TNodeTree& tree, TTreeNode* parent, std::int32_t text_id, std::string title) {
  TTreeNode* n = tree.AddChild(parent);
  n->Data = TNodeData{text_id, parent ? 20 : 18, 0xFFFFFF, std::move(title)};
  return n;
}

TEST(TreeStreamTest, EmptyTreeIsSixteenBytes) {
  TNodeTree tree;
  const Bytes bytes = Save(tree);
  EXPECT_EQ(bytes, Cat({Magic(2), U32(0)}));
  // Loading must replace the contents, so the target holds a node that has to be gone afterwards.
  AddNode(tree, nullptr, 1, "stale");
  EXPECT_EQ(Load(tree, bytes), 2);
  EXPECT_TRUE(tree.Empty());
}

TEST(TreeStreamTest, OneNodeTreeMatchesTheReferenceBytes) {
  const Bytes expected = {
      0x45, 0x20, 0x56, 0x00, 0x54, 0x00, 0x02, 0x00, 0x20, 0x00, 0x46, 0x20,  // magic
      0x01, 0x00, 0x00, 0x00,                                                  // count
      0x01, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00,                          // anchor
      0x02, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00,                          // base
      0x00, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x81, 0x00, 0x32, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00,                                            //
      0x04, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00,                          // user
      0x05, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00,  //
      0x01, 0x00, 0x00, 0x00, 0x41,                                            //
      0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x41, 0x00,              // caption
  };
  // 84 is 16 for the stream header, 8 for the anchor header and 0x3C = 60 for the chunks: base 8 +
  // 17, user 8 + 17, caption 8 + 2.
  ASSERT_EQ(expected.size(), 84u);

  TNodeTree tree;
  AddNode(tree, nullptr, 5, "A");
  EXPECT_EQ(Save(tree), expected);

  TNodeTree loaded;
  EXPECT_EQ(Load(loaded, expected), 2);
  ASSERT_EQ(loaded.TotalCount(), 1u);
  const TTreeNode* n = loaded.GetFirst();
  EXPECT_EQ(n->Data, (TNodeData{5, 18, 0xFFFFFF, "A"}));
  EXPECT_EQ(n->States, 0x81);
  EXPECT_EQ(n->NodeHeight, 17);
  EXPECT_EQ(n->Align, 50);
}

TEST(TreeStreamTest, EmptyTitleHasNoCaptionAndCaptionIsUtf16OfTheTitle) {
  TNodeTree tree;
  AddNode(tree, nullptr, 1, "");
  EXPECT_EQ(Save(tree), Cat({Magic(2), U32(1), Node({BaseV2(0, 0x81), User(1, "")})}));

  // One character is two bytes in the record but a single UTF-16 unit in the caption, so the two
  // chunks have different lengths.
  tree.GetFirst()->Data.Title = "\xC3\xA9";  // é in the UTF-8 code page
  EXPECT_EQ(
      Save(tree),
      Cat({Magic(2), U32(1),
           Node({BaseV2(0, 0x81), User(1, "\xC3\xA9"), Chunk(kChunkCaption, {0xE9, 0x00})})}));
}

TEST(TreeStreamTest, StatesSurviveARoundTripExceptTransientAndSelectedBits) {
  TNodeTree tree;
  TTreeNode* expanded = AddNode(tree, nullptr, 1, "open");
  AddNode(tree, expanded, 2, "open child");
  expanded->SetExpanded(true);
  TTreeNode* collapsed = AddNode(tree, nullptr, 3, "shut");
  AddNode(tree, collapsed, 4, "shut child");
  TTreeNode* odd = AddNode(tree, nullptr, 5, "odd");
  odd->States = 0x81 | kNodeStateTransientMask | kNodeStateDisabled | 0x8000;
  odd->NodeHeight = 40;
  odd->Align = 10;
  odd->CheckState = 1;
  odd->CheckType = 2;
  tree.Select(odd);

  const Bytes bytes = Save(tree);
  // The transient bits are masked in the stream; the selected flag is kept
  // there and dropped on load.
  const Bytes odd_base = BaseV2(0, 0x81 | kNodeStateDisabled | 0x8000 | kNodeStateSelected);
  // The states sit at offset 8 of the base body, which is 16 with the chunk header. Just these two
  // bytes are searched for, since this node's height and Align differ from the values BaseV2
  // writes.
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), odd_base.begin() + 16, odd_base.begin() + 18),
            bytes.end());

  TNodeTree loaded;
  Load(loaded, bytes);
  EXPECT_EQ(Titles(loaded.Root()), "open(open child),shut(shut child),odd");
  // 0xE1 is 0x81 plus 0x40 for having children and 0x20 for being expanded.
  EXPECT_EQ(loaded.Root()->Child(0)->States, 0xE1);  // expanded, has children
  EXPECT_EQ(loaded.Root()->Child(1)->States, 0xC1);  // collapsed, has children
  EXPECT_EQ(loaded.Root()->Child(1)->Child(0)->States, 0x81);
  const TTreeNode* o = loaded.Root()->Child(2);
  EXPECT_EQ(o->States, 0x81 | kNodeStateDisabled | 0x8000);
  EXPECT_EQ(o->NodeHeight, 40);
  EXPECT_EQ(o->Align, 10);
  EXPECT_EQ(o->CheckState, 1);
  EXPECT_EQ(o->CheckType, 2);
  EXPECT_EQ(o->Data, (TNodeData{5, 18, 0xFFFFFF, "odd"}));
}

TEST(TreeStreamTest, WriterInitialisesNodesItStores) {
  TNodeTree tree;
  AddNode(tree, nullptr, 1, "x")->States = kNodeStateVisible;
  const Bytes bytes = Save(tree);
  // Saving changes the source tree too, not just the stored copy.
  EXPECT_EQ(tree.GetFirst()->States, 0x81);
  TNodeTree loaded;
  Load(loaded, bytes);
  EXPECT_EQ(loaded.GetFirst()->States, 0x81);
}

TEST(TreeStreamTest, VersionOneStreamLoads) {
  // No count; 12-byte base bodies with a one-byte state.
  struct Case {
    std::uint8_t stored;
    std::uint16_t loaded;
  };
  // With bit 7 set the loader adds 0x100, which clearing the selection then removes: 0x81 becomes
  // 0x181 and ends as 0x81. Without bit 7 it adds 0x80, so 0x21 becomes 0xA1.
  const Case cases[] = {{0x81, 0x81}, {0x01, 0x81}, {0xA1, 0xA1}, {0x21, 0xA1}, {0x80, 0x80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const Bytes child = Node({BaseV1(0, 0x81), User(2, "child")});
    // With no count in the stream, the second top-level node is found because bytes remain after
    // the first.
    const Bytes bytes = Cat({Magic(1), Node({BaseV1(1, c.stored, child), User(1, "top")}),
                             Node({BaseV1(0, 0x81), User(3, "next")})});
    TNodeTree tree;
    EXPECT_EQ(Load(tree, bytes), 1);
    EXPECT_EQ(Titles(tree.Root()), "top(child),next");
    // None of the stored states has the has-children bit; it appears because a child is attached
    // after the states are set.
    EXPECT_EQ(tree.GetFirst()->States, c.loaded | kNodeStateHasChildren);
    EXPECT_EQ(tree.GetFirst()->Data.TextID, 1);
    EXPECT_EQ(tree.GetFirst()->Align, 50);
  }
}

TEST(TreeStreamTest, UnknownChunksAndTailAreSkipped) {
  // An unknown chunk may come before the base chunk. The three-byte caption is no whole number of
  // UTF-16 units, which does not matter because captions are skipped undecoded. The tail starts
  // like an anchor, but the count of 1 ends reading before it.
  const Bytes bytes = Cat({Magic(2),
                           U32(1),
                           Node({Chunk(9, {1, 2, 3}), BaseV2(0, 0x81), Chunk(-5, {}),
                                 User(7, "kept"), Chunk(kChunkCaption, {'x', 0, 'y'})}),
                           {0x01, 0x00, 0x00, 0x00, 0xFF}});  // tail: not a node
  TNodeTree tree;
  EXPECT_EQ(Load(tree, bytes), 2);
  EXPECT_EQ(Titles(tree.Root()), "kept");
  EXPECT_EQ(tree.GetFirst()->Data.TextID, 7);
}

// A second base chunk replaces the states and adds its children to the ones
// already read; the node still shows that it has children.
TEST(TreeStreamTest, SecondBaseChunkAddsChildrenAndKeepsHasChildren) {
  const Bytes child = Node({BaseV2(0, 0x81), User(2, "c1")});
  const Bytes bytes =
      Cat({Magic(2), U32(1),
           Node({BaseV2(1, 0xE1, child), BaseV2(0, 0x81 | kNodeStateDisabled), User(1, "p")})});
  TNodeTree tree;
  Load(tree, bytes);
  EXPECT_EQ(Titles(tree.Root()), "p(c1)");
  // The expanded bit 0x20 of the first base chunk is gone, while has-children is set again because
  // the child is already attached.
  EXPECT_EQ(tree.GetFirst()->States, 0x81 | kNodeStateDisabled | kNodeStateHasChildren);
}

TEST(TreeStreamTest, UserChunkIsReadWithinItsSize) {
  struct Case {
    const char* name;
    Bytes user;
    TNodeData expected;
  };
  Bytes long_length = EncodeNodeData(TNodeData{1, 2, 3, "abc"});
  // Offset 12 of the record holds the title length, right before the characters.
  PutU32LE(long_length.data() + 12, 1000);
  Bytes short_length = EncodeNodeData(TNodeData{1, 2, 3, "abc"});
  PutU32LE(short_length.data() + 12, 1);
  const Case cases[] = {
      {"length beyond the chunk", Chunk(kChunkUser, long_length), {1, 2, 3, "abc"}},
      {"length short of the chunk", Chunk(kChunkUser, short_length), {1, 2, 3, "a"}},
      {"chunk shorter than the fixed fields", Chunk(kChunkUser, {4, 0, 0, 0, 5}), {4, 0, 0, ""}},
      {"empty chunk reads nothing", Chunk(kChunkUser, {}), {0, 0, 0, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second node shows that reading resumes at the end of the user chunk, whether the record
    // used less than the chunk or claimed more.
    const Bytes bytes = Cat({Magic(2), U32(2), Node({BaseV2(0, 0x81), c.user}),
                             Node({BaseV2(0, 0x81), User(9, "after")})});
    TNodeTree tree;
    Load(tree, bytes);
    ASSERT_EQ(tree.TotalCount(), 2u);
    EXPECT_EQ(tree.Root()->Child(0)->Data, c.expected);
    EXPECT_EQ(tree.Root()->Child(1)->Data.Title, "after");
  }
}

TEST(TreeStreamTest, MalformedStreamsFailToLoad) {
  const Bytes good_node = Node({BaseV2(0, 0x81), User(1, "a")});
  Bytes overrun = good_node;
  // Ten bytes cover the base header and two of its 17 body bytes, so the position ends 15 bytes
  // past the anchor's end.
  PutU32LE(overrun.data() + 4, 10);  // anchor ends inside the base chunk
  Bytes magic5 = Magic(2);
  magic5[11] = 0;
  const Bytes magic = Magic(2);
  const Bytes eleven(magic.begin(), magic.begin() + 11);
  Bytes magic4 = Magic(2);
  magic4[8] = 0x99;  // the fifth unit is not checked
  struct Case {
    const char* name;
    Bytes bytes;
    bool loads;
  };
  // In the last case one child is present out of three promised, so the loader meets the user
  // chunk where the second child's anchor should be.
  const Case cases[] = {
      {"eleven bytes", eleven, false},
      {"wrong magic", Cat({magic5, U32(0)}), false},
      {"unchecked magic unit", Cat({magic4, U32(0)}), true},
      {"version three", Cat({Magic(3), U32(0)}), false},
      {"cut in the count", Cat({Magic(2), {0, 0}}), false},
      {"count above the nodes present", Cat({Magic(2), U32(2), good_node}), false},
      {"node without anchor", Cat({Magic(2), U32(1), BaseV2(0, 0x81)}), false},
      {"chunks overrun the anchor", Cat({Magic(2), U32(1), overrun}), false},
      {"empty unknown chunk", Cat({Magic(2), U32(1), Node({Chunk(9, {}), BaseV2(0, 0x81)})}), true},
      {"child count above the children present",
       Cat({Magic(2), U32(1), Node({BaseV2(3, 0x81, good_node), User(1, "p")})}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNodeTree tree;
    if (c.loads) {
      EXPECT_NO_THROW(Load(tree, c.bytes));
    } else {
      EXPECT_THROW(Load(tree, c.bytes), Exception);
    }
  }
  // Skipping backwards would loop for ever.
  Bytes back = Cat({Magic(2), U32(1), Node({BaseV2(0, 0x81), U32(9), U32(0xFFFFFFF8)})});
  TNodeTree tree;
  // The size 0xFFFFFFF8 reads as -8, exactly the header's length, so seeking by it would return to
  // the same header.
  EXPECT_THROW(Load(tree, back), Exception);
}

// Every cut of a stream fails; what was read before the cut stays loaded.
TEST(TreeStreamTest, CutStreamFailsAndKeepsTheNodesReadSoFar) {
  TNodeTree tree;
  TTreeNode* a = AddNode(tree, nullptr, 1, "A");
  AddNode(tree, a, 2, "A1");
  AddNode(tree, nullptr, 3, "B");
  const Bytes full = Save(tree);
  // Offset 20 holds the size in the first anchor, after the 16-byte stream header and the 4-byte
  // chunk type.
  const std::size_t first_node_end = 16 + 8 + GetU32LE(full.data() + 20);

  for (std::size_t len = 0; len < full.size(); ++len) {
    SCOPED_TRACE(len);
    TNodeTree loaded;
    EXPECT_THROW(Load(loaded, Bytes(full.begin(), full.begin() + len)), Exception);
    // A node joins the tree before its bytes are read, so a partly read node counts as well.
    EXPECT_LE(loaded.TotalCount(), 3u);
    if (len > first_node_end) {
      ASSERT_GE(loaded.TopLevelCount(), 1u);
      EXPECT_EQ(Titles(loaded.Root()->Child(0)), "A1");
      EXPECT_EQ(loaded.Root()->Child(0)->Data, (TNodeData{1, 18, 0xFFFFFF, "A"}));
    }
  }
  TNodeTree loaded;
  Load(loaded, full);
  EXPECT_EQ(Titles(loaded.Root()), "A(A1),B");
}

TEST(TreeStreamTest, SavingOverALongerStreamLeavesItsTailAndLoadsTheNewTree) {
  TNodeTree big;
  for (int i = 0; i < 5; ++i) AddNode(big, nullptr, i, "node " + std::to_string(i));
  ByteStream stream;
  SaveTreeToStream(big, stream);
  // A copy, because the next save overwrites the stream's own bytes.
  const Bytes old_bytes = stream.Bytes();

  TNodeTree small;
  AddNode(small, nullptr, 5, "A");
  stream.Seek(0);
  SaveTreeToStream(small, stream);
  EXPECT_EQ(stream.Position(), 84u);
  ASSERT_EQ(stream.Size(), old_bytes.size());
  EXPECT_TRUE(std::equal(old_bytes.begin() + 84, old_bytes.end(), stream.Bytes().begin() + 84));
  EXPECT_EQ(GetU32LE(stream.Bytes().data() + 20), 0x3Cu);  // sized by what was written

  stream.Seek(0);
  TNodeTree loaded;
  LoadTreeFromStream(loaded, stream);
  EXPECT_EQ(Titles(loaded.Root()), "A");
  // The count of 1 stops reading at the end of the new tree, with the old tail still ahead.
  EXPECT_EQ(stream.Position(), 84u);
}

// A single chain of 50000 nested nodes would exhaust the call stack if loading recursed per level.
// Comparing a second save with the first checks every node without the recursive Titles.
TEST(TreeStreamTest, DeepTreeRoundTrips) {
  TNodeTree tree;
  TTreeNode* n = nullptr;
  for (int i = 0; i < 50000; ++i) n = AddNode(tree, n, i, "d");
  const Bytes bytes = Save(tree);
  TNodeTree loaded;
  Load(loaded, bytes);
  EXPECT_EQ(loaded.TotalCount(), 50000u);
  EXPECT_EQ(Save(loaded), bytes);
}

}  // namespace
}  // namespace bp
