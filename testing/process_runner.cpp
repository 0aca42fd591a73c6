/*
 * Runs a child with its output going to unlinked temporary files, not pipes, so the parent can
 * wait first and read afterwards without a full pipe stalling the child. Between fork and execv
 * the child starts its session, adjusts its environment and redirects descriptors 0 to 2. The
 * parent collects the exit code, then reads the captures back.
 */
#include "testing/process_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace bp::testing_process {
namespace {

// An unlinked temporary file; its descriptor is the only way to it.
int AnonymousFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/bp_run_XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

std::string ReadBack(int fd) {
  std::string text;
  if (fd < 0) return text;
  char buffer[1 << 14];
  for (off_t at = 0;;) {
    // The child's writes moved the file offset it shares with this descriptor, so reading goes by
    // explicit position from 0.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  ::close(fd);
  return text;
}

}  // namespace

RunResult RunProcess(const std::string& exe, const std::vector<std::string>& args,
                     const RunOptions& options) {
  const int out = options.stdout_path.empty() ? AnonymousFile() : -1;
  const int err = AnonymousFile();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    // Names are gathered first because unsetenv alters environ, which the loop is walking.
    std::vector<std::string> doomed;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      for (const auto& prefix : options.clear_prefixes)
        if (name.rfind(prefix, 0) == 0) doomed.push_back(name);
    }
    for (const auto& name : doomed) ::unsetenv(name.c_str());
    // Set after the clearing, so a variable given here survives even if its name matches a cleared
    // prefix.
    for (const auto& [k, v] : options.env) ::setenv(k.c_str(), v.c_str(), 1);
    const int in = ::open(options.stdin_path.c_str(), O_RDONLY);
    const int to = options.stdout_path.empty()
                       ? out
                       : ::open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed redirection exits with 126, a failed execv with 127; the caller sees either as an
    // ordinary exit code.
    if (in < 0 || to < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(to, 1);
    ::dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  RunResult r;
  int status = 0;
  pid_t waited = -1;
  if (pid > 0) {
    do {
      waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
  }
  if (waited == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  // With stdout_path set, out is -1 and this yields an empty string.
  r.out = ReadBack(out);
  r.err = ReadBack(err);
  return r;
}

}  // namespace bp::testing_process
