// `bpn notebook`: makes a new notebook the way the program's New does, shows
// a notebook's trees, items and notes as an outline or as JSON, and exports
// the whole notebook into a folder of HTML, Markdown or text files.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/cli_io.h"
#include "cli/command.h"
#include "cli/fs_notebook.h"
#include "cli/password_prompt.h"
#include "engine/database.h"
#include "engine/viza_dataset.h"
#include "import/import_source.h"
#include "import/import_stage.h"
#include "import/import_writer.h"
#include "notes/body_loader.h"
#include "notes/byte_stream.h"
#include "notes/item_links.h"
#include "notes/notebook.h"
#include "notes/notebook_export.h"
#include "notes/notebook_rows.h"
#include "notes/schema.h"
#include "notes/tree_stream.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/names.h"

namespace bp::cli {
namespace {

using json = nlohmann::json;

constexpr const char* kUsage =
    "  notebook new FILE           make a notebook with the tree \"Default\" and its first item\n"
    "  notebook show FILE [--json]  trees and items: title, icon, colour, first line of the "
    "note\n"
    "  notebook links FILE [--broken]  every link from one item to another: from, to, ok or\n"
    "                                    broken (its item was deleted); --broken: those only\n"
    "  notebook export FILE --format html|md|txt OUTDIR  a folder per tree, a file per item, an "
    "index\n"
    "  notebook import FILE SOURCE [--into TREE-TITLE]\n"
    "                                    a CherryTree document (.ctb, .ctd), a Markdown or\n"
    "                                    text file or a folder as a new tree (or as an item\n"
    "                                    at the end of TREE-TITLE); prints a report\n"
    "  Passwords: BPN_PASSWORD, or asked on the terminal.\n";

// The messages of creating and opening become the command's failure.
class CliPrompts : public TNotebookPrompts {
 public:
  // Returning nullopt gives up, and only then is wrong_password_ set; a single wrong try does not
  // set it. With BPN_PASSWORD set, call 1 returns its value and call 2 gives up. At a terminal
  // without it, calls 1 to 3 ask and call 4 gives up. With neither, call 2 gives up.
  std::optional<std::string> AskPassword(const std::string&, const std::string&,
                                         const std::string&) override {
    ++asked_;
    // A password from the environment is tried once; a person at the
    // terminal gets three attempts.
    if (asked_ > 1 && (std::getenv("BPN_PASSWORD") || asked_ > 3 || !TerminalAttached())) {
      wrong_password_ = true;
      return std::nullopt;
    }
    return ObtainPassword("BPN_PASSWORD", "Password: ", false);
  }
  // Keeps only the latest message, since each call replaces the one before. Carriage returns are
  // dropped so that the CR LF text prints as plain lines when it becomes an Exception; line feeds
  // stay.
  void ShowMessage(const std::string& text) override {
    std::string plain;
    for (char c : text)
      if (c != '\r') plain += c;
    message_ = plain;
  }
  bool wrong_password() const { return wrong_password_; }
  const std::string& message() const { return message_; }

