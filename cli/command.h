// The `bpn` command table. Each group of commands lives in its own file and
// registers itself with a static BPN_COMMAND, so adding a command never
// touches main.cpp.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bp::cli {

// Runs a command; args are the words after the command name. Returns the
// process exit code. Errors are written to stderr as one line by the handler
// (or thrown as bp::Exception, which main prints as "bpn: <message>").
using CommandFn = std::function<int(const std::vector<std::string>& args)>;

struct Command {
  std::string name;     // first word, e.g. "fs"
  std::string summary;  // one line for `bpn --help`
  std::string usage;    // usage lines, shown on misuse and in help
  CommandFn run;
};

std::vector<Command>& Commands();

// Adds a command to the table; returns a dummy so it can run at static init.
inline int RegisterCommand(Command c) {
  Commands().push_back(std::move(c));
  return 0;
}
inline int RegisterCommand(std::string name, std::string summary, std::string usage,
                           CommandFn run) {
  return RegisterCommand(
      Command{std::move(name), std::move(summary), std::move(usage), std::move(run)});
}

// Prints "bpn: <message>" to stderr and returns the exit code for errors.
int Fail(const std::string& message);

}  // namespace bp::cli

#define BPN_CONCAT_INNER(a, b) a##b
#define BPN_CONCAT(a, b) BPN_CONCAT_INNER(a, b)
// Either BPN_COMMAND({"name", "summary", "usage", fn}) or BPN_COMMAND("name", ...).
#define BPN_COMMAND(...)                                                 \
  [[maybe_unused]] static const int BPN_CONCAT(bpn_command_, __LINE__) = \
      ::bp::cli::RegisterCommand(__VA_ARGS__)
