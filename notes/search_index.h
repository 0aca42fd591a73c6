// TSearchIndex: the full-text index of a notebook's items, kept inside the
// notebook as one more file of its container (kSearchIndexFile), so that it is
// enciphered with a protected notebook, goes through the container's journal
// and travels with the file. The table engine never looks at it.
//
// One entry per item (a node of a stored tree): its tree, its note's ID, its
// title, the titles above it and its note's text as the editor loads it. The
// item links of each note are kept beside them (LinksTo, LinksFrom).
//
// The index follows what is stored: the notes layer reports every note it
// writes or deletes and every tree it stores or deletes (the hooks below),
// and each report is written in the change that stores the notes, so that
// after a crash both agree. The index records which state of the tables it
// describes (their change counters and record counts); an index that is
// missing, damaged or describes another state is rebuilt in slices
// (RebuildStep) while the notebook stays usable, and Search answers from
// what is indexed so far with `complete` false.
//
// Life cycle:
//   closed --Open--> open (complete, or rebuilding until RebuildStep says
//   finished) --Close--> closed.
// Every member but Open and Close does nothing (or answers empty) while
// closed. Errors of the index never reach the notes: a failed index write
// marks the index for a rebuild and the notes' change goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bp {

class TAbstractPlainFileSystem;
class TNodeTree;
class TVizaTable;

// The index file's name inside the container.
inline constexpr const char* kSearchIndexFile = "NOTES.fts";

struct TSearchScope {
  std::int32_t tree_id = 0;  // 0: every tree; else the TREE row ID of one tree
  bool titles_only = false;
};

// Mark a matched word inside TSearchHit::excerpt.
inline constexpr char kMatchOpen = '\x02';
inline constexpr char kMatchClose = '\x03';

struct TSearchHit {
  std::int32_t tree_id = 0;       // TREE row of the item's tree
  std::int32_t text_id = 0;       // the item's note (TEXT row ID) - what item links name
  std::string tree;               // tree title
  std::vector<std::string> path;  // titles from the top of the tree down to the parent
  std::string title;              // the item's title
  std::string excerpt;            // plain text with kMatchOpen/kMatchClose around matches
};

struct TSearchAnswer {
  std::vector<TSearchHit> hits;    // best first, at most `limit` (0 = all)
  std::size_t total = 0;           // how many matched in all
  bool complete = true;            // false while the index is still being built
  std::string error;               // a malformed query: one plain line; hits empty
  std::vector<std::string> terms;  // the words / phrases / prefixes (without '*') to highlight
};

struct TIndexProgress {
  std::size_t done = 0, total = 0;
  bool finished = false;
};

class TSearchIndex {
 public:
  // The notebook's tables, read by a rebuild and for the stamp. They outlive
  // this object.
  TSearchIndex(TVizaTable& tree_table, TVizaTable& text_table);
  ~TSearchIndex();
  TSearchIndex(const TSearchIndex&) = delete;
  TSearchIndex& operator=(const TSearchIndex&) = delete;

  // Opens the index file in `store` (the notebook's container; any plain
  // file system in tests), creating it when missing and the store can be
  // written. A missing, damaged or stale index starts a rebuild; read-only,
  // it is only searched as it is (and said incomplete when stale).
  void Open(TAbstractPlainFileSystem& store, bool read_only);
  void Close();
  bool IsOpen() const;

  // Ranked hits for a query: words (all must occur), "exact phrase",
  // prefix*, -excluded, OR between two parts. `limit` 0 gives every hit.
  TSearchAnswer Search(std::string_view query, const TSearchScope& scope, std::size_t limit);
  // Whether the index describes the notes as they are now.
  bool Complete() const;
  // Indexes more of the notes during a rebuild, for about `budget`; does
  // nothing once complete.
  TIndexProgress RebuildStep(std::chrono::milliseconds budget);
  TIndexProgress Progress() const;
  // Drops the index and builds it again at once.
  void RebuildNow();
  // Compares the index with the notes; empty when they agree, else one line
  // per difference (at most a few).
  std::vector<std::string> Verify();

  // Item links (targets of "branchpad:item/<id>" in note bodies, see
  // notes/item_link.h).
  std::vector<std::int32_t> LinksTo(std::int32_t text_id);    // notes that link to text_id
  std::vector<std::int32_t> LinksFrom(std::int32_t text_id);  // item-link targets of that note

  // --- hooks of the notes layer (notes/notebook_rows.*, notebook_trees.*) ---
  // A note row was inserted or its body written.
  void NoteStored(std::int32_t text_id, std::span<const std::uint8_t> body);
  void NoteDeleted(std::int32_t text_id);
  // A tree was stored with these nodes and this title (its items take the
  // titles and paths of the nodes; items no longer in it leave it).
  void TreeStored(std::int32_t tree_id, const std::string& title, const TNodeTree& nodes);
  // Only the title of a tree changed (its stream was not written).
  void TreeRenamed(std::int32_t tree_id, const std::string& title);
  void TreeDeleted(std::int32_t tree_id);
  // Writes what the hooks reported, with the stamp of the tables' present
  // state, as one change of the container (inside the caller's write group
  // when one is open).
  void Commit();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace bp
