// crash_campaign: proves that a notebook survives being cut off at any
// moment. Each run forks a child that edits a fresh notebook with a seeded
// random workload, and the parent ends it by SIGKILL at a random moment
// (--mode kill), or the child meets a failed or short write injected into the
// notebook's files (--mode fault) and stops there. The parent then opens the
// notebook: it must open without repair, with a cold journal, pass the same
// check as `bpn check`, and hold the state of the last completed flush or
// save, or a later state the child announced before it could have reached
// the disk.
//
// Two workloads (--workload; mixed picks one per run from the seed):
//   tables  a table object with rows carrying BLOBs of 0 to 200 KB inserted,
//           edited and deleted, and table flushes. The child reports, for
//           every change, the digest of the table as it would be if that
//           change were flushed ("P <digest>"), and after every completed
//           flush the digest of what is now committed ("C <digest>").
//   notes   the notes model as the window drives it: items inserted, edited
//           (note bodies of 0 to 200 KB), moved, and deleted with their
//           subtrees (which stores the tree too), the tree saved
//           (SaveCurrent), and now and then the notebook closed, compacted
//           and opened again. Note rows reach the disk whenever their table
//           flushes, the tree only when it is stored, so the child reports
//           "X <notes>" after every change of the note rows, "S <tree>
//           <notes>" when a store of the tree starts and "C <tree> <notes>"
//           when it is complete. A stored tree must never name a note row
//           that is not there.
//
//   crash_campaign [--runs N] [--seed S] [--mode kill|fault|foreign]
//                  [--workload tables|notes|mixed] [--window MS] [--dir D]
//                  [--verbose]
//
// The last line is "N runs, N survived, N lost"; the exit code is 0 only
// when nothing was lost. --window bounds the moment of a kill (default
// 1500 ms after the child starts); --verbose prints what the child of each
// run reported.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "container/huge_file.h"
#include "container/journal_format.h"
#include "container/journal_notices.h"
#include "container/page_file.h"
#include "container/rollback_journal.h"
#include "engine/data_manager.h"
#include "engine/database.h"
#include "engine/table_check.h"
#include "engine/viza_dataset.h"
#include "notes/byte_stream.h"
#include "notes/node_tree.h"
#include "notes/notebook.h"
#include "notes/notebook_items.h"
#include "notes/notebook_rows.h"
#include "notes/schema.h"
#include "notes/tree_stream.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/names.h"
#include "protection/crc.h"
#include "testing/fault_file.h"
#include "testing/notebook_files.h"

