// The notes' part of a repair (see notebook_repair.h): after the database
// repair, every note row is either named by a readable tree or put under
// "Recovered items", and every loss is named with its title and ID.
#include "notes/notebook_repair.h"

#include <deque>
#include <map>
#include <set>

#include "engine/database_location.h"
#include "engine/viza_dataset.h"
#include "notes/body_loader.h"
#include "notes/byte_stream.h"
#include "notes/node_tree.h"
#include "notes/notebook_rows.h"
#include "notes/schema.h"
#include "notes/search_index.h"
#include "notes/tree_stream.h"
#include "platform/errors.h"
#include "platform/names.h"

namespace bp {
namespace {

// Longest title given to a recovered item from its note's first line.
constexpr std::size_t kRecoveredTitleLength = 60;

std::string Field(std::string_view name) { return std::string(name); }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// CR LF lines of the engine's log as lines.
void AddLogLines(const std::string& log, std::vector<std::string>& lines) {
  std::string line;
  for (char c : log) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
}

std::string ItemName(const std::string& title, std::int32_t id) {
  return (title.empty() ? std::string("(no title)") : Quoted(title)) + " (ID " +
         std::to_string(id) + ")";
}

// "N <what>: a, b, c" — every item named, however many.
std::string Listing(const std::string& what, const std::vector<std::string>& names) {
  std::string line = std::to_string(names.size()) + " " + what + ": ";
  for (std::size_t i = 0; i < names.size(); ++i) line += (i ? ", " : "") + names[i];
  return line;
}

// A cut title never ends inside a UTF-8 character.
std::string CutTitle(std::string text) {
  if (text.size() <= kRecoveredTitleLength) return text;
  std::size_t end = kRecoveredTitleLength;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string FirstLineOf(const std::vector<std::uint8_t>& body) {
  if (body.empty()) return {};
  try {
    const std::string text = LoadNoteBody(body).doc.PlainText();
    std::size_t from = text.find_first_not_of(" \t\r\n");
    if (from == std::string::npos) return {};
    std::size_t to = text.find_first_of("\r\n", from);
    std::string line = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return CutTitle(line);
  } catch (const std::exception&) {
    return {};
  }
}

struct TStoredTree {
  std::int32_t Id = 0;
  std::int32_t Image = 0;
  std::string Title;
  TNodeTree Nodes;
  bool Readable = false;
};

// Makes a notes table that the repair could not bring back, empty, so that
// the notebook opens.
void EnsureTable(TVizaTable& table, const TTableShape& shape, std::vector<std::string>& lines,
                 bool& lost) {
  table.SetTableName(shape.Name);
  if (table.Exists()) return;
  table.FieldDefs() = shape.Fields;
  table.IndexDefs() = shape.Indexes;
  table.SetBLOBCompression(shape.Compression);
  table.CreateTable();
  lines.push_back("Table " + Quoted(shape.Name) + " was lost; made again empty.");
  lost = true;
}

void RecoverNotes(TVizaDatabase& db, const TVizaDatabase::TRepairFindings& findings,
                  TNotebookRepairReport& report) {
  db.SetConnected(true);
  TVizaTable trees;
  TVizaTable texts;
  for (TVizaTable* t : {&trees, &texts}) {
    t->SetDatabaseFileName(db.DatabaseFileName());
    t->SetMinimalRecordCache(true);
  }
  const std::vector<TTableShape> shapes = NotebookTableShapes();
  // A notebook of other tables (the engine's own use) has no notes to look
  // after, unless the repair lost the directory entries that held them.
  bool any = false;
  for (const TTableShape& shape : shapes) {
    trees.SetTableName(shape.Name);
    any = any || trees.Exists();
  }
  const bool entries_lost =
      findings.FilesDropped > 0 || findings.DirectoryPagesLost > 0 || findings.CutShort;
  if (!any && !entries_lost) return;
  EnsureTable(trees, shapes[0], report.Lines, report.LostOrMoved);
  EnsureTable(texts, shapes[1], report.Lines, report.LostOrMoved);
  trees.Open();
  texts.Open();

  // The trees, and the titles even a tree that was cut short still gives.
  std::deque<TStoredTree> stored;  // trees cannot be moved
  std::set<std::int32_t> named;
  std::map<std::int32_t, std::string> known_titles;
  for (trees.First(); !trees.Eof(); trees.Next()) {
    TStoredTree& tree = stored.emplace_back();
    tree.Id = static_cast<std::int32_t>(trees.FieldByName(Field(schema::kTreeFieldID)).AsInteger());
    tree.Image =
        static_cast<std::int32_t>(trees.FieldByName(Field(schema::kTreeFieldIMG)).AsInteger());
    tree.Title = trees.FieldByName(Field(schema::kTreeFieldTITLE)).AsString();
    try {
      ByteStream stream(ReadBlobField(trees, schema::kTreeFieldTREE));
      LoadTreeFromStream(tree.Nodes, stream);
      tree.Readable = true;
    } catch (const std::exception&) {
      report.Lines.push_back("Tree " + Quoted(tree.Title) +
                             " could not be read; its notes are placed under " +
                             Quoted(kRecoveredItemsTree) + ".");
      report.LostOrMoved = true;
    }
    for (const TTreeNode* n = tree.Nodes.GetFirst(); n; n = tree.Nodes.GetNext(n)) {
      if (tree.Readable) named.insert(n->Data.TextID);
      if (!n->Data.Title.empty()) known_titles.emplace(n->Data.TextID, n->Data.Title);
    }
  }

  // The note rows, and the first lines of those no tree names.
  std::set<std::int32_t> rows;
  std::vector<std::pair<std::int32_t, std::string>> orphans;
  for (texts.First(); !texts.Eof(); texts.Next()) {
    const auto id =
        static_cast<std::int32_t>(texts.FieldByName(Field(schema::kTextFieldID)).AsInteger());
    rows.insert(id);
    if (named.count(id)) continue;
    std::string title;
    if (auto it = known_titles.find(id); it != known_titles.end()) title = it->second;
    if (title.empty()) {
      std::vector<std::uint8_t> body;
      try {
        body = ReadBlobField(texts, schema::kTextFieldTEXT);
      } catch (const std::exception&) {
      }
      title = FirstLineOf(body);
    }
    if (title.empty()) title = "Item " + std::to_string(id);
    orphans.emplace_back(id, title);
  }

  // Items of readable trees whose note is gone or came back empty.
  std::set<std::int32_t> emptied;
  for (const auto& [name, table] : findings.Tables)
    if (SameTextNoCase(name, schema::kTextTable))
      emptied.insert(table.ValuesLost.begin(), table.ValuesLost.end());
  std::vector<std::string> lost_notes;
  std::vector<std::string> emptied_notes;
  std::set<std::int32_t> reported;
  for (const TStoredTree& tree : stored) {
    if (!tree.Readable) continue;
    for (const TTreeNode* n = tree.Nodes.GetFirst(); n; n = tree.Nodes.GetNext(n)) {
      const std::int32_t id = n->Data.TextID;
      if (!reported.insert(id).second) continue;
      if (!rows.count(id))
        lost_notes.push_back(ItemName(n->Data.Title, id));
      else if (emptied.count(id))
        emptied_notes.push_back(ItemName(n->Data.Title, id));
    }
  }
  for (const auto& [id, title] : orphans)
    if (emptied.count(id) && reported.insert(id).second)
      emptied_notes.push_back(ItemName(title, id));
  for (std::int32_t id : emptied)
    if (reported.insert(id).second) emptied_notes.push_back(ItemName("", id));
  if (!lost_notes.empty()) {
    report.Lines.push_back(Listing("note(s) lost", lost_notes));
    report.LostOrMoved = true;
  }
  if (!emptied_notes.empty()) {
    report.Lines.push_back(Listing("note(s) lost their text", emptied_notes));
    report.LostOrMoved = true;
  }

  if (!orphans.empty()) {
    // Into the existing "Recovered items" tree when there is a readable one.
    TStoredTree* target = nullptr;
    for (TStoredTree& tree : stored)
      if (tree.Readable && tree.Title == kRecoveredItemsTree) target = &tree;
    TNodeTree fresh;
    TNodeTree& nodes = target ? target->Nodes : fresh;
    std::vector<std::string> moved;
    for (const auto& [id, title] : orphans) {
      TTreeNode* node = nodes.AddChild(nullptr);
      node->Data.TextID = id;
      node->Data.Title = title;
      node->Data.ImageIndex = schema::kRootNodeImage;
      node->Data.Color = schema::kNewNodeColor;
      moved.push_back(ItemName(title, id));
    }
    ByteStream stream;
    SaveTreeToStream(nodes, stream);
    if (target) {
      SelectRow(trees, target->Id);
      trees.Edit();
    } else {
      trees.SetFiltered(false);
      trees.Insert();
      trees.FieldByName(Field(schema::kTreeFieldTITLE)).SetAsString(kRecoveredItemsTree);
      trees.FieldByName(Field(schema::kTreeFieldIMG)).SetAsInteger(schema::kNewTreeImage);
    }
    WriteBlobField(trees, schema::kTreeFieldTREE, stream.Bytes(), kBlobModeWrite);
    trees.Post();
    report.Lines.push_back(Listing("note(s) moved to " + Quoted(kRecoveredItemsTree), moved));
    report.LostOrMoved = true;
  }
  // The tables were rebuilt record by record: the search index is made again
  // from what they hold now rather than trusted.
  if (TAbstractPlainFileSystem* store = db.Location() ? db.Location()->OpenedStore() : nullptr) {
    try {
      TSearchIndex index(trees, texts);
      index.Open(*store, false);
      index.RebuildNow();
      index.Close();
    } catch (const std::exception&) {
      report.Lines.push_back(
          "The search index could not be rebuilt; it is rebuilt when the notebook is opened.");
    }
  }
  trees.Close();
  texts.Close();
}

}  // namespace

std::string TNotebookRepairReport::Text() const {
  std::string text;
  for (const std::string& line : Lines) text += line + "\n";
  return text;
}

std::vector<TTableShape> NotebookTableShapes() {
  const std::vector<TIndexDef> key = {{std::string(schema::kPrimaryIndexName),
                                       std::string(schema::kPrimaryIndexFields), "", "",
                                       ixPrimary}};
  TTableShape tree{std::string(schema::kTreeTable),
                   {{Field(schema::kTreeFieldID), ftAutoInc, 0, false},
                    {Field(schema::kTreeFieldIMG), ftInteger, 0, false},
                    {Field(schema::kTreeFieldTITLE), ftString, schema::kTreeTitleSize, false},
                    {Field(schema::kTreeFieldTREE), ftBlob, 0, false}},
                   key,
                   clFastest};
  TTableShape text{std::string(schema::kTextTable),
                   {{Field(schema::kTextFieldID), ftAutoInc, 0, false},
                    {Field(schema::kTextFieldTEXT), ftBlob, 0, false}},
                   key,
                   clFastest};
  return {tree, text};
}

TNotebookRepairReport RepairNotebook(TVizaDatabase& db, bool delete_broken) {
  TNotebookRepairReport report;
  db.SalvageShapes = NotebookTableShapes();
  std::string log;
  report.Repaired = db.RepairDatabase(log, delete_broken);
  AddLogLines(log, report.Lines);
  const TVizaDatabase::TRepairFindings& findings = db.RepairFindings();
  if (findings.LostAnything()) report.LostOrMoved = true;
  if (findings.FilesDropped > 0)
    report.Lines.push_back(std::to_string(findings.FilesDropped) +
                           " file(s) of the notebook were damaged beyond reading and left out.");
  // A container rebuild that failed or was cancelled left the file as it
  // was: there is nothing new to look at.
  if (report.Repaired || !findings.Tables.empty() || !findings.TablesFailed.empty()) {
    try {
      RecoverNotes(db, findings, report);
    } catch (const std::exception& e) {
      report.Lines.push_back(std::string("The notes could not be checked: ") + e.what());
      report.LostOrMoved = true;
    }
    db.SetConnected(false);
  }
  return report;
}

}  // namespace bp
