#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>

#include "cli/cli_io.h"
#include "cli/command.h"
#include "container/journal_notices.h"
#include "cli/plain_reason.h"
#include "platform/errors.h"
#include "platform/version.h"

namespace bp::cli {

const std::vector<Command>& AllCommands() {
  static const std::vector<Command> commands = [] {
    std::vector<Command> all = {BodyCommand(),     CheckCommand(),      CompactCommand(),
                                CompressCommand(), DecompressCommand(), FsCommand(),
                                NotebookCommand(), PasswdCommand(),     RepairCommand(),
                                TableCommand(),    TreeStreamCommand()};
    std::sort(all.begin(), all.end(),
              [](const Command& a, const Command& b) { return a.name < b.name; });
    return all;
  }();
  return commands;
}

int Fail(const std::string& message) {
  std::cerr << "bpn: " << message << "\n";
  return kExitFailure;
}

namespace {

// The usage lines of a command without their common indentation and the
// "bpn ". A description that continues on the next lines keeps its deeper
// indentation, so it stays apart from the usage lines (the manual page and
// the shell completion read them from this help text).
std::vector<std::string> UsageLines(const Command& c) {
  std::vector<std::string> out;
  std::istringstream lines(c.usage);
  std::size_t common = std::string::npos;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    common = std::min(common, indent);
    out.push_back(line);
  }
  for (auto& line : out) {
    line.erase(0, common);
    if (line.rfind("bpn ", 0) == 0) line.erase(0, 4);
  }
  return out;
}

void PrintHelp() {
  std::cout << "Usage: bpn COMMAND [ARGS...]\n"
               "Reads and writes "
            << kProductName
            << " notebooks (.bpn) from the command line.\n\n"
               "Options:\n"
               "  --help       show this help (bpn COMMAND --help: that command's)\n"
               "  --version    show the version\n"
               "  --           ends the options: later words starting with - are names\n";
  std::cout << "\nCommands:\n";
  for (const auto& c : AllCommands()) {
    std::cout << "  " << c.name << std::string(c.name.size() < 12 ? 12 - c.name.size() : 1, ' ')
              << c.summary << "\n";
    for (const auto& line : UsageLines(c)) std::cout << "      " << line << "\n";
  }
}

// `bpn CMD --help` shows the command; `bpn CMD SUB --help` the lines of
// that subcommand when the usage has any, else the whole command.
void PrintCommandHelp(const Command& c, const std::vector<std::string>& args) {
  std::vector<std::string> lines = UsageLines(c);
  if (!args.empty() && args[0] != "--help" && args[0] != "-h") {
    const std::string prefix = c.name + " " + args[0] + " ";
    std::vector<std::string> sub;
    bool matched = false;  // an indented line continues the line above it
    for (const auto& line : lines) {
      if (line.rfind(' ', 0) != 0)
        matched = line.rfind(prefix, 0) == 0 || line == c.name + " " + args[0];
      if (matched) sub.push_back(line);
    }
    if (!sub.empty()) lines = sub;
  }
  std::cout << "bpn " << c.name << ": " << c.summary << "\n\nUsage:\n";
  for (const auto& line : lines) {
    const bool usage = line.rfind(c.name, 0) == 0;
    const bool continued = line.rfind(' ', 0) == 0;  // stays under the text it continues
    std::cout << (usage ? "  bpn " : continued ? "      " : "  ") << line << "\n";
  }
}

bool AsksForHelp(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--") return false;  // from here on, words are names
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

}  // namespace
}  // namespace bp::cli

int main(int argc, char** argv) {
  using namespace bp::cli;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    PrintHelp();
    return kExitUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintHelp();
    return kExitOk;
  }
  if (args[0] == "--version") {
    std::cout << "bpn (" << bp::kProductName << ") " << bp::kProductVersion << "\n";
    return kExitOk;
  }
  for (const auto& c : AllCommands()) {
    if (c.name != args[0]) continue;
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (AsksForHelp(rest)) {
      PrintCommandHelp(c, rest);
      return std::cout.flush() ? kExitOk : kExitFailure;
    }
    int code = kExitFailure;
    try {
      code = c.run(rest);
    } catch (const UsageError& e) {
      Fail(e.what());
      code = kExitUsage;
    } catch (const std::exception& e) {
      const std::string notebook = NotebookOfCommand(c.name, rest);
      if (!notebook.empty() && NeedsPlainWords(notebook, e.what()))
        code = Fail(PlainReason(notebook, e.what(), c.name != "repair"));
      else
        code = Fail(e.what());
    }
    // A journal set aside while the notebook was opened: the user must know
    // why the notebook may lack the last change they remember.
    for (const std::string& notice : bp::TakeJournalNotices()) std::cerr << notice << "\n";
    return code;
  }
  Fail("unknown command \"" + args[0] + "\"; see 'bpn --help'");
  return kExitUsage;
}