namespace bp {
namespace {

constexpr const char* kDatabase = "CRASH";
constexpr const char* kTable = "ROWS";
constexpr std::int32_t kMaxBlob = 200 * 1024;

enum class Workload { kTables, kNotes, kMixed };

struct Options {
  int runs = 10;
  std::uint64_t seed = 1;
  bool fault = false;
  // --mode foreign: kills as in kill mode, then the hot journal left is put
  // beside another notebook and beside an older copy of its own.
  bool foreign = false;
  Workload workload = Workload::kMixed;
  bool verbose = false;  // a line per run: what the child reported
  int window_ms = 1500;  // kills land 20 ms to this much after the start
  std::string dir;
};

// Digest of a table's rows: id, text and BLOB bytes, in id order.
using Rows = std::map<std::int64_t, std::uint32_t>;
std::uint32_t RowCrc(std::int64_t id, const std::string& text,
                     const std::vector<std::uint8_t>& blob) {
  std::uint8_t head[8];
  for (int i = 0; i < 8; ++i) head[i] = static_cast<std::uint8_t>(id >> (8 * i));
  std::uint32_t crc = Crc32(head, 8);
  crc = Crc32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), crc);
  return Crc32(blob, crc);
}
std::string Digest(const Rows& rows) {
  std::uint32_t crc = 0;
  for (const auto& [id, row] : rows) {
    std::uint8_t b[12];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(id >> (8 * i));
    for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<std::uint8_t>(row >> (8 * i));
    crc = Crc32(b, 12, crc);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%zu:%08x", rows.size(), crc);
  return text;
}

std::unique_ptr<TVizaTable> OpenTable() {
  auto table = std::make_unique<TVizaTable>();
  table->SetDatabaseName(kDatabase);
  table->SetTableName(kTable);
  return table;
}

void Report(int fd, const std::string& line) {
  const std::string out = line + "\n";
  if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(3);
}

// The child: edits until killed, or until a write fails (fault mode).
[[noreturn]] void RunTablesWorkload(const std::string& notebook, std::uint64_t seed, int fd,
                                    FaultInjector* faults, const FaultPlan& plan) {
  int code = 0;
  try {
    std::mt19937_64 rng(seed);
    TVizaDatabase db;
    db.SetDatabaseName(kDatabase);
    db.SetDatabaseFileName(notebook);
    db.CreateDatabase();
    db.SetConnected(true);
    auto table = OpenTable();
    table->FieldDefs() = {
        {"ID", ftInteger, 0, false}, {"T", ftString, 40, false}, {"B", ftBlob, 0, false}};
    table->CreateTable();
    table->Open();
    table->DataManager()->FlushBuffers();
    Rows rows;
    Report(fd, "C " + Digest(rows));
    if (faults) faults->SetPlan(plan);
    std::int64_t next_id = 1;
    for (int step = 0; step < 100000; ++step) {
      const int what = static_cast<int>(rng() % 10);
      if (what < 4 || rows.empty()) {
        const std::int64_t id = next_id++;
        std::string text = "row " + std::to_string(id) + " " + std::to_string(rng() % 1000);
        std::vector<std::uint8_t> blob(static_cast<std::size_t>(rng() % (kMaxBlob + 1)));
        for (auto& b : blob) b = static_cast<std::uint8_t>(rng());
        table->Insert();
        table->FieldByName("ID").SetValue(TFieldValue(id));
        table->FieldByName("T").SetValue(TFieldValue(text));
        table->CreateBlobStream(table->FieldByName("B"), 1)->WriteAll(blob);
        table->Post();
        rows[id] = RowCrc(id, text, blob);
      } else {
        auto it = rows.begin();
        std::advance(it, static_cast<long>(rng() % rows.size()));
        const std::int64_t id = it->first;
        if (!table->Locate("ID", {TFieldValue(id)})) throw Exception("row lost while running");
        if (what < 7) {
          std::string text = "edit " + std::to_string(rng() % 100000);
          std::vector<std::uint8_t> blob(static_cast<std::size_t>(rng() % (kMaxBlob + 1)));
          for (auto& b : blob) b = static_cast<std::uint8_t>(rng());
          table->Edit();
          table->FieldByName("T").SetValue(TFieldValue(text));
          table->CreateBlobStream(table->FieldByName("B"), 1)->WriteAll(blob);
          table->Post();
          it->second = RowCrc(id, text, blob);
        } else {
          table->Delete();
          rows.erase(it);
        }
      }
      Report(fd, "P " + Digest(rows));
      if (rng() % 3 == 0) {
        table->DataManager()->FlushBuffers();
        Report(fd, "C " + Digest(rows));
      }
    }
  } catch (const std::exception& e) {
    // A failed write ends the work; closing the objects is what a program
    // that gives up does, and it must not make things worse.
    code = faults && faults->Fired() ? 0 : 2;
    if (code) std::fprintf(stderr, "child: %s\n", e.what());
  }
  _exit(code);
}

// Opening for writing rolls a hot journal back; one still hot after that
// means the notebook was not mended.
bool JournalStillHot(const std::string& notebook, std::string& why) {
  bool hot = false;
  TPageFileManager::DescribeJournal(notebook, &hot);
  if (hot) why = "the journal is still hot after the notebook was opened";
  return hot;
}

// Reads the notebook back; false with `why` when it does not open or a row
// cannot be read.
bool ReadBack(const std::string& notebook, std::string& digest, std::string& why) {
  try {
    TVizaDatabase db;
    db.SetDatabaseName(kDatabase);
    db.SetDatabaseFileName(notebook);
    db.SetConnected(true);
    auto table = OpenTable();
    table->Open();
    Rows rows;
    for (table->First(); !table->Eof(); table->Next()) {
      const std::int64_t id = table->FieldByName("ID").AsInteger();
      const std::string text = table->FieldByName("T").AsString();
      const auto blob = table->CreateBlobStream(table->FieldByName("B"), 0)->ReadToEnd();
      rows[id] = RowCrc(id, text, blob);
    }
    digest = Digest(rows);
    table->Close();
  } catch (const std::exception& e) {
    why = std::string("does not open: ") + e.what();
    return false;
  }
  if (JournalStillHot(notebook, why)) return false;
  // Then what `bpn check` does: a read-only open that reads every record,
  // BLOB and index and compares them.
  try {
    TVizaDatabase db;
    db.SetDatabaseName(kDatabase);
    db.SetDatabaseFileName(notebook);
    db.SetReadOnly(true);
    db.SetConnected(true);
    auto table = OpenTable();
    table->SetReadOnly(true);
    table->Open();
    for (const std::string& problem : aaCheckTable(*table->DataManager())) why += problem + "; ";
    table->Close();
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (why.empty()) return true;
  why = "check: " + why;
  return false;
}

// ---- The notes workload -------------------------------------------------

// Nothing is ever asked: the notebook has no password and nobody else holds
// it, so any message is a failure.
class SilentPrompts : public TNotebookPrompts {
 public:
  std::optional<std::string> AskPassword(const std::string&, const std::string&,
                                         const std::string&) override {
    return std::nullopt;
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

// The child of the notes workload: edits until killed, or until a write
// fails (fault mode). Before a compaction or a save it names the work
// ("W compact", "W save"), so a fault can be traced to it.
[[noreturn]] void RunNotesWorkload(const std::string& notebook, std::uint64_t seed, int fd,
                                   FaultInjector* faults, const FaultPlan& plan) {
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
    if (faults) faults->SetPlan(plan);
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
      } else {
        // The window's Compact: save, close, rebuild the file, open again.
        save();
        Report(fd, "W compact");
        nb.Close();
        std::string log;
        nb.Database().SetDatabaseFileName(notebook);
        if (!nb.Database().CompactDatabase(log)) throw Exception("compaction failed: " + log);
        if (!nb.OpenNotebook(notebook, prompts)) throw Exception("the notebook did not reopen");
        Report(fd, "C " + state());
      }
    }
  } catch (const std::exception& e) {
    code = faults && faults->Fired() ? 0 : 2;
    if (code) std::fprintf(stderr, "child: %s\n", e.what());
  }
  _exit(code);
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
bool ReadBackNotes(const std::string& notebook, NotesState& state, std::string& why) {
  try {
    // Opened writable first, as the program would: a hot journal is rolled
    // back here.
    TVizaDatabase db;
    db.SetDatabaseName("READBACK");
    db.SetDatabaseFileName(notebook);
    db.SetConnected(true);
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
    TNotebook nb;
    if (!nb.OpenNotebook(notebook, prompts)) why = "the notebook refused to open; ";
    nb.Close();
  } catch (const std::exception& e) {
    why = std::string("the notebook does not open: ") + e.what() + "; ";
  }
  try {
    for (const std::string& problem : CheckNotebookTables(notebook)) why += problem + "; ";
  } catch (const std::exception& e) {
    why += std::string("check: ") + e.what();
  }
  return why.empty();
}

// Where the kills or faults landed in the notes workload, and what became
// of the journals put beside other notebooks (--mode foreign).
struct FaultSpots {
  int compaction = 0;
  int save = 0;
  int no_journal = 0;  // the kill left no hot journal to move
  int set_aside = 0;   // a journal set aside, the notebook untouched
  int belonged = 0;    // the older copy was the very state the journal began from
};

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) bytes.clear();
  return bytes;
}

