// The notes workload of the crash campaign (see crash/workload.h).
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <random>
#include <set>

#include "crash/workload.h"
#include "engine/database.h"
#include "engine/database_location.h"
#include "engine/viza_dataset.h"
#include "notes/byte_stream.h"
#include "notes/node_tree.h"
#include "notes/notebook.h"
#include "notes/notebook_items.h"
#include "notes/notebook_rows.h"
#include "notes/schema.h"
#include "notes/search_index.h"
#include "notes/tree_stream.h"
#include "platform/errors.h"
#include "protection/crc.h"
#include "testing/notebook_files.h"

namespace bp::crash {
namespace {

// The password box answers with the notebook's password once (a second
// question means it was wrong); nobody else holds the notebook, so any
// message is a failure.
class SilentPrompts : public TNotebookPrompts {
 public:
  std::string password;
  std::optional<std::string> AskPassword(const std::string&, const std::string&,
                                         const std::string& previous) override {
    if (password.empty() || !previous.empty()) return std::nullopt;
    return password;
  }
  void ShowMessage(const std::string& text) override { throw Exception("message: " + text); }
};

// Digest of a tree: every node in depth-first order with its depth, note ID,
// icon, colour and title; `without` and its subtree left out (the tree as it
// will be once that item is deleted).
std::string TreeDigest(const TNodeTree& tree, const TTreeNode* without = nullptr) {
  std::uint32_t crc = 0;
  std::size_t count = 0;
  for (const TTreeNode* node = tree.GetFirst(); node; node = tree.GetNext(node)) {
    if (without && (node == without || TNodeTree::HasAsParent(node, without))) continue;
    std::int32_t depth = 0;
    for (const TTreeNode* p = node->Parent(); p && p != tree.Root(); p = p->Parent()) ++depth;
    const std::int32_t fields[] = {depth, node->Data.TextID, node->Data.ImageIndex,
                                   node->Data.Color};
    std::uint8_t b[16];
    for (int f = 0; f < 4; ++f)
      for (int i = 0; i < 4; ++i)
        b[4 * f + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(fields[f]) >> (8 * i));
    crc = Crc32(b, 16, crc);
    crc = Crc32(reinterpret_cast<const std::uint8_t*>(node->Data.Title.data()),
                node->Data.Title.size(), crc);
    ++count;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%zu:%08x", count, crc);
  return text;
}

// A note body of 0 to 200 KB: lines of letters, which compress about as
// text does.
std::vector<std::uint8_t> NoteBody(std::mt19937_64& rng) {
  std::vector<std::uint8_t> body(static_cast<std::size_t>(rng() % (kMaxBlob + 1)));
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = i % 64 == 63 ? '\n' : static_cast<std::uint8_t>('a' + rng() % 26);
  return body;
}

struct NotesState {
  std::string tree;
  std::string notes;
  auto operator<=>(const NotesState&) const = default;
};

// Reads the notebook back as the notes model stores it: the tree of every
// TREE row and the body of every TEXT row. False with `why` when it does not
// open, a row cannot be read, a stored tree names a missing note, the
// journal stays hot, the program's own open refuses it, or the check finds a
// problem.
// `passwords` are those the notebook may be under, the likelier first;
// `password` receives the one it opened with.
bool ReadBackNotes(const std::string& notebook, const std::vector<std::string>& passwords,
                   NotesState& state, std::string& password, std::string& why) {
  try {
    // Opened writable first, as the program would: a hot journal is rolled
    // back here.
    TVizaDatabase db;
    db.SetDatabaseName("READBACK");
    db.SetDatabaseFileName(notebook);
    for (std::size_t i = 0; i < passwords.size() && !db.Connected(); ++i) {
      db.SetPassword(passwords[i]);
      try {
        db.SetConnected(true);
        password = passwords[i];
      } catch (const std::exception&) {
        if (i + 1 == passwords.size()) throw;
      }
    }
    TVizaTable text;
    text.SetDatabaseName("READBACK");
    text.SetTableName(std::string(schema::kTextTable));
    text.Open();
    Rows notes;
    for (text.First(); !text.Eof(); text.Next()) {
      const std::int64_t id = text.FieldByName("ID").AsInteger();
      notes[id] = RowCrc(id, "", ReadBlobField(text, schema::kTextFieldTEXT));
    }
    text.Close();
    TVizaTable trees;
    trees.SetDatabaseName("READBACK");
    trees.SetTableName(std::string(schema::kTreeTable));
    trees.Open();
    for (trees.First(); !trees.Eof(); trees.Next()) {
      ByteStream stream(ReadBlobField(trees, schema::kTreeFieldTREE));
      TNodeTree tree;
      LoadTreeFromStream(tree, stream);
      if (!state.tree.empty()) state.tree += ",";
      state.tree += TreeDigest(tree);
      for (const TTreeNode* n = tree.GetFirst(); n; n = tree.GetNext(n))
        if (!notes.count(n->Data.TextID))
          why += "the tree names note " + std::to_string(n->Data.TextID) + ", which is not there; ";
    }
    // An index that says it describes these notes must agree with them; one
    // that does not is rebuilt by the open below.
    TSearchIndex index(trees, text);
    text.Open();
    if (TAbstractPlainFileSystem* store = db.Location() ? db.Location()->OpenedStore() : nullptr)
      index.Open(*store, true);
    if (index.Complete())
      for (const std::string& problem : index.Verify()) why += "search index: " + problem + "; ";
    index.Close();
    text.Close();
    trees.Close();
    state.notes = Digest(notes);
  } catch (const std::exception& e) {
    why = std::string("does not open: ") + e.what();
    return false;
  }
  if (!why.empty()) return false;
  if (JournalStillHot(notebook, why)) return false;
  try {
    SilentPrompts prompts;
    prompts.password = password;
    TNotebook nb;
    if (!nb.OpenNotebook(notebook, prompts)) why = "the notebook refused to open; ";
    if (nb.IsOpen()) {
      if (!nb.Search().Complete()) nb.Search().RebuildNow();
      for (const std::string& problem : nb.Search().Verify())
        why += "search index after the open: " + problem + "; ";
    }
    nb.Close();
  } catch (const std::exception& e) {
    why = std::string("the notebook does not open: ") + e.what() + "; ";
  }
  try {
    for (const std::string& problem : CheckNotebookTables(notebook, nullptr, nullptr, password))
      why += problem + "; ";
  } catch (const std::exception& e) {
    why += std::string("check: ") + e.what();
  }
  return why.empty();
}

NotesState SplitState(const std::string& text) {
  const std::size_t space = text.find(' ');
  return {text.substr(0, space), space == std::string::npos ? "" : text.substr(space + 1)};
}

}  // namespace

// The child of the notes workload: edits until killed, or until a write
// fails (fault mode). Before a compaction or a save it names the work
// ("W compact", "W password", "W save"), so a fault can be traced to it.
[[noreturn]] void RunNotesWorkload(const std::string& notebook, std::uint64_t seed, int fd,
                                   const WorkloadHooks& hooks) {
  int code = 0;
  try {
    std::mt19937_64 rng(seed);
    SilentPrompts prompts;
    TNotebook nb;
    if (!nb.CreateNotebook(notebook, prompts) || !nb.OpenNotebook(notebook, prompts))
      throw Exception("the notebook could not be made");
    TNotebookTrees& trees = nb.Trees();
    // What the note rows hold: ID -> digest of the body.
    Rows notes;
    for (const TTreeNode* n = trees.Tree().GetFirst(); n; n = trees.Tree().GetNext(n))
      notes[n->Data.TextID] = RowCrc(n->Data.TextID, "", nb.Notes().ReadNote(n->Data.TextID));
    trees.FocusFirstNode();
    const auto state = [&] { return TreeDigest(trees.Tree()) + " " + Digest(notes); };
    const auto save = [&] {
      Report(fd, "W save");
      Report(fd, "S " + state());
      trees.SaveCurrent();
      Report(fd, "C " + state());
    };
    save();
    if (hooks.armed) hooks.armed();
    for (int step = 0; step < 100000; ++step) {
      TNodeTree& tree = trees.Tree();
      std::vector<TTreeNode*> nodes;
      for (TTreeNode* n = tree.GetFirst(); n; n = tree.GetNext(n)) nodes.push_back(n);
      const auto focus_any = [&]() -> TTreeNode* {
        TTreeNode* node = nodes[rng() % nodes.size()];
        trees.FocusNode(node);
        return node;
      };
      const int what = static_cast<int>(rng() % 40);
      if (what < 10 || nodes.empty()) {
        if (!nodes.empty() && rng() % 2) focus_any();
        const auto mode = static_cast<TInsertMode>(1 + rng() % 3);
        const std::string title = "item " + std::to_string(step);
        TTreeNode* node = InsertItem(trees, mode, [&](TNodeData& data) {
          data.Title = title;
          data.ImageIndex = static_cast<std::int32_t>(rng() % schema::kImageCount);
          return true;
        });
        if (!node) throw Exception("the item was refused");
        const std::int32_t id = node->Data.TextID;
        notes[id] = RowCrc(id, "", {});
        Report(fd, "X " + Digest(notes));
        if (rng() % 4) {
          const auto body = NoteBody(rng);
          if (!nb.Notes().WriteCurrentBody(body)) throw Exception("the new item has no note");
          notes[id] = RowCrc(id, "", body);
          Report(fd, "X " + Digest(notes));
        }
      } else if (what < 22) {
        const TTreeNode* node = focus_any();
        const auto body = NoteBody(rng);
        if (!nb.Notes().WriteCurrentBody(body)) throw Exception("the item has no note");
        notes[node->Data.TextID] = RowCrc(node->Data.TextID, "", body);
        Report(fd, "X " + Digest(notes));
      } else if (what < 26) {
        TTreeNode* node = focus_any();
        for (const TTreeNode* n = node; n && (n == node || TNodeTree::HasAsParent(n, node));
             n = tree.GetNext(n))
          notes.erase(n->Data.TextID);
        // A deletion stores the tree with it, as a save does.
        Report(fd, "W save");
        Report(fd, "S " + TreeDigest(tree, node) + " " + Digest(notes));
        if (!DeleteFocusedItem(trees)) throw Exception("nothing to delete");
        Report(fd, "C " + state());
      } else if (what < 30) {
        TTreeNode* node = focus_any();
        if (rng() % 2)
          tree.MoveUp(node);
        else
          tree.MoveDown(node);
      } else if (what < 39) {
        save();
      } else if (rng() % 2) {
        // The window's Set Password or Delete Password: save, close,
        // re-encipher the file, open again under the new password.
        save();
        Report(fd, "W password");
        const std::string next =
            prompts.password.empty() || rng() % 2 ? "pw" + std::to_string(step) : std::string();
        // From here the notebook may be under either password.
        Report(fd, "K " + next);
        nb.Close();
        nb.Database().SetDatabaseFileName(notebook);
        nb.Database().SetPassword(prompts.password);
        if (!nb.Database().ChangeEncryption(next)) throw Exception("the password was not changed");
        prompts.password = next;
        if (!nb.OpenNotebook(notebook, prompts)) throw Exception("the notebook did not reopen");
        Report(fd, "C " + state());
      } else {
        // The window's Compact: save, close, rebuild the file, open again.
        save();
        Report(fd, "W compact");
        nb.Close();
        std::string log;
        nb.Database().SetDatabaseFileName(notebook);
        nb.Database().SetPassword(prompts.password);
        if (!nb.Database().CompactDatabase(log)) throw Exception("compaction failed: " + log);
        if (!nb.OpenNotebook(notebook, prompts)) throw Exception("the notebook did not reopen");
        Report(fd, "C " + state());
      }
    }
  } catch (const std::exception& e) {
    code = hooks.caused && hooks.caused() ? 0 : 2;
    if (code) std::fprintf(stderr, "child: %s\n", e.what());
  }
  _exit(code);
}

bool CheckNotes(const std::string& notebook, const std::vector<std::string>& lines,
                std::string& why, std::string& last_work) {
  // The notebook may hold the last saved tree with the note rows as they were
  // at that save or after any later change of them (the note table flushes
  // on its own), or, when a save had started, all that save wrote.
  // It is under the password of the last complete state, or the one a
  // change of password started after it was setting.
  std::optional<NotesState> committed;
  std::set<std::string> later_notes;
  std::set<NotesState> saving;
  std::string password;
  std::optional<std::string> next_password;
  for (const std::string& line : lines) {
    const std::string rest = line.size() > 2 ? line.substr(2) : "";
    if (line.rfind("C ", 0) == 0) {
      committed = SplitState(rest);
      later_notes.clear();
      saving.clear();
      last_work.clear();
      if (next_password) password = *next_password;
      next_password.reset();
    } else if (line.rfind("K", 0) == 0) {
      next_password = rest;
    } else if (line.rfind("X ", 0) == 0) {
      later_notes.insert(rest);
    } else if (line.rfind("S ", 0) == 0) {
      saving.insert(SplitState(rest));
    } else if (line.rfind("W ", 0) == 0) {
      last_work = rest;
    }
  }
  if (!committed) return true;  // killed before the first save
  NotesState found;
  std::vector<std::string> passwords = {password};
  if (next_password) passwords.push_back(*next_password);
  std::string opened_with;
  if (!ReadBackNotes(notebook, passwords, found, opened_with, why)) return false;
  const bool ok = (found.tree == committed->tree &&
                   (found.notes == committed->notes || later_notes.count(found.notes))) ||
                  saving.count(found);
  if (!ok) {
    why = "holds tree " + found.tree + " notes " + found.notes + ", last saved tree " +
          committed->tree + " notes " + committed->notes;
  }
  return ok;
}

}  // namespace bp::crash
