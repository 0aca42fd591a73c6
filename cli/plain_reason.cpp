/*
 * Turns the error text of a failed command into one line about the notebook. NotebookOfCommand
 * finds the path among the arguments, NeedsPlainWords decides whether the text should be replaced,
 * and PlainReason probes the notebook and words what it finds. The probe's finding mostly comes
 * before the error text, which is used when the probe sees no fault or cannot explain the failure.
 */
#include "cli/plain_reason.h"

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <system_error>

#include "container/notebook_probe.h"

namespace bp::cli {
namespace {

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Works on the text of the path alone once it is absolute, so it also serves for a notebook that
// does not exist; if no absolute path can be made, the path is shown as given.
std::string Full(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  return ec ? path : full.lexically_normal().string();
}

// Only the text is lowered, so word must be given in lower case or it never matches.
bool Mentions(const std::string& text, const char* word) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(word) != std::string::npos;
}

}  // namespace

bool NeedsPlainWords(const std::string& notebook, const std::string& text) {
  // Matches only at the start of the first line, as in "Error in TVizaDataManager.Open - cannot
  // read"; a class name later in a sentence does not count.
  static const std::regex engine(R"(^(Error in )?T[A-Za-z0-9_]+\.[A-Za-z0-9_]+ - )");
  const std::string first = text.substr(0, text.find('\n'));
  if (std::regex_search(first, engine)) return true;
  if (Mentions(first, "corrupted header") || Mentions(first, "corrupted database")) return true;
  std::error_code ec;
  return (Mentions(first, "does not exist") || Mentions(first, "no such notebook")) &&
         std::filesystem::is_directory(notebook, ec);
}

std::string NotebookOfCommand(const std::string& command, const std::vector<std::string>& args) {
  static const char* const kOnNotebooks[] = {"check",    "compact", "repair", "passwd",
                                             "notebook", "table",   "fs"};
  bool onNotebook = false;
  for (const char* name : kOnNotebooks) onNotebook = onNotebook || command == name;
  if (!onNotebook) return {};
  const bool hasSubcommand = command == "fs" || command == "notebook" || command == "table";
  // Counts the words to pass over before the notebook. For fs with "ls -x a.bpn /", "ls" brings it
  // from 1 to 0, "-x" is skipped as an option, and "a.bpn" is returned.
  std::size_t wanted = hasSubcommand ? 1 : 0;
  for (const std::string& arg : args) {
    if (!arg.empty() && arg[0] == '-') continue;
    if (wanted == 0) return arg;
    --wanted;
  }
  return {};
}

std::string PlainReason(const std::string& notebook, const std::string& text, bool advise_repair) {
  if (notebook.empty()) return WithoutClassNames(text);
  const std::string name = Quote(Full(notebook));
  std::error_code ec;
  // Kept apart from password because an unset variable and an empty one both probe with "", yet
  // only a variable that is set can be called wrong below.
  const char* given = std::getenv("BPN_PASSWORD");
  const std::string password = given ? given : "";
  switch (ProbeNotebook(notebook, &password)) {
    case TNotebookFault::kMissing: {
      // A command that makes the notebook fails for reasons of its own.
      const bool aboutTheFile = Mentions(text, "corrupted") || Mentions(text, "does not exist") ||
                                Mentions(text, "cannot open");
      return aboutTheFile ? "notebook " + name + " does not exist" : WithoutClassNames(text);
    }
    case TNotebookFault::kFolder:
      return name + " is a folder, not a notebook";
    case TNotebookFault::kNotAFile:
      return name + " is not a Branchpad notebook";
    case TNotebookFault::kHeld:
      return "notebook " + name + " is in use by another program; close it there and try again";
    case TNotebookFault::kWrongPassword:
      // Without a password given, the command has already said how to give one.
      return given ? "wrong password for notebook " + name : WithoutClassNames(text);
    case TNotebookFault::kNotANotebook:
      // With ec a failed size check does not throw; it counts as not empty and the general message
      // below is used.
      if (std::filesystem::is_empty(notebook, ec))
        return name + " is empty, not a Branchpad notebook";
      return name + " is not a Branchpad notebook, or it is damaged" +
             (advise_repair ? " ('bpn repair' saves what can be saved)" : " beyond repair");
    case TNotebookFault::kReadOnly:
      // Whatever the engine said, it could not write: that is the reason.
      return "notebook " + name + " is read-only";
    case TNotebookFault::kUnreadable:
      return "notebook " + name + " cannot be read: permission denied";
    case TNotebookFault::kNone:
      break;
  }
  // Has to look at the original text: WithoutClassNames takes off the method name that tells a
  // table's password from the notebook's.
  if (Mentions(text, "opentable - invalid password"))
    return "wrong password for a protected table (BPN_TABLE_PASSWORD gives it)";
  if (Mentions(text, "no space") || Mentions(text, "disk full"))
    return "the disk is full: " + WithoutClassNames(text);
  return WithoutClassNames(text);
}

}  // namespace bp::cli
