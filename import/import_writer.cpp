#include "import/import_writer.h"

#include <optional>
#include <unordered_map>

#include "container/write_group.h"
#include "engine/data_manager.h"
#include "engine/table_store.h"
#include "notes/body_loader.h"
#include "notes/item_link.h"
#include "notes/note_body_writer.h"
#include "notes/notebook_rows.h"
#include "notes/schema.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace bp {
namespace {

// The import's write groups are its own: should one fail, the next save of
// the window undoes it instead of making its half-written rows durable.
constexpr char kImportGroupOwner = 0;

class TTreeWriter {
 public:
  TTreeWriter(TNotebookTrees& trees, const TImportStage& stage, TImportReport& report,
              const TImportProgress& progress)
      : trees_(trees),
        stage_(stage),
        report_(report),
        progress_(progress),
        total_(std::max<std::size_t>(stage.ItemCount(), 1)) {}

  // A write group on the notebook, when it can be written.
  void Group(std::optional<TWriteGroup>& group) {
    TVizaTable& text = trees_.Notes().Table();
    if (!text.Active()) text.Open();
    if (!text.ReadOnly()) {
      if (TAbstractPlainFileSystem* store = text.DataManager()->Database().OpenedStore())
        group.emplace(*store, true, &kImportGroupOwner);
    }
  }

  void Commit(std::optional<TWriteGroup>& group) {
    for (TVizaTable* table : {&trees_.Notes().Table(), &trees_.TreeTable()})
      if (table->Active()) table->DataManager()->FlushBuffers();
    if (group && !group->Commit()) throw Exception(kNotSavedMessage);
  }

  static TTreeNode* AddItem(TNodeTree& tree, TTreeNode* parent, const std::string& title_cp,
                            std::int32_t text_id) {
    TTreeNode* node = tree.AddChild(parent);
    node->Data.Title = title_cp;
    node->Data.TextID = text_id;
    node->Data.Color = schema::kNewNodeColor;
    node->Data.ImageIndex =
        node->Parent() == tree.Root() ? schema::kRootNodeImage : schema::kChildNodeImage;
    return node;
  }

  // The items of one staged tree under `under` (nullptr: top level) of `into`.
  void Items(const TStagedTree& staged, TNodeTree& into, TTreeNode* under) {
    TNoteRows& notes = trees_.Notes();
    std::vector<TTreeNode*> chain;  // the last item at each depth
    std::unordered_map<std::string, std::int32_t> id_of;
    std::vector<std::pair<const TStagedItem*, TTreeNode*>> with_links;
    // Notes without links to other items go in at once and give their IDs.
    for (const TStagedItem& item : staged.items) {
      const std::size_t depth =
          std::min<std::size_t>(static_cast<std::size_t>(item.depth), chain.size());
      chain.resize(depth);
      TTreeNode* parent = chain.empty() ? under : chain.back();
      std::int32_t id = 0;
      if (!item.links_items) {
        id = notes.InsertNote(stage_.Body(item));
        if (!item.link_key.empty()) id_of.emplace(item.link_key, id);
        Step();
      }
      chain.push_back(AddItem(into, parent, Utf8ToCodePage(item.title), id));
      if (item.links_items) with_links.push_back({&item, chain.back()});
    }
    if (with_links.empty()) return;

    // Notes that link to items come last, one after another. Within this
    // write group nobody else adds rows, so their IDs follow the first one
    // in order: each is written once, with its links already resolved. Should
    // an ID not be the one expected, every such note is written again with
    // the IDs as they came.
    std::int32_t first = 0;
    bool predicted = true;
    for (std::size_t k = 0; k < with_links.size(); ++k) {
      const auto& [item, node] = with_links[k];
      node->Data.TextID = notes.InsertNoteWithId([&, k, item = item](std::int32_t id) {
        if (k == 0) {
          first = id;
          for (std::size_t j = 0; j < with_links.size(); ++j)
            if (!with_links[j].first->link_key.empty())
              id_of.emplace(with_links[j].first->link_key, first + static_cast<std::int32_t>(j));
        } else if (id != first + static_cast<std::int32_t>(k)) {
          predicted = false;
        }
        return Resolved(*item, id_of, true);
      });
      Step();
    }
    if (predicted) return;
    for (const auto& [item, node] : with_links)
      if (!item->link_key.empty()) id_of[item->link_key] = node->Data.TextID;
    for (const auto& [item, node] : with_links) {
      notes.SelectNote(node->Data.TextID);
      notes.WriteCurrentBody(Resolved(*item, id_of, false));
    }
  }

