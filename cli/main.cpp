#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>

#include "cli/command.h"
#include "platform/errors.h"
#include "platform/version.h"

namespace bp::cli {

std::vector<Command>& Commands() {
  static std::vector<Command> commands;
  return commands;
}

int Fail(const std::string& message) {
  std::cerr << "bpn: " << message << "\n";
  return 1;
}

namespace {

void PrintHelp() {
  std::cout << "Usage: bpn COMMAND [ARGS...]\n"
               "Reads and writes "
            << kProductName
            << " notebooks (.bpn) from the command line.\n\n"
               "Options:\n"
               "  --help       show this help\n"
               "  --version    show the version\n";
  auto commands = Commands();
  std::sort(commands.begin(), commands.end(),
            [](const Command& a, const Command& b) { return a.name < b.name; });
  if (!commands.empty()) std::cout << "\nCommands:\n";
  for (const auto& c : commands) {
    std::cout << "  " << c.name << std::string(c.name.size() < 12 ? 12 - c.name.size() : 1, ' ')
              << c.summary << "\n";
    // Usage lines come from each command's file; show them uniformly indented.
    std::istringstream lines(c.usage);
    for (std::string line; std::getline(lines, line);) {
      line.erase(0, line.find_first_not_of(' '));
      if (line.rfind("bpn ", 0) == 0) line.erase(0, 4);
      if (!line.empty()) std::cout << "      " << line << "\n";
    }
  }
}

}  // namespace
}  // namespace bp::cli

int main(int argc, char** argv) {
  using namespace bp::cli;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    PrintHelp();
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintHelp();
    return 0;
  }
  if (args[0] == "--version") {
    std::cout << "bpn (" << bp::kProductName << ") " << bp::kProductVersion << "\n";
    return 0;
  }
  for (const auto& c : Commands()) {
    if (c.name != args[0]) continue;
    try {
      return c.run(std::vector<std::string>(args.begin() + 1, args.end()));
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  }
  return Fail("unknown command \"" + args[0] + "\"; see 'bpn --help'");
}
