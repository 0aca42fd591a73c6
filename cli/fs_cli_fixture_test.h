// Test fixture: runs `bpn fs` as a separate process, the way scripts use it,
// in a temporary folder for notebooks and local files.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "testing/process_runner.h"
#include "testing/temp_dir.h"

namespace bp::testing_cli {

using Result = testing_process::RunResult;

inline std::string Slurp(const std::string& path) {
  std::vector<std::uint8_t> b;
  ReadWholeFile(path, b);
  return std::string(b.begin(), b.end());
}

class BpnFs : public ::testing::Test {
 protected:
  std::string Book() const { return dir_.Path("book.bpn"); }
  std::string Path(const std::string& name) const { return dir_.Path(name); }

  // Runs `bpn fs args...`. env: variables to set (every other BPN_ variable
  // is removed); in: standard input (/dev/null when empty); out: standard
  // output (captured when empty). The child has no controlling terminal, so
  // it never prompts.
  Result Run(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {}, const std::string& in = "",
             const std::string& out = "") {
    testing_process::RunOptions options;
    options.env = env;
    options.clear_prefixes = {"BPN_"};
    if (!in.empty()) options.stdin_path = in;
    options.stdout_path = out;
    std::vector<std::string> words{"fs"};
    words.insert(words.end(), args.begin(), args.end());
    return testing_process::RunProcess(BPN_EXE, words, options);
  }

  void Ok(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
          const std::string& in = "") {
    const Result r = Run(args, env, in);
    ASSERT_EQ(r.code, 0) << args[0] << ": " << r.err;
  }

  std::string Local(const std::string& name, const std::string& text) {
    const std::string p = dir_.Path(name);
    EXPECT_TRUE(WriteWholeFile(p, std::vector<std::uint8_t>(text.begin(), text.end())));
    return p;
  }

  TempDir dir_;
};

}  // namespace bp::testing_cli
