// `bpn search`: the notebook's full-text index from the command line, one
// ranked result per line (or one JSON object per line), exit 1 when nothing
// matched, as grep does.
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_io.h"
#include "cli/command.h"
#include "cli/fs_notebook.h"
#include "cli/password_prompt.h"
#include "engine/database.h"
#include "engine/database_location.h"
#include "engine/viza_dataset.h"
#include "notes/notebook.h"
#include "notes/schema.h"
#include "notes/search_index.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace bp::cli {
namespace {

using json = nlohmann::json;

constexpr const char* kUsage =
    "  search NOTEBOOK QUERY [--json] [--limit N] [--tree TITLE] [--titles]\n"
    "                                    items whose title or note hold every word of\n"
    "                                    QUERY, best first: \"exact phrase\", prefix*,\n"
    "                                    -left-out, a OR b; --limit 50 by default, 0 for\n"
    "                                    all; exit 1 when nothing matched\n"
    "  Passwords: BPN_PASSWORD, or asked on the terminal.\n";

// Used only when --limit is absent. An explicit 0 is passed on unchanged and means all results,
// not this default.
constexpr std::size_t kDefaultLimit = 50;
constexpr const char* kSeparator = " \u203a ";  // ›

// Gives the notebook its password and keeps any message instead of showing it. After a failed
// open, Run reads message() to choose between the read-only search and the wrong-password error,
// so a message must not be dropped here.
class SearchPrompts : public TNotebookPrompts {
 public:
  std::optional<std::string> AskPassword(const std::string&, const std::string&,
                                         const std::string&) override {
    ++asked_;
    // The first request always goes through. With BPN_PASSWORD set a second one gives up, since
    // the variable would only yield the same value again. On a terminal requests 1, 2 and 3 are
    // asked and the fourth gives up.
    if (asked_ > 1 && (std::getenv("BPN_PASSWORD") || asked_ > 3 || !TerminalAttached()))
      return std::nullopt;
    return ObtainPassword("BPN_PASSWORD", "Password: ", false);
  }
  void ShowMessage(const std::string& text) override { message_ = text; }
  const std::string& message() const { return message_; }
  int asked() const { return asked_; }

 private:
  int asked_ = 0;
  std::string message_;
};

// The excerpt with its matches marked for the reader: bold on a terminal,
// nothing elsewhere (scripts get the plain text).
std::string Marked(const std::string& excerpt, bool terminal) {
  std::string out;
  // The two marks are single characters inside the excerpt, so both are dropped even when no
  // escape codes take their place. Otherwise they would reach the reader as stray characters.
  for (char c : excerpt) {
    if (c == kMatchOpen) {
      if (terminal) out += "\x1b[1m";
    } else if (c == kMatchClose) {
      if (terminal) out += "\x1b[0m";
    } else {
      out += c;
    }
  }
  return out;
}

std::size_t LimitArg(const std::string& text) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: "10x" parses as 10 without an error but stops before the x, while an
  // empty text, "-1" or a number too large for size_t sets ec.
  if (ec != std::errc() || end != text.data() + text.size())
    throw UsageError("search: --limit wants a whole number, 0 for all");
  return value;
}

int Print(const TSearchAnswer& answer, bool as_json) {
  // The warning goes to stderr so that stdout holds nothing but results. It does not change the
  // exit code, which depends only on whether there are hits.
  if (!answer.complete)
    std::cerr << "bpn: the search index is still being built; some notes may be missing\n";
  const bool terminal = ::isatty(STDOUT_FILENO) != 0;
  std::string out;
  for (const TSearchHit& hit : answer.hits) {
    if (as_json) {
      json line = {{"tree", hit.tree},       {"tree_id", hit.tree_id},
                   {"path", hit.path},       {"title", hit.title},
                   {"text_id", hit.text_id}, {"excerpt", Marked(hit.excerpt, false)}};
      // Titles and excerpts may hold bytes that are not valid UTF-8, for which dump would throw by
      // default; replace puts U+FFFD there instead. The indent of -1 keeps each object on one
      // line.
      out += line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    } else {
      // Tree "Home", path {"Kitchen"} and title "Recipes" give "Home › Kitchen › Recipes"; an item
      // with an empty path gives just tree and title. The tab then separates the place from the
      // excerpt.
      std::string place = hit.tree;
      for (const std::string& title : hit.path) place += kSeparator + title;
      place += kSeparator + hit.title;
      out += place + "\t" + Marked(hit.excerpt, terminal) + "\n";
    }
  }
  WriteOutput("-", out);
  return answer.hits.empty() ? kExitFailure : kExitOk;
}

