// `bpn compact`, `bpn repair`, `bpn passwd` and `bpn check`: the notebook as
// the notes program maintains it, through the database object's operations
// (so a repair also rebuilds every table), and a read-only consistency check
// of every table. `bpn fs ...` stays the tool for the container alone.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <unordered_map>

#include "cli/cli_io.h"
#include "cli/command.h"
#include "cli/fs_notebook.h"
#include "cli/password_prompt.h"
#include "cli/plain_reason.h"
#include "container/journal_notices.h"
#include "container/page_file.h"
#include "engine/data_manager.h"
#include "engine/database.h"
#include "engine/table_check.h"
#include "engine/viza_dataset.h"
#include "notes/item_links.h"
#include "notes/notebook_repair.h"
#include "notes/schema.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/names.h"

namespace bp::cli {
namespace {

constexpr int kBarWidth = 30;

// A one-line bar on standard error, redrawn in place; nothing at all when
// standard error is not a terminal, so scripts' logs stay clean.
class TerminalProgress {
 public:
  explicit TerminalProgress(std::string what)
      : what_(std::move(what)), shown_(::isatty(STDERR_FILENO) != 0) {}
  ~TerminalProgress() {
    if (shown_ && drawn_) std::fprintf(stderr, "\n");
  }
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  void Show(double percent) {
    if (!shown_) return;
    const int whole = static_cast<int>(std::clamp(percent, 0.0, 100.0));
    if (drawn_ && whole == last_) return;
    last_ = whole;
    drawn_ = true;
    const int filled = whole * kBarWidth / 100;
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", what_.c_str(), std::string(filled, '#').c_str(),
                 std::string(kBarWidth - filled, '.').c_str(), whole);
    std::fflush(stderr);
  }