bool HotJournalBeside(const std::string& notebook) {
  return DecodeJournal(FileBytes(TRollbackJournal::PathFor(notebook))).Header.has_value();
}

// Puts `journal` beside a copy of `notebook` bytes and opens it for writing.
// The bytes must come out the same, the journal set aside whole under its
// stamped name with the user told; or, when `may_belong` (a copy of the same
// notebook, which may be the very state the journal began from), the
// journal may have been applied, but then it changed nothing either.
bool ForeignCase(const std::string& dir, const char* what,
                 const std::vector<std::uint8_t>& notebook,
                 const std::vector<std::uint8_t>& journal, bool may_belong, FaultSpots& spots,
                 std::string& why) {
  const std::string path = dir + "/beside.bpn";
  const std::string journal_path = TRollbackJournal::PathFor(path);
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().string().rfind(journal_path, 0) == 0 || e.path().string() == path)
      std::filesystem::remove(e.path());
  if (!WriteWholeFile(path, notebook) || !WriteWholeFile(journal_path, journal))
    throw Exception("cannot write " + path);
  TakeJournalNotices();
  try {
    TContainerOptions options;
    options.mode = kOpenForWriting;
    TPageFileManager::Open(path, options).reset();
  } catch (const std::exception& e) {
    why = std::string(what) + ": does not open: " + e.what();
    return false;
  }
  if (FileBytes(path) != notebook) {
    why = std::string(what) + ": the notebook changed";
    return false;
  }
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().string().rfind(journal_path + ".foreign-", 0) == 0)
      aside.push_back(e.path().string());
  const auto notices = TakeJournalNotices();
  if (aside.empty() && may_belong && !HotJournalBeside(path) && notices.empty()) {
    ++spots.belonged;
    return true;
  }
  if (aside.size() != 1 || FileBytes(aside[0]) != journal || FileExists(journal_path)) {
    why = std::string(what) + ": the journal was not set aside whole";
    return false;
  }
  if (notices.size() != 1 || notices[0].find(BaseName(aside[0])) == std::string::npos) {
    why = std::string(what) + ": the user was not told";
    return false;
  }
  ++spots.set_aside;
  return true;
}

