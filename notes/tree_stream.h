// The tree stream: one whole TNodeTree, with every node's record, as the
// bytes stored in TREE.TREE. All integers little-endian.
//
// Stream:
//   OFFSET  SIZE  DESCRIPTION
//   0       12    magic, six UTF-16 units: 0x2045 0x0056 0x0054 version 0x0020 0x2046
//   12      4     top-level node count, uint32 (version 2 only)
//   16      ...   the top-level nodes in order
//   ...     ...   tail: anything; never read
//
// Node: a sequence of chunks, each an 8-byte header (int32 type, int32 size)
// and a body, in this order:
//   type 1  anchor   size = bytes of the node after this header (no body)
//   type 2  base     size = 17 + bytes of the nested children; the body below,
//                    then exactly ChildCount complete child nodes
//   type 4  user     size = n; the node record (node_data.h), n = 16 + L
//   type 3  caption  size = 2 * units; the title as UTF-16LE, left out when
//                    the title is empty. Readers drop it.
//
// Base chunk body, version 2 (17 bytes):
//   0   4  ChildCount  uint32
//   4   4  NodeHeight  uint32 (the node's 16-bit height)
//   8   2  States      uint16, transient bits cleared
//   10  1  Align       uint8
//   11  1  CheckState  uint8
//   12  1  CheckType   uint8
//   13  4  Reserved    0
// Version 1 (12 bytes): ChildCount, NodeHeight, one state byte s (read as
// s | 0x100 when bit 7 is set, else s | 0x80), Align, CheckState, CheckType.
//
// Writing goes over the target from its position on and never shortens it, so
// a shorter tree leaves the old tail behind; sizes are fixed up by seeking
// back. Reading stops after the last top-level node.
#pragma once

#include <cstddef>
#include <cstdint>

#include "notes/byte_stream.h"
#include "notes/node_tree.h"

namespace bp {

inline constexpr std::size_t kTreeStreamMagicSize = 12;
inline constexpr std::size_t kTreeStreamCountSize = 4;
inline constexpr std::size_t kTreeStreamHeaderSize = kTreeStreamMagicSize + kTreeStreamCountSize;
inline constexpr std::uint16_t kTreeStreamMagic0 = 0x2045;
inline constexpr std::uint16_t kTreeStreamMagic1 = 0x0056;
inline constexpr std::uint16_t kTreeStreamMagic2 = 0x0054;
inline constexpr std::size_t kTreeStreamVersionUnit = 3;
inline constexpr std::uint16_t kTreeStreamMagic4 = 0x0020;  // not checked on read
inline constexpr std::uint16_t kTreeStreamMagic5 = 0x2046;
inline constexpr std::uint16_t kTreeStreamVersion = 2;  // written; 1 and 2 are read

inline constexpr std::size_t kChunkHeaderSize = 8;
// On-disk chunk types.
inline constexpr std::int32_t kChunkAnchor = 1;
inline constexpr std::int32_t kChunkBase = 2;
inline constexpr std::int32_t kChunkCaption = 3;
inline constexpr std::int32_t kChunkUser = 4;

inline constexpr std::size_t kBaseBodySizeV2 = 17;
inline constexpr std::size_t kBaseBodySizeV1 = 12;
inline constexpr std::size_t kBaseChildCountOffset = 0;
inline constexpr std::size_t kBaseNodeHeightOffset = 4;
inline constexpr std::size_t kBaseStatesOffset = 8;
inline constexpr std::size_t kBaseAlignOffsetV2 = 10;
inline constexpr std::size_t kBaseReservedOffsetV2 = 13;
inline constexpr std::size_t kBaseAlignOffsetV1 = 9;
static_assert(kBaseReservedOffsetV2 + 4 == kBaseBodySizeV2);
static_assert(kBaseAlignOffsetV1 + 3 == kBaseBodySizeV1);

// An empty tree: magic and a count of 0.
static_assert(kTreeStreamHeaderSize == 16);

// Writes `tree` into `stream` at its position (version 2). Every node is
// marked initialised first, as the control does before it stores a node.
// Throws bp::Exception when a node or title is too large for a 32-bit size.
void SaveTreeToStream(TNodeTree& tree, ByteStream& stream);

// Replaces the contents of `tree` with the tree read from `stream` at its
// position and returns the stream's version. Clears the selected flag of
// every loaded node. On a malformed or cut stream throws bp::Exception; the
// nodes read before the fault stay in the tree.
int LoadTreeFromStream(TNodeTree& tree, ByteStream& stream);

}  // namespace bp