  // The item's body with its links to other items of the source pointing at
  // their notes.
  std::vector<std::uint8_t> Resolved(const TStagedItem& item,
                                     const std::unordered_map<std::string, std::int32_t>& id_of,
                                     bool report) {
    TDocument doc = LoadNoteBody(stage_.Body(item)).doc;
    for (TParagraph& p : doc.paragraphs) {
      for (TRun& r : p.runs) {
        if (r.tag.rfind(kSourceItemLinkPrefix, 0) != 0) continue;
        const auto target = id_of.find(r.tag.substr(kSourceItemLinkPrefix.size()));
        if (target != id_of.end()) {
          r.tag = ItemLink(target->second);
        } else {
          if (report) report_.NotCarried("link to a node the document does not hold", item.title);
          r.tag.clear();
        }
      }
    }
    return WriteNoteBody(doc);
  }

 private:
  void Step() {
    ++done_;
    const int percent = static_cast<int>(done_ * 100 / total_);
    if (progress_ && percent != shown_) {
      shown_ = percent;
      progress_(percent);
    }
  }

  TNotebookTrees& trees_;
  const TImportStage& stage_;
  TImportReport& report_;
  const TImportProgress& progress_;
  std::size_t total_;
  std::size_t done_ = 0;
  int shown_ = -1;
};

}  // namespace

std::string UniqueTitle(const std::string& base, const std::vector<std::string>& taken,
                        std::size_t max_bytes) {
  const std::string stored = Utf8ToCodePage(base);
  for (int n = 1;; ++n) {
    const std::string suffix = n == 1 ? std::string() : " (" + std::to_string(n) + ")";
    const std::string candidate =
        TruncateToBytes(stored, max_bytes > suffix.size() ? max_bytes - suffix.size() : 0) + suffix;
    if (std::find(taken.begin(), taken.end(), candidate) == taken.end()) return candidate;
  }
}

TImportResult WriteImport(TNotebookTrees& trees, const TImportStage& stage, TImportReport& report,
                          const TImportTarget& target, const TImportProgress& progress) {
  trees.SaveCurrent();
  TTreeWriter writer(trees, stage, report, progress);
  TImportResult result;
  if (!target.into_shown_tree) {
    for (const TStagedTree& staged : stage.Trees()) {
      std::vector<std::string> taken;
      for (const TTreeTab& tab : trees.Tabs()) taken.push_back(tab.Title);
      const std::string title = UniqueTitle(staged.title, taken, schema::kTreeTitleSize);
      std::optional<TWriteGroup> group;
      writer.Group(group);
      TNodeTree nodes;
      writer.Items(staged, nodes, nullptr);
      const int tab = trees.AddStoredTree(nodes, title, schema::kNewTreeImage);
      writer.Commit(group);
      if (result.first_tab < 0) result.first_tab = tab;
      result.titles.push_back(CodePageToUtf8(title));
      ++report.trees;
    }
    return result;
  }

  TNodeTree& tree = trees.Tree();
  TTreeNode* parent = target.parent ? target.parent : tree.Root();
  for (const TStagedTree& staged : stage.Trees()) {
    std::vector<std::string> taken;
    for (std::size_t i = 0; i < parent->ChildCount(); ++i)
      taken.push_back(parent->Child(i)->Data.Title);
    // Item titles have no stored size limit; 250 bytes keeps them readable.
    const std::string title = UniqueTitle(staged.title, taken, 250);
    std::optional<TWriteGroup> group;
    writer.Group(group);
    TTreeNode* holder = nullptr;
    try {
      holder = TTreeWriter::AddItem(tree, target.parent, title,
                                    trees.Notes().InsertNote(WriteNoteBody(NewDocument())));
      writer.Items(staged, tree, holder);
      trees.SaveCurrent();
      writer.Commit(group);
    } catch (...) {
      // The shown tree must not keep items whose notes were never stored.
      if (holder) tree.DeleteNode(holder);
      throw;
    }
    if (!result.first_item) result.first_item = holder;
    result.titles.push_back(CodePageToUtf8(title));
  }
  return result;
}

}  // namespace bp