 private:
  std::string what_;
  bool shown_;
  bool drawn_ = false;
  int last_ = -1;
};

// CR LF lines of an operation's log as output lines, in the notebook's terms.
std::string LogLines(const std::string& log) {
  std::string out;
  std::string line;
  for (char c : log) {
    if (c == '\r') continue;
    if (c == '\\') c = '/';  // the container names paths Windows-style
    if (c == '\n') {
      if (!line.empty()) out += PlainLogLine(line) + "\n";
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out += PlainLogLine(line) + "\n";
  return out;
}

std::string NotebookArg(const std::vector<std::string>& args, const std::string& command,
                        const std::vector<std::string>& flags, ParsedArgs& parsed) {
  parsed = ParseArgs(args, {}, flags);
  NeedPositional(parsed, 1, 1, command);
  const std::string& notebook = parsed.positional[0];
  if (!FileExists(notebook))
    throw Exception("notebook \"" + FullNotebookPath(notebook) + "\" does not exist");
  return notebook;
}

// A database object on the notebook, disconnected, with its password.
void PointAt(TVizaDatabase& db, const std::string& notebook) {
  db.SetDatabaseFileName(notebook);
  db.SetPassword(NotebookPassword(notebook));
}

// The result of an operation: its log on standard output when it worked,
// on standard error with exit 1 when it did not.
int Finish(bool ok, const std::string& notebook, const std::string& log, const std::string& what) {
  if (ok) {
    WriteOutput("-", LogLines(log));
    return kExitOk;
  }
  // The engine's lines without its class names, then why, as plainly as the
  // notebook itself tells it.
  std::string plain;
  std::string first;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) {
      line = PlainLogLine(line);
      if (first.empty()) first = line;
      plain += line + "\n";
    }
    at = end + 1;
  }
  const std::string reason = PlainReason(notebook, first, what != "repairing");
  // A reason found in the notebook itself says it all; otherwise the
  // engine's lines are the reason.
  if (reason == first) {
    std::cerr << plain;
    return Fail(what + " failed");
  }
  return Fail(what + " failed: " + reason);
}

int RunOperation(const std::string& notebook, const std::string& what,
                 const std::function<bool(TVizaDatabase&, std::string&)>& operation) {
  TVizaDatabase db;
  PointAt(db, notebook);
  bool ok = false;
  std::string log;
  {
    TerminalProgress bar(what);
    db.OnProgress = [&bar](TVizaDatabase&, double percent, std::uint8_t, bool&) {
      bar.Show(percent);
    };
    ok = operation(db, log);
  }
  aaShutdownEngine();
  return Finish(ok, notebook, log, what);
}

int Compact(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  const std::string notebook = NotebookArg(args, "compact", {}, parsed);
  return RunOperation(notebook, "compacting",
                      [](TVizaDatabase& db, std::string& log) { return db.CompactDatabase(log); });
}

// A protected table's password, asked on the terminal; without one the
// table is given up (the repair stops as cancelled).
class TerminalTablePrompt : public TTablePasswordPrompt {
 public:
  bool AskTablePassword(const std::string& table_name, std::string& password) override {
    std::cerr << "\n";
    std::optional<std::string> entered =
        ReadHiddenLine("Password for table \"" + table_name + "\": ");
    if (!entered) return false;
    password = *entered;
    return true;
  }
};

int Repair(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  const std::string notebook = NotebookArg(args, "repair", {"--delete-broken"}, parsed);
  const bool delete_broken = parsed.Has("--delete-broken");
  TerminalTablePrompt prompt;
  TNotebookRepairReport report;
  {
    TVizaDatabase db;
    // Not PointAt: a notebook whose header is damaged is repaired too.
    db.SetDatabaseFileName(notebook);
    db.SetPassword(RepairPasswordFor(notebook));
    db.TablePasswordPrompt = &prompt;
    TerminalProgress bar("repairing");
    db.OnProgress = [&bar](TVizaDatabase&, double percent, std::uint8_t, bool&) {
      bar.Show(percent);
    };
    report = RepairNotebook(db, delete_broken);
  }
  aaShutdownEngine();
  // A repair that could not start says why, as plainly as compacting does.
  if (!report.Repaired) {
    std::string log;
    for (const std::string& line : report.Lines) log += line + "\n";
    return Finish(false, notebook, log, "repairing");
  }
  std::string out;
  for (const std::string& line : report.Lines) out += LogLines(line);
  // Whatever the repair could not keep, or put somewhere else, is said and
  // ends with status 1: a script must never take a loss for success.
  WriteOutput("-", out);
  if (report.LostOrMoved) return Fail("the repair lost or moved notes (see above)");
  return kExitOk;
}

int ChangePassword(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  const std::string notebook = NotebookArg(args, "passwd", {}, parsed);
  // Only an explicit empty value removes a password; a missing one must not.
  if (!std::getenv("BPN_NEW_PASSWORD") && !TerminalAttached())
    throw Exception("no new password: set BPN_NEW_PASSWORD (empty to remove the password)");
  TVizaDatabase db;
  PointAt(db, notebook);
  const std::string password = ObtainPassword("BPN_NEW_PASSWORD", "New password: ", true);
  bool ok = false;
  {
    TerminalProgress bar("re-keying");
    db.OnProgress = [&bar](TVizaDatabase&, double percent, std::uint8_t, bool&) {
      bar.Show(percent);
    };
    ok = db.ChangeEncryption(password);
  }
  aaShutdownEngine();
  if (!ok) {
    const std::string reason = PlainReason(notebook, "");
    return Fail(reason.empty()
                    ? "cannot change the password of \"" + FullNotebookPath(notebook) + "\""
                    : "cannot change the password: " + reason);
  }
  return kExitOk;
}

// Item links whose target no item has any more, one line each. A notebook
// whose notes tables cannot be read has its problems reported already.
std::vector<std::string> BrokenItemLinks(const std::string& notebook,
                                         const std::vector<std::string>& tables) {
  const auto has = [&](std::string_view name) {
    for (const std::string& t : tables)
      if (SameTextNoCase(t, name)) return true;
    return false;
  };
  if (!has(schema::kTreeTable) || !has(schema::kTextTable)) return {};
  std::vector<std::string> out;
  try {
    TVizaTable trees, texts;
    for (TVizaTable* t : {&trees, &texts}) {
      t->SetDatabaseFileName(notebook);
      t->SetReadOnly(true);
      t->SetMinimalRecordCache(true);
    }
    trees.SetTableName(std::string(schema::kTreeTable));
    texts.SetTableName(std::string(schema::kTextTable));
    trees.Open();
    texts.Open();
    const std::vector<TItemInfo> items = ListNotebookItems(trees);
    std::unordered_map<std::int32_t, const TItemInfo*> by_note;
    for (const TItemInfo& item : items) by_note.emplace(item.text_id, &item);
    for (const TItemLinkRow& link : ListNotebookLinks(texts, items)) {
      if (!link.broken) continue;
      out.push_back("item link from \"" + ItemPathText(*by_note.at(link.from)) + "\" (note " +
                    std::to_string(link.from) + ") to note " + std::to_string(link.to) +
                    ", which no item has any more");
    }
  } catch (const std::exception&) {
  }
  return out;
}

int Check(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  const std::string notebook = NotebookArg(args, "check", {}, parsed);
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
  // A change cut off by a crash is undone by the next writable open; until
  // then the tables are half written, and checking them would only mislead.
  bool hot = false, foreign = false;
  const std::string journal = TPageFileManager::DescribeJournal(notebook, &hot, &foreign);
  if (hot) {
    WriteOutput("-", journal + " Open the notebook for writing to undo it, then check again.\n");
    return kExitFailure;
  }
  // A journal beside the notebook that is not its own is worth a failed
  // check: the user learns of it before the next writable open sets it aside.
  if (!journal.empty()) {
    if (foreign)
      problems.push_back(journal + " Open the notebook for writing to set it aside.");
    else
      std::cerr << journal << "\n";
  }
  {
    TVizaDatabase db;
    PointAt(db, notebook);
    // Read-only from the start: a check never writes, not even an index it
    // had to rebuild in memory.
    db.SetReadOnly(true);
    try {
      db.SetConnected(true);
    } catch (const std::exception& e) {
      throw Exception("notebook \"" + FullNotebookPath(notebook) +
                      "\" cannot be opened: " + e.what());
    }
    TVizaTable table;
    table.SetDatabaseFileName(notebook);
    table.SetReadOnly(true);
    std::vector<std::string> names;
    table.GetTableNames(names);
    for (const std::string& name : names) {
      table.SetTableName(name);
      try {
        table.Open();
      } catch (const std::exception& e) {
        problems.push_back(name + ": cannot be opened: " + e.what());
        continue;
      }
      try {
        for (const std::string& problem : aaCheckTable(*table.DataManager()))
          problems.push_back(name + ": " + problem);
      } catch (const std::exception& e) {
        problems.push_back(name + ": " + e.what());
      }
      table.Close();
    }
    warnings = BrokenItemLinks(notebook, names);
  }
  aaShutdownEngine();
  if (foreign) TakeJournalNotices();  // reported above, once
  std::string out;
  for (const std::string& problem : problems) out += problem + "\n";
  // A link to a deleted item harms nothing stored: worth knowing, not a
  // failed check.
  for (const std::string& warning : warnings) out += "warning: " + warning + "\n";
  WriteOutput("-", out);
  return problems.empty() ? kExitOk : kExitFailure;
}

}  // namespace