void RemoveRunFiles(const std::string& notebook) {
  for (const char* suffix : {"", "-journal", "_new", "_new-journal"})
    std::filesystem::remove(notebook + suffix);
}

// The lines the child sent, complete ones only.
std::vector<std::string> Lines(const std::string& received) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = received.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(received.substr(at, end - at));
  return lines;
}

bool CheckTables(const std::string& notebook, const std::vector<std::string>& lines,
                 std::string& why) {
  // What may be committed: the last reported commit, or any change reported
  // after it (its flush may have finished before the report).
  std::string committed;
  std::set<std::string> later;
  for (const std::string& line : lines) {
    if (line.rfind("C ", 0) == 0) {
      committed = line.substr(2);
      later.clear();
    } else if (line.rfind("P ", 0) == 0) {
      later.insert(line.substr(2));
    }
  }
  if (committed.empty()) return true;  // killed before the table existed
  std::string digest;
  if (!ReadBack(notebook, digest, why)) return false;
  if (digest != committed && !later.count(digest)) {
    why = "holds " + digest + ", last committed " + committed;
    return false;
  }
  return true;
}

NotesState SplitState(const std::string& text) {
  const std::size_t space = text.find(' ');
  return {text.substr(0, space), space == std::string::npos ? "" : text.substr(space + 1)};
}

