/*
 * Works on TEXT rows through one shared table object whose filter decides which row is current.
 * Selecting a note sets that filter, and the body functions then act on whatever row it leaves, so
 * a selection has to come first. Writes put the table in insert or edit state, fill the BLOB field
 * and post; if a step throws, they cancel and rethrow. Deletion goes through the same filter, so
 * it moves the selection as well.
 */
#include "notes/notebook_rows.h"

#include <string>

#include "notes/schema.h"
#include "platform/stream.h"

namespace bp {

void SelectRow(TVizaTable& table, std::int64_t id) {
  table.SetFiltered(false);
  table.SetFilter(std::string(schema::kSelectByIdFilterPrefix) + std::to_string(id));
  table.SetFiltered(true);
  if (!table.Active()) table.Open();
}

std::vector<std::uint8_t> ReadBlobField(TVizaTable& table, std::string_view field) {
  auto stream = table.CreateBlobStream(table.FieldByName(std::string(field)), 0);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream->Size()));
  stream->Seek(0, 0);
  const std::size_t got = bytes.empty() ? 0 : stream->Read(bytes.data(), bytes.size());
  // A short read yields a shorter value instead of one padded with zeros.
  bytes.resize(got);
  return bytes;
}

void WriteBlobField(TVizaTable& table, std::string_view field, std::span<const std::uint8_t> bytes,
                    int mode) {
  auto stream = table.CreateBlobStream(table.FieldByName(std::string(field)), mode);
  stream->Seek(0, 0);
  if (!bytes.empty()) stream->Write(bytes.data(), bytes.size());
}

std::int32_t TNoteRows::InsertNote(std::span<const std::uint8_t> body) {
  return InsertNoteWithId(
      [body](std::int32_t) { return std::vector<std::uint8_t>(body.begin(), body.end()); });
}

std::int32_t TNoteRows::InsertNoteWithId(
    const std::function<std::vector<std::uint8_t>(std::int32_t id)>& body_for) {
  if (!text_.Active()) text_.Open();
  text_.Insert();
  try {
    const auto id =
        static_cast<std::int32_t>(text_.FieldByName(std::string(schema::kTextFieldID)).AsInteger());
    // The ID is assigned while the row is still unposted. A throw from body_for lands in the catch
    // below, so no row is stored for it.
    const std::vector<std::uint8_t> body = body_for(id);
    if (!body.empty()) WriteBlobField(text_, schema::kTextFieldTEXT, body, 1);
    text_.Post();
    return id;
  } catch (...) {
    // A half-made row left in insert state would be posted by whatever
    // touches the table next.
    if (text_.State() == dsInsert) text_.Cancel();
    throw;
  }
}

bool TNoteRows::HasCurrentNote() { return text_.Active() && !text_.IsEmpty(); }

std::int32_t TNoteRows::CurrentNoteId() {
  if (!HasCurrentNote()) return 0;
  return static_cast<std::int32_t>(
      text_.FieldByName(std::string(schema::kTextFieldID)).AsInteger());
}

std::vector<std::uint8_t> TNoteRows::CurrentBody() {
  if (!HasCurrentNote()) return {};
  return ReadBlobField(text_, schema::kTextFieldTEXT);
}

TLoadedBody TNoteRows::LoadCurrentNote() { return LoadNoteBody(CurrentBody()); }

bool TNoteRows::CanWrite() const { return text_.Active() && text_.CanModify(); }

bool TNoteRows::WriteCurrentBody(std::span<const std::uint8_t> body) {
  if (!HasCurrentNote()) return false;
  text_.Edit();
  try {
    WriteBlobField(text_, schema::kTextFieldTEXT, body, 1);
    text_.Post();
  } catch (...) {
    if (text_.State() == dsEdit) text_.Cancel();
    throw;
  }
  return true;
}

bool TNoteRows::WriteNote(std::int32_t id, std::span<const std::uint8_t> body) {
  // CurrentNoteId gives 0 for no selection too, so a match on 0 proves nothing and the note is
  // selected anew.
  if (CurrentNoteId() != id || id == 0) SelectNote(id);
  return WriteCurrentBody(body);
}

std::vector<std::uint8_t> TNoteRows::ReadNote(std::int32_t id) {
  SelectNote(id);
  return CurrentBody();
}

bool TNoteRows::DeleteNoteRow(std::int32_t id) {
  SelectRow(text_, id);
  // An ID whose row is already gone, or was never there, gives a count of 0, and nothing is
  // deleted.
  if (text_.RecordCount() != 1) return false;
  text_.Delete();
  return true;
}

void TNoteRows::DeleteSubtreeNotes(const TTreeNode* first) {
  // An explicit stack: trees may be a thousand levels deep.
  std::vector<const TTreeNode*> chains;
  if (first) chains.push_back(first);
  while (!chains.empty()) {
    const TTreeNode* node = chains.back();
    chains.pop_back();
    for (; node; node = node->NextSibling()) {
      DeleteNoteRow(node->Data.TextID);
      // Only the first child is pushed, since the inner loop walks its siblings. For a(b,c),d
      // starting at a: a goes and b is pushed, d goes, then b and c.
      if (node->FirstChild()) chains.push_back(node->FirstChild());
    }
  }
}

void TNoteRows::DeleteNodeNotes(const TTreeNode* node) {
  if (!node) return;
  DeleteNoteRow(node->Data.TextID);
  // Starting at the first child keeps the siblings of `node` itself out of the deletion.
  DeleteSubtreeNotes(node->FirstChild());
}

}  // namespace bp
