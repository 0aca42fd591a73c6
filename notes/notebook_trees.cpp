#include "notes/notebook_trees.h"

#include <optional>

#include "container/write_group.h"
#include "engine/data_manager.h"
#include "engine/table_store.h"
#include "notes/byte_stream.h"
#include "notes/schema.h"
#include "notes/tree_stream.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/locale_format.h"

namespace bp {
namespace {

std::string Field(std::string_view name) { return std::string(name); }

}  // namespace

std::string FirstNoteBody() {
  const SystemTime now = NowLocal();
  return schema::FirstNoteText(FormatShortDate(now), FormatLongTime(now));
}

const TTreeTab* TNotebookTrees::ActiveTreeTab() const {
  return active_ >= 0 && active_ < static_cast<int>(tabs_.size()) ? &tabs_[active_] : nullptr;
}

void TNotebookTrees::AddTreeTab(std::int32_t id, std::int32_t image, const std::string& title) {
  tabs_.push_back({id, image, title});
}

void TNotebookTrees::PrepareTables() {
  TVizaTable& text = notes_.Table();
  trees_.SetFiltered(false);
  text.SetFiltered(false);
  if (!trees_.Active()) trees_.Open();
  if (!text.Active()) text.Open();
  if (trees_.IsEmpty()) {
    // The first note and the tree that names it reach the disk together and
    // at once, as a save would store them.
    std::optional<TWriteGroup> group;
    BeginWriteGroup(group);
    tree_.Clear();
    tree_loaded_ = true;
    SeedFirstNode();
    trees_.Insert();
    const std::string title(schema::kFirstTreeTitle);
    const std::int32_t id = StoreTree(schema::kImageTree, title);
    AddTreeTab(id, schema::kImageTree, title);
    if (group) {
      for (TVizaTable* table : {&text, &trees_})
        if (table->Active()) table->DataManager()->FlushBuffers();
      if (!group->Commit()) throw Exception(kNotSavedMessage);
    }
  }
}

bool TNotebookTrees::LoadTreeTabs() {
  tabs_.clear();
  active_ = -1;
  trees_.SetFiltered(false);
  if (!trees_.Active()) trees_.Open();
  for (trees_.First(); !trees_.Eof(); trees_.Next()) {
    AddTreeTab(
        static_cast<std::int32_t>(trees_.FieldByName(Field(schema::kTreeFieldID)).AsInteger()),
        static_cast<std::int32_t>(trees_.FieldByName(Field(schema::kTreeFieldIMG)).AsInteger()),
        trees_.FieldByName(Field(schema::kTreeFieldTITLE)).AsString());
  }
  if (tabs_.empty()) return true;
  active_ = 0;
  return LoadTree(tabs_.front().Id);
}

bool TNotebookTrees::LoadTree(std::int32_t id) {
  tree_.Clear();
  tree_loaded_ = false;
  try {
    SelectRow(trees_, id);
    ByteStream stream(ReadBlobField(trees_, schema::kTreeFieldTREE));
    LoadTreeFromStream(tree_, stream);
  } catch (const Exception&) {
    RememberStored(RowTab(id));
    return false;
  }
  tree_loaded_ = true;
  RememberStored(RowTab(id));
  FocusFirstNode();
  return true;
}

TTreeTab TNotebookTrees::RowTab(std::int32_t id) const {
  for (const TTreeTab& tab : tabs_)
    if (tab.Id == id) return tab;
  return {};
}

void TNotebookTrees::RememberStored(const TTreeTab& tab) {
  stored_tab_ = tab;
  stored_tree_.clear();
  if (!tree_loaded_) return;
  ByteStream stream;
  SaveTreeToStream(tree_, stream);
  stored_tree_ = stream.Bytes();
}

bool TNotebookTrees::TreeChanged() {
  const TTreeTab* tab = ActiveTreeTab();
  if (!tab || tab->Id <= 0) return false;
  if (tab->Id != stored_tab_.Id || tab->Image != stored_tab_.Image ||
      schema::StoredTreeTitle(tab->Title) != stored_tab_.Title)
    return true;
  if (!tree_loaded_) return false;
  ByteStream stream;
  SaveTreeToStream(tree_, stream);
  return stream.Bytes() != stored_tree_;
}

void TNotebookTrees::FocusFirstNode() {
  if (TTreeNode* first = tree_.GetFirst()) {
    FocusNode(first);
  } else {
    notes_.Table().Close();
  }
}

void TNotebookTrees::FocusNode(TTreeNode* node) {
  tree_.SetFocusedNode(node);
  tree_.Select(node);
  if (node) notes_.SelectNote(node->Data.TextID);
}

void TNotebookTrees::SaveCurrent(const TNoteEdit* note) {
  TVizaTable& text = notes_.Table();
  // The note and the tree that names it reach the disk as one change, so
  // that after a crash a tree never points at a note row that is not there.
  std::optional<TWriteGroup> group;
  BeginWriteGroup(group);
  if (note && note->id > 0) notes_.WriteNote(note->id, note->body);
  if (TreeChanged()) {
    const TTreeTab& tab = *ActiveTreeTab();
    SaveTreeRow(tab.Id, tab.Image, tab.Title);
  }
  // Notes posted since the last save (the one left for another item) are
  // flushed here as well; a flush with nothing pending costs nothing.
  if (!group) return;
  for (TVizaTable* table : {&text, &trees_})
    if (table->Active()) table->DataManager()->FlushBuffers();
  if (!group->Commit()) throw Exception(kNotSavedMessage);
}

void TNotebookTrees::BeginWriteGroup(std::optional<TWriteGroup>& group) {
  TVizaTable& text = notes_.Table();
  TVizaTable& any = text.Active() ? text : trees_;
  if (any.Active() && !any.ReadOnly()) {
    if (TAbstractPlainFileSystem* store = any.DataManager()->Database().OpenedStore())
      group.emplace(*store);
  }
}

void TNotebookTrees::DeleteNode(TTreeNode* node) {
  // The notes go at once and their table may reach the disk at any later
  // flush; the tree that named them is stored in the same change, so a crash
  // never leaves a stored tree naming notes that are gone.
  std::optional<TWriteGroup> group;
  BeginWriteGroup(group);
  notes_.DeleteNodeNotes(node);
  tree_.DeleteNode(node);
  SaveCurrent();
  if (group && !group->Commit()) throw Exception(kNotSavedMessage);
}

void TNotebookTrees::SaveTreeRow(std::int32_t id, std::int32_t image, const std::string& title) {
  SelectRow(trees_, id);
  trees_.Edit();
  StoreTree(image, title);
}

std::int32_t TNotebookTrees::StoreTree(std::int32_t image, const std::string& title) {
  if (!trees_.Active()) trees_.Open();
  // Written over the old stream from its start; a longer old stream keeps its
  // tail, which readers never reach.
  if (tree_loaded_) {
    ByteStream stream;
    SaveTreeToStream(tree_, stream);
    WriteBlobField(trees_, schema::kTreeFieldTREE, stream.Bytes(), 2);
  }
  trees_.FieldByName(Field(schema::kTreeFieldTITLE)).SetAsString(schema::StoredTreeTitle(title));
  trees_.FieldByName(Field(schema::kTreeFieldIMG)).SetAsInteger(image);
  const auto id =
      static_cast<std::int32_t>(trees_.FieldByName(Field(schema::kTreeFieldID)).AsInteger());
  trees_.Post();
  RememberStored({id, image, schema::StoredTreeTitle(title)});
  return id;
}

void TNotebookTrees::CreateTree(const std::string& title, std::int32_t image) {
  SaveCurrent();
  tree_.Clear();
  tree_loaded_ = true;
  trees_.SetFiltered(false);
  if (!trees_.Active()) trees_.Open();
  trees_.Insert();
  const std::int32_t id = StoreTree(image, title);
  AddTreeTab(id, image, schema::StoredTreeTitle(title));
  active_ = static_cast<int>(tabs_.size()) - 1;
}

int TNotebookTrees::AddStoredTree(TNodeTree& nodes, const std::string& title, std::int32_t image) {
  trees_.SetFiltered(false);
  if (!trees_.Active()) trees_.Open();
  trees_.Insert();
  ByteStream stream;
  SaveTreeToStream(nodes, stream);
  WriteBlobField(trees_, schema::kTreeFieldTREE, stream.Bytes(), 1);
  const std::string stored = schema::StoredTreeTitle(title);
  trees_.FieldByName(Field(schema::kTreeFieldTITLE)).SetAsString(stored);
  trees_.FieldByName(Field(schema::kTreeFieldIMG)).SetAsInteger(image);
  const auto id =
      static_cast<std::int32_t>(trees_.FieldByName(Field(schema::kTreeFieldID)).AsInteger());
  trees_.Post();
  AddTreeTab(id, image, stored);
  return static_cast<int>(tabs_.size()) - 1;
}

void TNotebookTrees::SeedFirstNode() {
  TTreeNode* node = tree_.AddChild(nullptr);
  node->Data.Color = schema::kColorWhite;
  node->Data.ImageIndex = schema::kFirstNodeImage;
  node->Data.Title = std::string(schema::kFirstNodeTitle);
  const std::string body = FirstNoteBody();
  node->Data.TextID =
      notes_.InsertNote(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  FocusNode(node);
}

void TNotebookTrees::AddNewTree(const std::string& title, std::int32_t image) {
  CreateTree(title, image);
  SeedFirstNode();
  FocusFirstNode();
}

bool TNotebookTrees::SwitchTab(int index) {
  if (index < 0 || index >= static_cast<int>(tabs_.size()) || index == active_) return true;
  SaveCurrent();
  active_ = index;
  return tabs_[index].Id > 0 ? LoadTree(tabs_[index].Id) : true;
}

void TNotebookTrees::SetTreeOptions(std::int32_t image, const std::string& title) {
  if (active_ < 0) return;
  tabs_[active_].Image = image;
  tabs_[active_].Title = title;
}

TNotebookTrees::TDeleteTreeResult TNotebookTrees::DeleteActiveTree() {
  if (tabs_.size() <= 1) return TDeleteTreeResult::kRefusedLast;
  // The notes and the row that names them go in one change, as in DeleteNode.
  std::optional<TWriteGroup> group;
  BeginWriteGroup(group);
  for (const TTreeNode* node = tree_.GetFirst(); node; node = tree_.GetNext(node)) {
    notes_.DeleteNoteRow(node->Data.TextID);
  }
  const std::int32_t id = tabs_[active_].Id;
  tabs_.erase(tabs_.begin() + active_);
  if (active_ >= static_cast<int>(tabs_.size())) active_ = 0;
  // The row of the deleted tree, chosen by its ID rather than trusting where
  // the table happens to stand.
  SelectRow(trees_, id);
  if (trees_.RecordCount() == 1) trees_.Delete();
  if (group) {
    for (TVizaTable* table : {&notes_.Table(), &trees_})
      if (table->Active()) table->DataManager()->FlushBuffers();
    if (!group->Commit()) throw Exception(kNotSavedMessage);
  }
  tree_.Clear();
  return LoadTree(tabs_[active_].Id) ? TDeleteTreeResult::kDeleted : TDeleteTreeResult::kLoadFailed;
}

void TNotebookTrees::Clear() {
  tabs_.clear();
  active_ = -1;
  tree_.Clear();
  tree_loaded_ = true;
}

}  // namespace bp