bool CheckNotes(const std::string& notebook, const std::vector<std::string>& lines,
                std::string& why, std::string& last_work) {
  // The notebook may hold the last saved tree with the note rows as they were
  // at that save or after any later change of them (the note table flushes
  // on its own), or, when a save had started, all that save wrote.
  std::optional<NotesState> committed;
  std::set<std::string> later_notes;
  std::set<NotesState> saving;
  for (const std::string& line : lines) {
    const std::string rest = line.size() > 2 ? line.substr(2) : "";
    if (line.rfind("C ", 0) == 0) {
      committed = SplitState(rest);
      later_notes.clear();
      saving.clear();
      last_work.clear();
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
  if (!ReadBackNotes(notebook, found, why)) return false;
  const bool ok = (found.tree == committed->tree &&
                   (found.notes == committed->notes || later_notes.count(found.notes))) ||
                  saving.count(found);
  if (!ok) {
    why = "holds tree " + found.tree + " notes " + found.notes + ", last saved tree " +
          committed->tree + " notes " + committed->notes;
  }
  return ok;
}

bool OneRun(const Options& o, int run, std::mt19937_64& rng, FaultSpots& spots) {
  const std::string notebook = o.dir + "/run" + std::to_string(run) + ".bpn";
  RemoveRunFiles(notebook);
  int fds[2];
  if (::pipe(fds) != 0) throw Exception("pipe failed");
  const std::uint64_t seed = rng();
  FaultPlan plan;
  if (o.fault) {
    plan.fail_write_no = 1 + static_cast<std::int64_t>(rng() % 400);
    // Half of the faults tear the write instead of refusing it.
    if (rng() % 2) plan.fail_after_bytes = static_cast<std::int64_t>(rng() % (4 << 20));
  }
  const auto kill_after =
      std::chrono::milliseconds(20 + rng() % static_cast<unsigned>(std::max(o.window_ms - 19, 1)));
  const bool notes =
      o.workload == Workload::kNotes || (o.workload == Workload::kMixed && rng() % 2);
  const auto workload = notes ? RunNotesWorkload : RunTablesWorkload;
  std::cout.flush();
  const pid_t child = ::fork();
  if (child < 0) throw Exception("fork failed");
  if (child == 0) {
    ::close(fds[0]);
    if (!o.fault) workload(notebook, seed, fds[1], nullptr, plan);
    FaultInjector injector;
    SetPartFileOpener(
        [&injector](const std::string& path, const FileOpenOptions& options, int* error) {
          return injector.Wrap(OpenDiskFile(path, options, error));
        });
    workload(notebook, seed, fds[1], &injector, plan);
  }
  ::close(fds[1]);
  std::string received;
  std::vector<std::uint8_t> older;  // a copy taken on the way, as a backup would
  if (o.foreign) {
    const auto copy_at = kill_after * static_cast<int>(rng() % 100) / 100;
    std::this_thread::sleep_for(copy_at);
    // Only a copy of a notebook between changes: a torn copy is no backup.
    if (!HotJournalBeside(notebook)) {
      older = FileBytes(notebook);
      if (HotJournalBeside(notebook)) older.clear();
    }
    std::this_thread::sleep_for(kill_after - copy_at);
    ::kill(child, SIGKILL);
  } else if (!o.fault) {
    std::this_thread::sleep_for(kill_after);
    ::kill(child, SIGKILL);
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (o.fault && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    std::cout << "run " << run << ": the workload failed on its own\n";
    return false;
  }
  const std::vector<std::string> lines = Lines(received);
  if (o.verbose) {
    std::map<std::string, int> kinds;
    for (const std::string& line : lines) {
      // "W" lines are counted by what they name, the others by their letter.
      ++kinds[line.rfind("W ", 0) == 0 ? line : line.substr(0, 1)];
    }
    std::cout << "run " << run << " (" << (notes ? "notes" : "tables") << "):";
    for (const auto& [kind, count] : kinds) std::cout << " " << kind << "=" << count;
    std::cout << "\n";
  }
  std::string why, last_work;
  bool moved = true;
  if (o.foreign) {
    const std::vector<std::uint8_t> journal = FileBytes(TRollbackJournal::PathFor(notebook));
    const std::string bystander = o.dir + "/bystander.bpn";
    if (!DecodeJournal(journal).Header) {
      ++spots.no_journal;
    } else {
      if (FileExists(bystander))
        moved = ForeignCase(o.dir, "beside another notebook", FileBytes(bystander), journal, false,
                            spots, why);
      if (moved && !older.empty())
        moved = ForeignCase(o.dir, "beside an older copy", older, journal, true, spots, why);
    }
  }
  const bool ok = moved && (notes ? CheckNotes(notebook, lines, why, last_work)
                                  : CheckTables(notebook, lines, why));
  // The next run's journals go beside this notebook, mended and checked.
  if (ok && o.foreign && FileExists(notebook) && !HotJournalBeside(notebook))
    WriteWholeFile(o.dir + "/bystander.bpn", FileBytes(notebook));
  if (last_work == "compact") ++spots.compaction;
  if (last_work == "save") ++spots.save;
  if (!ok) {
    std::cout << "run " << run << " (" << (notes ? "notes" : "tables") << "): " << why << "\n";
    return false;
  }
  RemoveRunFiles(notebook);
  return true;
}

constexpr const char* kUsage =
    "usage: crash_campaign [--runs N] [--seed S] [--mode kill|fault|foreign]\n"
    "                      [--workload tables|notes|mixed] [--window MS] [--dir D] [--verbose]\n";

int Usage() {
  std::cerr << bp::kUsage;
  return 2;
}

}  // namespace
}  // namespace bp

int main(int argc, char** argv) {
  bp::Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--verbose") {
      o.verbose = true;
      continue;
    }
    if (a == "--help") {
      std::cout << bp::kUsage;
      return 0;
    }
    if (i + 1 >= argc) return bp::Usage();
    const std::string v = argv[++i];
    if (a == "--runs") {
      o.runs = std::stoi(v);
    } else if (a == "--seed") {
      o.seed = std::stoull(v);
    } else if (a == "--mode" && (v == "kill" || v == "fault" || v == "foreign")) {
      o.fault = v == "fault";
      o.foreign = v == "foreign";
    } else if (a == "--workload" && (v == "tables" || v == "notes" || v == "mixed")) {
      o.workload = v == "tables"  ? bp::Workload::kTables
                   : v == "notes" ? bp::Workload::kNotes
                                  : bp::Workload::kMixed;
    } else if (a == "--window") {
      o.window_ms = std::stoi(v);
    } else if (a == "--dir") {
      o.dir = v;
    } else {
      return bp::Usage();
    }
  }
  std::string made;
  if (o.dir.empty()) {
    char pattern[] = "/tmp/crash_campaign.XXXXXX";
    if (!::mkdtemp(pattern)) return 2;
    o.dir = made = pattern;
  }
  std::mt19937_64 rng(o.seed);
  int survived = 0;
  bp::FaultSpots spots;
  for (int run = 0; run < o.runs; ++run) {
    try {
      if (bp::OneRun(o, run, rng, spots)) ++survived;
    } catch (const std::exception& e) {
      std::cout << "run " << run << ": " << e.what() << "\n";
    }
  }
  if (!made.empty()) std::filesystem::remove_all(made);
  std::cout << (o.fault ? "faults" : "kills") << " met during a compaction: " << spots.compaction
            << ", during a notes save: " << spots.save << "\n";
  if (o.foreign)
    std::cout << "foreign journals: " << spots.set_aside
              << " set aside with the notebook unchanged, " << spots.belonged
              << " found to belong to an older copy (applied, nothing changed), "
              << spots.no_journal << " kills left no hot journal\n";
  std::cout << o.runs << " runs, " << survived << " survived, " << (o.runs - survived) << " lost"
            << std::endl;
  return survived == o.runs ? 0 : 1;
}