 private:
  // Counts over the life of the object, so creating and opening a notebook with the same prompts
  // share one allowance of attempts.
  int asked_ = 0;
  bool wrong_password_ = false;
  std::string message_;
};

// Titles are held in a code page, but nlohmann::json expects UTF-8 and its dump() throws on
// invalid sequences, so titles pass through here before they enter the JSON.
std::string Utf8(const std::string& code_page_text) { return CodePageToUtf8(code_page_text); }

// Colours are stored as 0x00BBGGRR; people read #RRGGBB.
std::string ColourText(std::int32_t bgr) {
  // Eight bytes hold '#', six digits and the terminating zero. Red is the lowest byte and is
  // printed first: 0x00FF8000 gives 00, 80, FF and so "#0080FF". The top byte is ignored.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", bgr & 0xFF, (bgr >> 8) & 0xFF,
                (bgr >> 16) & 0xFF);
  return text;
}

// Without a line feed, find returns npos and substr then yields the whole text; an empty text
// stays empty.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

int New(const std::vector<std::string>& args) {
  NeedPositional(ParseArgs(args), 1, 1, "notebook new");
  const std::string path = FullNotebookPath(args[0]);
  CliPrompts prompts;
  // One prompts object serves both steps below, so whichever step returns false, its message is
  // the one that becomes the command's failure.
  TNotebook notebook;
  if (!notebook.CreateNotebook(path, prompts)) throw Exception(prompts.message());
  // The first opening makes the first tree and item, as in the program.
  if (!notebook.OpenNotebook(path, prompts)) throw Exception(prompts.message());
  notebook.Close();
  return kExitOk;
}

// Reads a notebook without changing it, so it can be shown while the
// program has it open.
class NotebookReader {
 public:
  // Connects first and opens the two tables afterwards. Any failure throws out of the constructor,
  // so a NotebookReader that exists has both tables open for its other methods.
  explicit NotebookReader(const std::string& path) {
    db_.SetDatabaseName("BPNSHOW");
    db_.SetDatabaseFileName(path);
    if (!db_.DatabaseExists())
      throw Exception("notebook \"" + FullNotebookPath(path) + "\" does not exist");
    // Set before SetConnected, so that the connection is read-only from its start. The password is
    // likewise supplied before connecting, and is asked for only when the file is encrypted.
    db_.SetReadOnly(true);
    if (db_.Encrypted()) db_.SetPassword(ObtainPassword("BPN_PASSWORD", "Password: ", false));
    try {
      db_.SetConnected(true);
    } catch (const std::exception& e) {
      throw Exception(ExplainFailure(path, e));
    }
    // The tables find the connection through the database name, so this must be the same "BPNSHOW"
    // that db_ was given above.
    for (TVizaTable* t : {&trees_, &texts_}) {
      t->SetDatabaseName("BPNSHOW");
      t->SetReadOnly(true);
      t->SetMinimalRecordCache(true);
    }
    trees_.SetTableName(std::string(schema::kTreeTable));
    texts_.SetTableName(std::string(schema::kTextTable));
    trees_.Open();
    texts_.Open();
  }

  TExportSummary Export(TExportFormat format, const std::string& out_dir,
                        const std::string& title) {
    return ExportNotebook(trees_, texts_, format, out_dir, title);
  }

  // Builds a JSON value that owns copies of everything shown, so it stays usable after the reader
  // is gone. Show relies on this: its reader is a temporary.
  json Read() {
    json out = {{"notebook", db_.DatabaseFileName()}, {"trees", json::array()}};
    for (trees_.First(); !trees_.Eof(); trees_.Next()) {
      json tree = {{"id", trees_.FieldByName("ID").AsInteger()},
                   {"title", Utf8(trees_.FieldByName("TITLE").AsString())},
                   {"icon", trees_.FieldByName("IMG").AsInteger()},
                   {"items", json::array()}};
      // A fresh tree for each row, so no nodes carry over from the row before.
      TNodeTree nodes;
      try {
        ByteStream stream(ReadBlobField(trees_, schema::kTreeFieldTREE));
        LoadTreeFromStream(nodes, stream);
      } catch (const Exception&) {
        // The tree is kept, with the items that were loaded before the failure. The "error" key is
        // what Show looks for, both to mark the tree in the outline and to end the command with a
        // failure.
        tree["error"] = std::string("Can not load tree.");
      }
      tree["items"] = Items(nodes.Root());
      out["trees"].push_back(std::move(tree));
    }
    return out;
  }

 private:
  // Children of `parent` as JSON; depth-first without recursion, since trees
  // may be a thousand levels deep.
  json Items(const TTreeNode* parent) {
    json top = json::array();
    struct Frame {
      const TTreeNode* node;
      json* into;
    };
    std::vector<Frame> stack;
    // Children go on the stack last to first, so they come off in their own order. For roots A
    // (with child A1) and B, the stack holds B, A; popping A pushes A1, which is taken before B.
    for (std::size_t i = parent->ChildCount(); i-- > 0;) stack.push_back({parent->Child(i), &top});
    // Arrays are filled in order, so a pointer into one stays valid only
    // until its next push; every child list is complete before the next
    // sibling is added to its parent.
    while (!stack.empty()) {
      Frame f = stack.back();
      stack.pop_back();
      f.into->push_back(Item(*f.node));
      // Refers to the array inside the element just added, not to a copy, so the descendants land
      // in the right place in `top`.
      json& children = f.into->back()["children"];
      for (std::size_t i = f.node->ChildCount(); i-- > 0;)
        stack.push_back({f.node->Child(i), &children});
    }
    return top;
  }