// The ID of the tree titled `title`, or a usage error naming it.
std::int32_t TreeId(TVizaTable& trees, const std::string& title) {
  // A filter left on could hide the wanted tree. The filter is not put back and the cursor stays
  // on the match, so callers must not count on either afterwards. With equal titles the first one
  // in table order wins.
  trees.SetFiltered(false);
  for (trees.First(); !trees.Eof(); trees.Next())
    if (CodePageToUtf8(trees.FieldByName(std::string(schema::kTreeFieldTITLE)).AsString()) == title)
      return static_cast<std::int32_t>(
          trees.FieldByName(std::string(schema::kTreeFieldID)).AsInteger());
  throw UsageError("search: the notebook has no tree titled \"" + title + "\"");
}

// A notebook another program holds is searched as its index stands.
TSearchAnswer SearchReadOnly(const std::string& path, const std::string& query,
                             std::optional<std::string> tree, TSearchScope scope,
                             std::size_t limit) {
  // The tables below find this object by its database name, so the names must agree. It is
  // declared before the tables and the index, and so outlives them on every way out, exceptions
  // included.
  TVizaDatabase db;
  db.SetDatabaseName("BPNSEARCH");
  db.SetDatabaseFileName(path);
  db.SetReadOnly(true);
  if (db.Encrypted()) db.SetPassword(ObtainPassword("BPN_PASSWORD", "Password: ", false));
  try {
    db.SetConnected(true);
  } catch (const std::exception& e) {
    throw Exception(ExplainFailure(path, e));
  }
  TVizaTable trees, texts;
  for (TVizaTable* t : {&trees, &texts}) {
    t->SetDatabaseName("BPNSEARCH");
    t->SetMinimalRecordCache(true);
    t->SetReadOnly(true);
  }
  trees.SetTableName(std::string(schema::kTreeTable));
  texts.SetTableName(std::string(schema::kTextTable));
  trees.Open();
  texts.Open();
  if (tree) scope.tree_id = TreeId(trees, *tree);
  TSearchIndex index(trees, texts);
  TSearchAnswer answer;
  // If there is no store or the index does not open, this empty answer is returned as it is: Print
  // then warns on stderr and returns kExitFailure.
  answer.complete = false;  // no index at all
  if (TAbstractPlainFileSystem* store = db.Location() ? db.Location()->OpenedStore() : nullptr) {
    index.Open(*store, true);
    if (index.IsOpen()) answer = index.Search(query, scope, limit);
    index.Close();
  }
  return answer;
}

int Run(const std::vector<std::string>& args) {
  const ParsedArgs parsed = ParseArgs(args, {"--limit", "--tree"}, {"--json", "--titles"});
  NeedPositional(parsed, 2, 2, "search");
  const std::string path = FullNotebookPath(parsed.positional[0]);
  const std::string& query = parsed.positional[1];
  // A bad --limit is reported before the notebook is touched; an unknown --tree or a faulty query
  // shows only once the notebook is open.
  const std::size_t limit =
      parsed.Has("--limit") ? LimitArg(parsed.options.at("--limit")) : kDefaultLimit;
  std::optional<std::string> tree;
  if (parsed.Has("--tree")) tree = parsed.options.at("--tree");
  TSearchScope scope;
  scope.titles_only = parsed.Has("--titles");
  if (!FileExists(path)) throw Exception("notebook \"" + path + "\" does not exist");

  TSearchAnswer answer;
  SearchPrompts prompts;
  TNotebook notebook;
  bool opened = false;
  try {
    opened = notebook.OpenNotebook(path, prompts);
  } catch (const std::exception& e) {
    throw Exception(ExplainFailure(path, e));
  }
  // OpenNotebook returning false has two meanings here, told apart by the prompts: a recorded
  // message leads to the read-only search, silence means that no password was accepted.
  if (opened) {
    TSearchIndex& index = notebook.Search();
    // The index is built now when it is missing or out of date: whoever
    // asks on the command line waits for a whole answer.
    while (!index.Complete() && !index.RebuildStep(std::chrono::milliseconds(500)).finished) {
    }
    if (tree) scope.tree_id = TreeId(notebook.TreeTable(), *tree);
    answer = index.Search(query, scope, limit);
    notebook.CloseWithoutSaving();
  } else if (!prompts.message().empty()) {
    // Held by the program: its index is read as it stands.
    answer = SearchReadOnly(path, query, tree, scope, limit);
  } else {
    throw Exception("cannot open \"" + path + "\": wrong password");
  }
  // Query errors come back in the answer rather than as exceptions. Both ways of searching meet
  // here, so the check covers both, and it precedes Print so that a faulty query is not taken for
  // one without matches.
  if (!answer.error.empty()) throw UsageError("search: " + answer.error);
  return Print(answer, parsed.Has("--json"));
}

}  // namespace

Command SearchCommand() {
  return {"search", "find items by the words of their titles and notes", kUsage, Run};
}

}  // namespace bp::cli
