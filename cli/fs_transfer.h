// `bpn fs put` and `bpn fs get` with any number of files and whole folders.
// The notebook is opened once per command (opening a protected notebook is
// slow on purpose), and a command that fails changes nothing: everything is
// first written under temporary names and only put in place once every file
// has been copied, and folders made on the way are taken away again.
#pragma once

#include <string>
#include <vector>

namespace bp::cli {

struct TransferOptions {
  bool recursive = false;   // -r: folders with everything in them
  double wait_seconds = 0;  // --wait: for a notebook another program writes
};

// args: NOTEBOOK DEST [LOCAL...]; standard input without LOCAL.
int PutFiles(const std::vector<std::string>& args, const TransferOptions& options);
// args: NOTEBOOK PATH [PATH...] [LOCAL]; standard output for one PATH alone.
int GetFiles(const std::vector<std::string>& args, const TransferOptions& options);

}  // namespace bp::cli
