// Reads a tree stream of version 1 or 2 into a TNodeTree.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "notes/tree_stream.h"
#include "platform/byte_order.h"
#include "platform/errors.h"

namespace bp {

namespace {

[[noreturn]] void Fail(const std::string& why) { throw Exception("Invalid tree stream: " + why); }

class TreeStreamReader {
 public:
  TreeStreamReader(TNodeTree& tree, ByteStream& stream) : tree_(tree), stream_(stream) {}

  int Load() {
    std::uint8_t magic[kTreeStreamMagicSize];
    if (!stream_.ReadExact(magic)) Fail("too short");
    auto unit = [&](std::size_t i) { return GetU16LE(magic + 2 * i); };
    if (unit(0) != kTreeStreamMagic0 || unit(1) != kTreeStreamMagic1 ||
        unit(2) != kTreeStreamMagic2 || unit(5) != kTreeStreamMagic5)
      Fail("wrong signature");
    version_ = unit(kTreeStreamVersionUnit);
    if (version_ > kTreeStreamVersion) Fail("unknown version " + std::to_string(version_));

    if (version_ >= 2) {
      const std::uint32_t count = ReadU32("node count");
      // A version-2 stream promises its count: running out of bytes before
      // the last top-level node is a cut stream, not an empty one.
      for (std::uint32_t i = 0; i < count; ++i) {
        if (stream_.Remaining() == 0) Fail("ends before its last node");
        ReadNode(tree_.AddChild(nullptr));
      }
    } else {
      while (stream_.Remaining() > 0) ReadNode(tree_.AddChild(nullptr));
    }
    return version_;
  }

 private:
  // One node being read: where its chunks must end and how many of its
  // children are still to come.
  struct Frame {
    TTreeNode* node;
    std::size_t end;
    std::uint32_t children_left;
  };

  // Reads a node with all its descendants. Iterative, so nesting depth costs
  // heap, not stack.
  void ReadNode(TTreeNode* top) {
    std::vector<Frame> stack;
    stack.push_back(BeginNode(top));
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.children_left > 0) {
        --frame.children_left;
        TTreeNode* child = tree_.AddChild(frame.node);
        stack.push_back(BeginNode(child));  // may move `frame`; not used below
        continue;
      }
      if (stream_.Position() < frame.end) {
        ReadChunk(frame);
        continue;
      }
      if (stream_.Position() != frame.end) Fail("node chunks overrun their anchor");
      stack.pop_back();
    }
  }

  Frame BeginNode(TTreeNode* node) {
    const std::int32_t type = ReadI32("anchor chunk");
    const std::int32_t size = ReadI32("anchor chunk");
    if (type != kChunkAnchor) Fail("node without anchor chunk");
    if (size < 0 || static_cast<std::size_t>(size) > stream_.Remaining())
      Fail("anchor size beyond the stream");
    return Frame{node, stream_.Position() + static_cast<std::size_t>(size), 0};
  }

  void ReadChunk(Frame& frame) {
    const std::int32_t type = ReadI32("chunk header");
    const std::int32_t size = ReadI32("chunk header");
    switch (type) {
      case kChunkBase:
        ReadBase(frame);
        return;
      case kChunkUser:
        // The record is read from the chunk alone, and the position goes to
        // the chunk's end however much of it the record used.
        if (size >= 1) {
          const std::span<const std::uint8_t> body = Body(size, "user chunk");
          DecodeNodeData(body, frame.node->Data);
          stream_.Seek(stream_.Position() + body.size());
        }
        return;
      default:
        // The caption duplicates the record's title; it and any chunk this
        // program does not know are passed over.
        if (size < 0) Fail("negative chunk size");
        stream_.Seek(stream_.Position() + Body(size, "chunk").size());
        return;
    }
  }

  void ReadBase(Frame& frame) {
    const std::size_t body_size = version_ >= 2 ? kBaseBodySizeV2 : kBaseBodySizeV1;
    std::uint8_t body[kBaseBodySizeV2];
    if (!stream_.ReadExact(std::span<std::uint8_t>(body, body_size))) Fail("cut in a base chunk");
    TTreeNode& node = *frame.node;
    const std::uint32_t child_count = GetU32LE(body + kBaseChildCountOffset);
    // The control keeps a 16-bit height.
    node.NodeHeight = static_cast<std::uint16_t>(GetU32LE(body + kBaseNodeHeightOffset));
    std::size_t align_offset;
    if (version_ >= 2) {
      node.States = GetU16LE(body + kBaseStatesOffset);
      align_offset = kBaseAlignOffsetV2;
    } else {
      const std::uint8_t s = body[kBaseStatesOffset];
      node.States = static_cast<std::uint16_t>(s | ((s & 0x80) ? 0x100 : 0x80));
      align_offset = kBaseAlignOffsetV1;
    }
    node.Align = body[align_offset];
    node.CheckState = body[align_offset + 1];
    node.CheckType = body[align_offset + 2];
    // The children are read one after the other before the next chunk. A
    // node already holding children (a second base chunk) keeps them, and
    // with them its has-children flag.
    if (node.ChildCount() > 0) node.SetState(kNodeStateHasChildren, true);
    frame.children_left = child_count;
  }

  // The next `size` bytes as a chunk body; a body that runs past the end of
  // the stream means the stream was cut.
  std::span<const std::uint8_t> Body(std::int32_t size, const char* what) {
    const std::span<const std::uint8_t> body = stream_.View(static_cast<std::size_t>(size));
    if (body.size() != static_cast<std::size_t>(size)) Fail(std::string("cut in a ") + what);
    return body;
  }

  std::uint32_t ReadU32(const char* what) {
    std::uint8_t b[4];
    if (!stream_.ReadExact(b)) Fail(std::string("cut in the ") + what);
    return GetU32LE(b);
  }
  std::int32_t ReadI32(const char* what) { return static_cast<std::int32_t>(ReadU32(what)); }

  TNodeTree& tree_;
  ByteStream& stream_;
  int version_ = 0;
};

// The tree shows one selected node at most; none is selected after a load,
// whether it completed or not.
class SelectionClearer {
 public:
  explicit SelectionClearer(TNodeTree& tree) : tree_(tree) {}
  ~SelectionClearer() { tree_.ClearSelection(); }
  SelectionClearer(const SelectionClearer&) = delete;
  SelectionClearer& operator=(const SelectionClearer&) = delete;

 private:
  TNodeTree& tree_;
};

}  // namespace

int LoadTreeFromStream(TNodeTree& tree, ByteStream& stream) {
  tree.Clear();
  SelectionClearer clear_selection(tree);
  return TreeStreamReader(tree, stream).Load();
}

}  // namespace bp
