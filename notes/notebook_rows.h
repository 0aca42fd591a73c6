// Rows of the notebook's tables as the notes model reaches them.
//
// One row is reached in one way only: the table object is filtered on
// "ID = " followed by the decimal ID and opened, so the matching row becomes
// the current row. TNoteRows keeps the TEXT rows of the nodes: it makes a
// row for a new node, reads and writes a note's body, and deletes the notes
// of a node and its whole subtree, so TEXT never keeps rows no node points
// to.
//
// Every write of a note body by the notes model (the window, an import, the
// workloads) goes through the functions below (InsertNote, InsertNoteWithId,
// WriteCurrentBody, WriteNote, DeleteNoteRow, DeleteSubtreeNotes): whatever
// must follow the notes (an index of their words) hooks in here. Each one
// leaves the table in browse state; only `bpn table`, which edits any table
// row by row, writes TEXT rows around them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/viza_dataset.h"
#include "notes/body_loader.h"
#include "notes/node_tree.h"

namespace bp {

// Filter off, filter text "ID = <id>", filter on, open.
void SelectRow(TVizaTable& table, std::int64_t id);

// The whole value of a BLOB field of the current row (empty when NULL).
std::vector<std::uint8_t> ReadBlobField(TVizaTable& table, std::string_view field);
// Writes a BLOB field of the current row, which must be in edit or insert
// state. Mode 1 replaces the value; mode 2 writes over it from its start and
// keeps a longer old tail.
void WriteBlobField(TVizaTable& table, std::string_view field, std::span<const std::uint8_t> bytes,
                    int mode);

class TNoteRows {
 public:
  explicit TNoteRows(TVizaTable& text) : text_(text) {}
  TNoteRows(const TNoteRows&) = delete;
  TNoteRows& operator=(const TNoteRows&) = delete;

  TVizaTable& Table() const { return text_; }

  // Inserts a TEXT row holding `body` and returns its ID.
  std::int32_t InsertNote(std::span<const std::uint8_t> body);
  // Inserts a TEXT row whose body names the row's own ID or IDs derived from
  // it (an import's links between the notes it adds): `body_for` gets the new
  // ID before anything is written.
  std::int32_t InsertNoteWithId(
      const std::function<std::vector<std::uint8_t>(std::int32_t id)>& body_for);

  // Selects the note `id`; the selection may be empty.
  void SelectNote(std::int32_t id) { SelectRow(text_, id); }
  // Whether the open selection holds a row.
  bool HasCurrentNote();
  // The ID of the current note, 0 when the selection is empty or closed.
  std::int32_t CurrentNoteId();
  // The stored body of the current note; empty when there is none.
  std::vector<std::uint8_t> CurrentBody();
  // The current note as a document, whatever form it was stored in.
  TLoadedBody LoadCurrentNote();
  // Whether notes can be written (the table is open and not read-only).
  bool CanWrite() const;
  // Replaces the body of the current note and posts it. Returns false, writing
  // nothing, when the selection holds no row: writing then would make a row
  // that belongs to no node.
  bool WriteCurrentBody(std::span<const std::uint8_t> body);
  // Selects the note `id` and replaces its body, as WriteCurrentBody; for a
  // caller that keeps a note's ID while others may move the selection.
  bool WriteNote(std::int32_t id, std::span<const std::uint8_t> body);
  // The body of note `id` (selects it).
  std::vector<std::uint8_t> ReadNote(std::int32_t id);

  // Deletes the note `id` when exactly one row matches; true when deleted.
  bool DeleteNoteRow(std::int32_t id);
  // Deletes the notes of the sibling chain starting at `first` and of all
  // their descendants.
  void DeleteSubtreeNotes(const TTreeNode* first);
  // Deletes the note of `node` and those of its whole subtree.
  void DeleteNodeNotes(const TTreeNode* node);

 private:
  TVizaTable& text_;
};

}  // namespace bp
