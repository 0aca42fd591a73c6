// Test fixture: runs the real bpn binary as a separate process, the way
// scripts use it, in a temporary folder with a notebook in it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "testing/temp_dir.h"

namespace bp::testing_cli {

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string Slurp(const std::string& path) {
  std::vector<std::uint8_t> b;
  ReadWholeFile(path, b);
  return std::string(b.begin(), b.end());
}

class BpnFs : public ::testing::Test {
 protected:
  std::string Book() const { return dir_.Path("book.bpn"); }
  std::string Path(const std::string& name) const { return dir_.Path(name); }

  // Runs `bpn fs args...`. env: variables to set (BPN_PASSWORD and
  // BPN_NEW_PASSWORD are removed otherwise); in: standard input (/dev/null
  // when empty); out: standard output (captured when empty). The child has
  // no controlling terminal, so it never prompts.
  Result Run(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {}, const std::string& in = "",
             const std::string& out = "") {
    const std::string out_file = dir_.Path(".stdout"), err_file = dir_.Path(".stderr");
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      unsetenv("BPN_PASSWORD");
      unsetenv("BPN_NEW_PASSWORD");
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      int i = open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
      int o =
          open(out.empty() ? out_file.c_str() : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(i, 0);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> argv{const_cast<char*>(BPN_EXE), const_cast<char*>("fs")};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(BPN_EXE, argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out.empty() ? Slurp(out_file) : "",
            Slurp(err_file)};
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
