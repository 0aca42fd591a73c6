// Writes a TNodeTree as a version-2 tree stream.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "notes/tree_stream.h"
#include "platform/byte_order.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace bp {

namespace {

class TreeStreamWriter {
 public:
  explicit TreeStreamWriter(ByteStream& stream) : stream_(stream) {}

  void Save(TNodeTree& tree) {
    U16(kTreeStreamMagic0);
    U16(kTreeStreamMagic1);
    U16(kTreeStreamMagic2);
    U16(kTreeStreamVersion);
    U16(kTreeStreamMagic4);
    U16(kTreeStreamMagic5);
    U32(static_cast<std::uint32_t>(tree.TopLevelCount()));
    for (TTreeNode* top = tree.GetFirst(); top; top = top->NextSibling()) WriteNode(top);
  }

 private:
  // One node being written: where its size fields are and which child is next.
  struct Frame {
    TTreeNode* node;
    std::size_t anchor_start;
    std::size_t base_start;
    std::size_t next_child;
  };

  // Writes a subtree without recursion, so depth is bounded by memory only.
  void WriteNode(TTreeNode* top) {
    std::vector<Frame> stack;
    stack.push_back(BeginNode(top));
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next_child < frame.node->ChildCount()) {
        TTreeNode* child = frame.node->Child(frame.next_child++);
        stack.push_back(BeginNode(child));  // may move `frame`; not used below
        continue;
      }
      EndNode(frame);
      stack.pop_back();
    }
  }

  // Anchor and base chunk of a node; its children follow.
  Frame BeginNode(TTreeNode* node) {
    node->SetState(kNodeStateInitialized, true);
    Frame frame{node, stream_.Position(), 0, 0};
    ChunkHeader(kChunkAnchor);
    frame.base_start = stream_.Position();
    ChunkHeader(kChunkBase);
    if (node->ChildCount() > std::numeric_limits<std::uint32_t>::max()) TooLarge();
    std::vector<std::uint8_t> body;
    ByteWriter out(body);
    out.U32(static_cast<std::uint32_t>(node->ChildCount()));
    out.U32(node->NodeHeight);
    out.U16(static_cast<std::uint16_t>(node->States & ~kNodeStateTransientMask));
    out.U8(node->Align);
    out.U8(node->CheckState);
    out.U8(node->CheckType);
    out.U32(0);  // reserved
    stream_.Write(body);
    return frame;
  }

  // Closes the base chunk, then writes the user and caption chunks.
  void EndNode(const Frame& frame) {
    FixSize(frame.base_start);
    const std::size_t user_start = stream_.Position();
    ChunkHeader(kChunkUser);
    stream_.Write(EncodeNodeData(frame.node->Data));
    FixSize(user_start);
    if (!frame.node->Data.Title.empty()) {
      const std::u16string caption = CodePageToUtf16(frame.node->Data.Title);
      if (caption.size() > std::numeric_limits<std::int32_t>::max() / 2) TooLarge();
      U32(static_cast<std::uint32_t>(kChunkCaption));
      U32(static_cast<std::uint32_t>(caption.size() * 2));
      std::vector<std::uint8_t> text;
      text.reserve(caption.size() * 2);
      ByteWriter out(text);
      for (char16_t unit : caption) out.U16(unit);
      stream_.Write(text);
    }
    FixSize(frame.anchor_start);
  }

  void ChunkHeader(std::int32_t type) {
    U32(static_cast<std::uint32_t>(type));
    U32(0);  // size, fixed once the chunk is complete
  }

  // Writes the size of the chunk whose header starts at `header`: everything
  // from after the header to the current position (the end of what this
  // save wrote, not the end of the stream, which may hold an old tail).
  void FixSize(std::size_t header) {
    const std::size_t end = stream_.Position();
    const std::size_t size = end - header - kChunkHeaderSize;
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) TooLarge();
    stream_.Seek(header + 4);
    U32(static_cast<std::uint32_t>(size));
    stream_.Seek(end);
  }

  [[noreturn]] static void TooLarge() { throw Exception("Tree too large to store"); }

  void U16(std::uint16_t v) {
    std::uint8_t b[2];
    PutU16LE(b, v);
    stream_.Write(b);
  }
  void U32(std::uint32_t v) {
    std::uint8_t b[4];
    PutU32LE(b, v);
    stream_.Write(b);
  }

  ByteStream& stream_;
};

}  // namespace

void SaveTreeToStream(TNodeTree& tree, ByteStream& stream) { TreeStreamWriter(stream).Save(tree); }

}  // namespace bp
