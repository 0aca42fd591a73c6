/*
 * Finds the links between a notebook's notes and lists the items they can lead to.
 * ListNotebookItems flattens the trees into one list, and ListNotebookLinks takes that list, reads
 * the note of each item and pairs it with its targets. LinkersFromOutside then answers from those
 * pairs which notes would be left pointing at items that go away. The overloads taking a TNotebook
 * open table objects of their own and pass them to the overloads that do the work.
 */
#include "notes/item_links.h"

#include <algorithm>
#include <set>

#include "notes/body_loader.h"
#include "notes/byte_stream.h"
#include "notes/item_link.h"
#include "notes/notebook.h"
#include "notes/notebook_rows.h"
#include "notes/schema.h"
#include "notes/tree_stream.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace bp {
namespace {

// Recurses into table cells with the same `out` and `seen`, so a target is listed once for the
// whole note, at its first appearance. A paragraph's runs come before its tables.
void CollectTargets(const std::vector<TParagraph>& paragraphs, std::vector<std::int32_t>& out,
                    std::set<std::int32_t>& seen) {
  for (const TParagraph& p : paragraphs) {
    for (const TRun& r : p.runs) {
      if (r.tag.empty()) continue;
      if (const auto id = ItemLinkTarget(r.tag); id && seen.insert(*id).second) out.push_back(*id);
    }
    for (const TTable& table : p.table)
      for (const TTableCell& cell : table.cells) CollectTargets(cell.paragraphs, out, seen);
  }
}

void AddItems(const TNodeTree& nodes, int tab, std::int32_t tree_id, const std::string& tree,
              std::vector<TItemInfo>& out) {
  // Depth first without recursion: trees can be very deep. The path of the
  // parent is kept per level.
  std::vector<std::string> path;
  for (const TTreeNode* node = nodes.GetFirst(); node; node = nodes.GetNext(node)) {
    std::size_t depth = 0;
    for (const TTreeNode* p = node->Parent(); p && p != nodes.Root(); p = p->Parent()) ++depth;
    // Cuts the path back to this node's ancestors. After A, its child B and B's child C, a
    // top-level D has depth 0 and starts with an empty path. This relies on GetNext visiting a
    // parent before its children.
    path.resize(depth);
    TItemInfo item;
    item.text_id = node->Data.TextID;
    item.tab = tab;
    item.tree_id = tree_id;
    item.tree = tree;
    item.path = path;
    item.title = CodePageToUtf8(node->Data.Title);
    // Added after the item took its copy, so an item's path holds its ancestors but not itself.
    path.push_back(item.title);
    out.push_back(std::move(item));
  }
}

// A table object of its own on one of the notebook's tables, sharing the
// open table's storage.
void OpenBeside(TVizaTable& side, const TVizaTable& open, std::string_view name) {
  side.SetMinimalRecordCache(true);
  side.SetDatabaseName(open.DatabaseName());
  side.SetTableName(std::string(name));
  side.Open();
}

}  // namespace

std::vector<std::int32_t> ItemLinkTargets(const TDocument& doc) {
  std::vector<std::int32_t> out;
  std::set<std::int32_t> seen;
  CollectTargets(doc.paragraphs, out, seen);
  return out;
}

