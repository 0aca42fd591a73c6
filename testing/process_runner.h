// Runs a program as a child process the way a script would, for tests of
// command-line tools: arguments without a shell, standard input from a file,
// standard output and error captured.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace bp::testing_process {

struct RunResult {
  int code = -1;  // exit code; -1 when the child did not exit normally
  std::string out;
  std::string err;
};

struct RunOptions {
  // Variables set in the child. Every variable whose name starts with one of
  // `clear_prefixes` is removed first, so the caller's environment cannot
  // leak into the test.
  std::map<std::string, std::string> env;
  std::vector<std::string> clear_prefixes;
  std::string stdin_path = "/dev/null";
  // Where standard output goes; empty: captured into RunResult::out.
  std::string stdout_path;
};

// Runs exe with args in a new session (no controlling terminal, so nothing
// prompts) and waits for it.
RunResult RunProcess(const std::string& exe, const std::vector<std::string>& args,
                     const RunOptions& options = {});

}  // namespace bp::testing_process
