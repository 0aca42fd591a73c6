// The notebook schema: what the notes application stores in a notebook file.
//
// A notebook is opened as the database `TDB` and holds two tables, created in
// the field order below, each with one primary index on `ID` and with
// clFastest BLOB compression:
//
//   TREE  one row per tree (tab)
//     ID     auto-increment integer   identity of the tree; the tab's tag
//     IMG    integer                  image index of the tab icon
//     TITLE  string[50]               tab caption, cut to 50 characters on store
//     TREE   BLOB                     the tree stream (node hierarchy + node records)
//
//   TEXT  one row per tree node
//     ID     auto-increment integer   identity of the note; the node's TextID
//     TEXT   BLOB                     note body (document format, RTF or plain text)
//
// Consistency kept by the notes model: a node and its TEXT row are created
// together; deleting a node deletes the TEXT rows of its whole subtree;
// deleting a tree deletes all its nodes' TEXT rows and then its TREE row; the
// last tree cannot be deleted; the tree structure is written to TREE.TREE
// only when the tree is saved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bp::schema {

// Database name used by the main database object and both table objects.
inline constexpr std::string_view kDatabaseName = "TDB";

// Table TREE.
inline constexpr std::string_view kTreeTable = "TREE";
inline constexpr std::string_view kTreeFieldID = "ID";
inline constexpr std::string_view kTreeFieldIMG = "IMG";
inline constexpr std::string_view kTreeFieldTITLE = "TITLE";
inline constexpr std::string_view kTreeFieldTREE = "TREE";
// Stored size of TREE.TITLE in characters (8-bit code-page bytes).
inline constexpr int kTreeTitleSize = 50;

// Table TEXT.
inline constexpr std::string_view kTextTable = "TEXT";
inline constexpr std::string_view kTextFieldID = "ID";
inline constexpr std::string_view kTextFieldTEXT = "TEXT";

// The one index of both tables: on ID, option "primary" only.
inline constexpr std::string_view kPrimaryIndexName = "PrimaryKey";
inline constexpr std::string_view kPrimaryIndexFields = "ID";

// Prefix of the filter that selects one row by identity; the decimal ID follows.
inline constexpr std::string_view kSelectByIdFilterPrefix = "ID = ";

// Size the tree control reserves for each node's record in memory.
inline constexpr int kNodeDataSize = 16;

// Node and tab icons index one image list of 84 icons, 16 by 16 pixels.
inline constexpr int kImageCount = 84;
inline constexpr int kImageSize = 16;
inline constexpr std::int32_t kImageTopLevelItem = 18;
inline constexpr std::int32_t kImageChildItem = 20;
inline constexpr std::int32_t kImageTree = 39;
// Transient ImageIndex of the properties dialog meaning "cancelled".
inline constexpr std::int32_t kImageCancelled = -1;
static_assert(kImageTopLevelItem < kImageCount && kImageChildItem < kImageCount &&
              kImageTree < kImageCount);

// Colours are 0x00BBGGRR.
inline constexpr std::int32_t kColorWhite = 0xFFFFFF;

// Defaults of new nodes and trees.
inline constexpr std::string_view kFirstNodeTitle = "My Notes";
inline constexpr std::string_view kNewNodeTitle = "New item";
inline constexpr std::int32_t kFirstNodeImage = kImageTopLevelItem;
inline constexpr std::int32_t kRootNodeImage = kImageTopLevelItem;
inline constexpr std::int32_t kChildNodeImage = kImageChildItem;
inline constexpr std::int32_t kNewNodeColor = kColorWhite;
inline constexpr std::string_view kFirstTreeTitle = "Default";
inline constexpr std::string_view kNewTreeTitle = "New Tree";
inline constexpr std::int32_t kNewTreeImage = kImageTree;
// The first note of a new tree: "Date: " + short date + " Time:" + long time
// (no blank between the colon and the time).
inline constexpr std::string_view kFirstNoteDatePrefix = "Date: ";
inline constexpr std::string_view kFirstNoteTimePrefix = " Time:";

// The body of the first note of a new tree, one line: "Date: " + date +
// " Time:" + time, with no blank after the colon.
std::string FirstNoteText(std::string_view short_date, std::string_view long_time);

// A tree title as TREE.TITLE stores it: at most kTreeTitleSize bytes, never
// cut inside a character.
std::string StoredTreeTitle(std::string_view title);

}  // namespace bp::schema