  // Makes one item with an empty "children" array, which Items fills in later. It moves the shared
  // texts_ table to the node's note, so nothing may rely on the position of texts_ across a call.
  json Item(const TTreeNode& node) {
    json item = {{"title", Utf8(node.Data.Title)},        {"icon", node.Data.ImageIndex},
                 {"colour", ColourText(node.Data.Color)}, {"note_id", node.Data.TextID},
                 {"expanded", node.Expanded()},           {"children", json::array()}};
    SelectRow(texts_, node.Data.TextID);
    if (!texts_.IsEmpty()) {
      const TDocument doc = LoadNoteBody(ReadBlobField(texts_, schema::kTextFieldTEXT)).doc;
      item["text"] = doc.PlainText();
      item["links"] = ItemLinkTargets(doc);
    } else {
      // Null tells a missing note from an empty one, which gives an empty string. PrintOutline
      // tests for a string and so prints no text for null.
      item["text"] = nullptr;  // no note row
      item["links"] = json::array();
    }
    return item;
  }

 public:
  // Every item of every tree, and every item link among their notes.
  std::pair<std::vector<TItemInfo>, std::vector<TItemLinkRow>> Links() {
    // The items come first because ListNotebookLinks needs them to tell which link targets still
    // exist.
    std::vector<TItemInfo> items = ListNotebookItems(trees_);
    std::vector<TItemLinkRow> links = ListNotebookLinks(texts_, items);
    return {std::move(items), std::move(links)};
  }

 private:
  // Declared before the tables, so it is destroyed after them; the tables use this connection
  // until their own destructors have run.
  TVizaDatabase db_;
  TVizaTable trees_;
  TVizaTable texts_;
};

// Prints one line for each item, indented two spaces a level. Show passes depth 1, so root items
// stand two spaces in, under their tree's title, and their children four.
void PrintOutline(const json& items, int depth, std::ostream& out) {
  // Iterative for the same reason as above.
  std::vector<std::pair<const json*, int>> stack;
  // The stack holds pointers into `items`, which must therefore stay unchanged while the outline
  // is printed. Reverse iteration makes the items pop in their stored order.
  for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back({&*it, depth});
  while (!stack.empty()) {
    // The pair is copied, not bound by reference, because pop_back destroys the stack's own entry.
    auto [item, level] = stack.back();
    stack.pop_back();
    out << std::string(static_cast<std::size_t>(level) * 2, ' ')
        << (*item)["title"].get<std::string>() << "  [icon " << (*item)["icon"].get<int>() << ", "
        << (*item)["colour"].get<std::string>() << "]";
    if ((*item)["text"].is_string()) {
      const std::string line = FirstLine((*item)["text"].get<std::string>());
      // A note that starts with a blank line shows no text here, even if more follows.
      if (!line.empty()) out << "  " << line;
    }
    out << "\n";
    const json& children = (*item)["children"];
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      stack.push_back({&*it, level + 1});
  }
}

// "Can not load tree." with the titles of the trees it is about.
std::string UnreadableTrees(const std::vector<std::string>& titles) {
  std::string text = "Can not load tree.";
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // The std::string in the middle is needed, as two character pointers cannot be added. Titles A
    // and B give: Can not load tree. "A", "B" and then the closing sentence.
    text += (i == 0 ? " " : ", ") + std::string("\"") + titles[i] + "\"";
  }
  return text + " Only the items read before the damage are included.";
}

int Show(const std::vector<std::string>& args) {
  const ParsedArgs parsed = ParseArgs(args, {}, {"--json"});
  NeedPositional(parsed, 1, 1, "notebook show");
  // The reader is a temporary, so the tables and the database are closed again at the end of this
  // statement, before anything is printed.
  json notebook = NotebookReader(FullNotebookPath(parsed.positional[0])).Read();
  std::ostringstream out;
  if (parsed.Has("--json")) {
    out << notebook.dump(2) << "\n";
  } else {
    for (const json& tree : notebook["trees"]) {
      out << tree["title"].get<std::string>() << "  [icon " << tree["icon"].get<int>() << "]";
      if (tree.contains("error")) out << "  (" << tree["error"].get<std::string>() << ")";
      out << "\n";
      PrintOutline(tree["items"], 1, out);
    }
  }
  WriteOutput("-", out.str());
  // Collected from the "error" keys that Read sets. This comes after the output, so the readable
  // part is already written when the exception below ends the command.
  std::vector<std::string> unreadable;
  for (const json& tree : notebook["trees"]) {
    if (tree.contains("error")) unreadable.push_back(tree["title"].get<std::string>());
  }
  // What could be read is shown; a script must still learn that it is not all.
  if (!unreadable.empty()) throw Exception(UnreadableTrees(unreadable));
  return kExitOk;
}