Command CompactCommand() {
  return {"compact", "rebuild a notebook without its dead space",
          "  compact NOTEBOOK                  rebuild the notebook file without deleted space\n",
          Compact};
}

Command RepairCommand() {
  return {"repair", "repair a notebook: its file, then every table",
          "  repair NOTEBOOK [--delete-broken]\n"
          "                                    rebuild the file, then salvage every table page\n"
          "                                    by page; notes no tree names go under \"Recovered\n"
          "                                    items\"; anything lost or moved is listed and\n"
          "                                    exits 1; --delete-broken drops what cannot be\n"
          "                                    saved whole\n",
          Repair};
}

Command PasswdCommand() {
  return {"passwd", "set, change or remove a notebook's password",
          "  passwd NOTEBOOK                   new password from BPN_NEW_PASSWORD (empty\n"
          "                                    removes it) or asked twice on the terminal;\n"
          "                                    the current one from BPN_PASSWORD\n",
          ChangePassword};
}

Command CheckCommand() {
  return {"check", "check every table of a notebook without changing it",
          "  check NOTEBOOK                    read every record and BLOB, verify indexes and\n"
          "                                    the BLOB map; one line per problem, exit 1 if any;\n"
          "                                    links to deleted items are listed as warnings\n",
          Check};
}

}  // namespace bp::cli
