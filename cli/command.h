// The `bpn` command table. Each group of commands lives in its own file and
// hands main its entry through a function named in AllCommands() (main.cpp):
// an explicit call, so no command can drop out of the program unnoticed
// when its file moves into a library.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bp::cli {

// Runs a command; args are the words after the command name. Returns the
// process exit code (cli_io.h). Failures are thrown as bp::Exception and
// misuses as UsageError; main prints either as "bpn: <message>".
using CommandFn = std::function<int(const std::vector<std::string>& args)>;

struct Command {
  std::string name;     // first word, e.g. "fs"
  std::string summary;  // one line for `bpn --help`
  std::string usage;    // usage lines "  name [sub] ARGS   what it does", one per line
  CommandFn run;
};

// One per command file.
Command BodyCommand();
Command CheckCommand();
Command CompactCommand();
Command CompressCommand();
Command DecompressCommand();
Command FsCommand();
Command NotebookCommand();
Command PasswdCommand();
Command RepairCommand();
Command SearchCommand();
Command TableCommand();
Command TreeStreamCommand();

// Every command of the program, in the order of `bpn --help`.
const std::vector<Command>& AllCommands();

// Prints "bpn: <message>" to stderr and returns the exit code for failures.
int Fail(const std::string& message);

}  // namespace bp::cli