int Links(const std::vector<std::string>& args) {
  const ParsedArgs parsed = ParseArgs(args, {}, {"--broken"});
  NeedPositional(parsed, 1, 1, "notebook links");
  const auto [items, links] = NotebookReader(FullNotebookPath(parsed.positional[0])).Links();
  // Points into `items`, which must outlive the map and stay unchanged. If two items share a note
  // ID, emplace keeps the first.
  std::unordered_map<std::int32_t, const TItemInfo*> by_note;
  for (const TItemInfo& item : items) by_note.emplace(item.text_id, &item);
  // Gives the path of the item that owns a note. An ID that no item has, such as the target of a
  // broken link, becomes "(deleted)".
  const auto where = [&](std::int32_t id) {
    const auto found = by_note.find(id);
    return found == by_note.end() ? std::string("(deleted)") : ItemPathText(*found->second);
  };
  // One link a line, tab-separated so scripts can cut it: the notes' IDs,
  // whether the target still exists, then where both items are.
  std::string out;
  for (const TItemLinkRow& link : links) {
    // Skips rows only; broken links do not change the exit status, which is kExitOk with or
    // without --broken.
    if (parsed.Has("--broken") && !link.broken) continue;
    out += std::to_string(link.from) + "\t" + std::to_string(link.to) + "\t" +
           (link.broken ? "broken" : "ok") + "\t" + where(link.from) + "\t" + where(link.to) + "\n";
  }
  WriteOutput("-", out);
  return kExitOk;
}

int Export(const std::vector<std::string>& args) {
  const ParsedArgs parsed = ParseArgs(args, {"--format"});
  NeedPositional(parsed, 2, 2, "notebook export");
  // The format has no default. Testing for it here gives a usage error, where options.at() below
  // would throw std::out_of_range.
  if (!parsed.Has("--format")) throw UsageError("notebook export: --format html|md|txt is needed");
  const std::optional<TExportFormat> format = ExportFormatFromName(parsed.options.at("--format"));
  if (!format)
    throw UsageError("notebook export: unknown format \"" + parsed.options.at("--format") +
                     "\" (html, md or txt)");
  const std::string path = FullNotebookPath(parsed.positional[0]);
  // OUTDIR is made absolute and cleaned of "." and ".." parts: from /home, "a/../out" becomes
  // /home/out. The notebook's base name serves as the title of the export.
  const TExportSummary summary = NotebookReader(path).Export(
      *format, std::filesystem::absolute(parsed.positional[1]).lexically_normal().string(),
      BaseName(path));
  WriteOutput("-", std::to_string(summary.trees) + " trees, " + std::to_string(summary.items) +
                       " items: " + summary.index_file + "\n");
  // The export has been written and its summary printed by now; the exception only makes the
  // command fail, as in Show.
  if (!summary.unreadable_trees.empty()) throw Exception(UnreadableTrees(summary.unreadable_trees));
  return kExitOk;
}

// A progress bar on standard error while it is a terminal.
class TerminalProgress {
 public:
  explicit TerminalProgress(const char* stage) : stage_(stage), shown_(isatty(STDERR_FILENO)) {}
  // The bar is redrawn without line feeds, so one is written at the end to keep later messages off
  // its line. If nothing was drawn, nothing is written.
  ~TerminalProgress() {
    if (shown_ && started_) std::fputs("\n", stderr);
  }
  bool operator()(int percent) {
    if (!shown_) return true;
    started_ = true;
    // Expects 0 to 100, which keeps both string lengths below between 0 and 30; 50 gives 15 marks
    // and 15 spaces.
    const int filled = percent * 30 / 100;
    // The carriage return goes back to the start of the line, so each call overwrites the last
    // bar. The fixed field widths keep every redraw the same length.
    std::fprintf(stderr, "\r%-8s [%s%s] %3d%%", stage_, std::string(filled, '#').c_str(),
                 std::string(30 - filled, ' ').c_str(), percent);
    std::fflush(stderr);
    return true;
  }