std::vector<std::int32_t> ItemLinkTargets(std::span<const std::uint8_t> body) {
  // Most notes hold no item link at all: only a body that spells the scheme
  // somewhere is worth reading whole. Bodies stored as UTF-16 spell it in
  // two-byte units, so the check looks for its ASCII letters either way.
  const std::string_view scheme = kItemLinkScheme;
  const auto found8 =
      std::search(body.begin(), body.end(), scheme.begin(), scheme.end(),
                  [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
  if (found8 == body.end()) {
    std::vector<std::uint8_t> wide;
    for (char c : scheme) {
      wide.push_back(static_cast<std::uint8_t>(c));
      // Little-endian units: "br" is searched for as 62 00 72 00.
      wide.push_back(0);
    }
    if (std::search(body.begin(), body.end(), wide.begin(), wide.end()) == body.end()) return {};
  }
  // A hit only decides that the body gets loaded; the targets come from the tags of its runs, so
  // the scheme spelled in plain text yields none.
  return ItemLinkTargets(LoadNoteBody(body).doc);
}

// Walks the whole tree; where several nodes name the same note, the first in tree order is
// returned.
TTreeNode* FindNoteNode(const TNodeTree& tree, std::int32_t text_id) {
  for (TTreeNode* node = tree.GetFirst(); node; node = tree.GetNext(node))
    if (node->Data.TextID == text_id) return node;
  return nullptr;
}

std::vector<TItemInfo> ListNotebookItems(TVizaTable& trees, const TNodeTree* shown,
                                         std::int32_t shown_id) {
  std::vector<TItemInfo> items;
  // The filter is dropped so that no row is skipped, as `tab` is the row's position counted from
  // 0.
  trees.SetFiltered(false);
  if (!trees.Active()) trees.Open();
  int tab = 0;
  for (trees.First(); !trees.Eof(); trees.Next(), ++tab) {
    const auto id =
        static_cast<std::int32_t>(trees.FieldByName(std::string(schema::kTreeFieldID)).AsInteger());
    const std::string title =
        CodePageToUtf8(trees.FieldByName(std::string(schema::kTreeFieldTITLE)).AsString());
    // The tree held in memory stands in for the stored one, so the list matches what is shown even
    // where the two differ.
    if (shown && id == shown_id) {
      AddItems(*shown, tab, id, title, items);
      continue;
    }
    TNodeTree nodes;
    try {
      ByteStream stream(ReadBlobField(trees, schema::kTreeFieldTREE));
      LoadTreeFromStream(nodes, stream);
    } catch (const Exception&) {
      // The items read before the fault still count.
    }
    AddItems(nodes, tab, id, title, items);
  }
  return items;
}

std::vector<TItemInfo> ListNotebookItems(TNotebook& notebook) {
  TVizaTable trees;
  // The listing moves through the rows and drops the filter, so it does that on a separate table
  // object and not on the notebook's own.
  OpenBeside(trees, notebook.TreeTable(), schema::kTreeTable);
  TNotebookTrees& shown = notebook.Trees();
  const TTreeTab* tab = shown.ActiveTreeTab();
  return ListNotebookItems(trees, tab ? &shown.Tree() : nullptr, tab ? tab->Id : 0);
}

std::vector<TItemLinkRow> ListNotebookLinks(TNotebook& notebook,
                                            const std::vector<TItemInfo>& items) {
  TVizaTable texts;
  OpenBeside(texts, notebook.TextTable(), schema::kTextTable);
  return ListNotebookLinks(texts, items);
}

// `items` should cover the whole notebook, because a target outside it is marked as missing. With
// items 5 and 7, a note 5 that links to 7 and 9 gives {5, 7, false} and {5, 9, true}.
std::vector<TItemLinkRow> ListNotebookLinks(TVizaTable& texts,
                                            const std::vector<TItemInfo>& items) {
  std::unordered_set<std::int32_t> exists;
  for (const TItemInfo& item : items) exists.insert(item.text_id);
  std::vector<TItemLinkRow> links;
  std::unordered_set<std::int32_t> done;  // a note two nodes name is read once
  for (const TItemInfo& item : items) {
    if (!done.insert(item.text_id).second) continue;
    SelectRow(texts, item.text_id);
    // A node may name a note that has no row. It adds no links, yet its ID still counts as
    // existing for links that lead to it.
    if (texts.IsEmpty()) continue;
    std::vector<std::int32_t> targets;
    try {
      targets = ItemLinkTargets(ReadBlobField(texts, schema::kTextFieldTEXT));
    } catch (const Exception&) {
      continue;  // an unreadable note links nowhere; `check` reports it as such
    }
    for (std::int32_t to : targets) links.push_back({item.text_id, to, !exists.count(to)});
  }
  return links;
}

// Links among the leaving notes do not count, and each linker is listed once. With 7 and 8
// leaving, the links 5 to 7, 7 to 8 and 5 to 8 give just 5.
std::vector<std::int32_t> LinkersFromOutside(const std::vector<TItemLinkRow>& links,
                                             const std::unordered_set<std::int32_t>& leaving) {
  std::vector<std::int32_t> out;
  std::unordered_set<std::int32_t> seen;
  for (const TItemLinkRow& link : links) {
    if (leaving.count(link.to) && !leaving.count(link.from) && seen.insert(link.from).second)
      out.push_back(link.from);
  }
  return out;
}

// Tree "Work", path {"A"} and title "Note" with the separator " / " give "Work / A / Note"; a
// top-level item has an empty path and gives "Work / Note".
std::string ItemPathText(const TItemInfo& item, std::string_view separator) {
  std::string text = item.tree;
  for (const std::string& part : item.path) text += std::string(separator) + part;
  return text + std::string(separator) + item.title;
}

}  // namespace bp