 private:
  const char* stage_;
  bool shown_;
  bool started_ = false;
};

// Works in two passes: the source is read into a stage, then the stage is written into the opened
// notebook. Both passes get the same report, whose text is printed once the notebook is closed.
int Import(const std::vector<std::string>& args) {
  const ParsedArgs parsed = ParseArgs(args, {"--into"});
  NeedPositional(parsed, 2, 2, "notebook import");
  const std::string path = FullNotebookPath(parsed.positional[0]);
  const std::string source = parsed.positional[1];
  if (!std::filesystem::exists(path))
    throw Exception("notebook \"" + FullNotebookPath(path) + "\" does not exist");

  // The source is read whole before the notebook is opened: a source that
  // cannot be read leaves the notebook file exactly as it was.
  TImportReport report;
  std::unique_ptr<TImportStage> stage;
  {
    // The reader lives only in this block, while the stage goes on to the writing pass. The
    // progress object is destroyed first and ends its line before the next prompt or message.
    std::unique_ptr<TImportReader> reader = OpenImportSource(source);
    TerminalProgress progress("Reading");
    // Passed by reference because a copy would have its own started_ flag, and the destructor of
    // each copy that had drawn would print another line feed.
    stage = TImportStage::Read(*reader, report, std::ref(progress));
  }

  CliPrompts prompts;
  TNotebook notebook;
  if (!notebook.OpenNotebook(path, prompts)) {
    // Set once AskPassword has given up; any other failure to open is told by the stored message.
    if (prompts.wrong_password()) throw Exception("wrong password for \"" + path + "\"");
    throw Exception(prompts.message());
  }
  TImportTarget target;
  if (parsed.Has("--into")) {
    // Tab titles are in the code page, so the argument is converted before comparing. The messages
    // use the argument as it was typed.
    const std::string wanted = Utf8ToCodePage(parsed.options.at("--into"));
    const auto& tabs = notebook.Trees().Tabs();
    int index = -1;
    for (std::size_t i = 0; i < tabs.size(); ++i)
      if (tabs[i].Title == wanted) index = static_cast<int>(i);
    if (index < 0) {
      notebook.Close();
      throw Exception("\"" + path + "\" has no tree titled \"" + parsed.options.at("--into") +
                      "\"");
    }
    // The import goes into the shown tree, so the wanted tab has to be switched to before
    // into_shown_tree is set. Otherwise the item would land in whichever tree was showing.
    if (!notebook.Trees().SwitchTab(index)) {
      notebook.Close();
      throw Exception(kCannotLoadTreeMessage);
    }
    target.into_shown_tree = true;
  }
  TImportResult result;
  {
    TerminalProgress progress("Writing");
    result = WriteImport(notebook.Trees(), *stage, report, target, std::ref(progress));
  }
  // Closed before the report is printed, so the lines about new trees or items appear only after
  // the notebook has been closed.
  notebook.Close();
  std::string out = report.Text();
  // options.at("--into") is evaluated only when into_shown_tree is set, which happens only if the
  // option was given, so it cannot throw here.
  for (const std::string& title : result.titles)
    out += (target.into_shown_tree ? "New item in \"" + parsed.options.at("--into") + "\": "
                                   : std::string("New tree: ")) +
           title + "\n";
  WriteOutput("-", out);
  return kExitOk;
}

int RunNotebook(const std::vector<std::string>& args) {
  if (args.empty())
    throw UsageError("notebook: missing subcommand (new, show, links, export, import)");
  // Drops the subcommand, so that args[0] in New is the file. The check for empty arguments above
  // must come first, because begin() + 1 is not valid on an empty vector.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "new") return New(rest);
  if (args[0] == "show") return Show(rest);
  if (args[0] == "links") return Links(rest);
  if (args[0] == "export") return Export(rest);
  if (args[0] == "import") return Import(rest);
  throw UsageError("notebook: unknown subcommand \"" + args[0] + "\"");
}

}  // namespace

Command NotebookCommand() {
  return {"notebook",
          "make a notebook, show its trees, items and notes, export it or import into it", kUsage,
          RunNotebook};
}

}  // namespace bp::cli
