// Runs one side of a benchmark in a child process of its own, so that the
// peak resident memory wait4 reports is that side's alone and not the other
// side's or the parent's.
//
// Result is a plain struct (it travels through a pipe as bytes) with the
// members `bool ok`, `char error[N]` and `long peak_kb`. The child calls
// work(result), sets ok when it returns and copies an exception's text into
// error otherwise; the parent fills in peak_kb.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <type_traits>

namespace bench {

template <typename Result, typename Work>
Result RunInChild(const char* name, Work&& work) {
  static_assert(std::is_trivially_copyable_v<Result>);
  Result result{};
  int fds[2];
  if (::pipe(fds) != 0) {
    std::snprintf(result.error, sizeof result.error, "pipe failed");
    return result;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Result r{};
    try {
      work(r);
      r.ok = true;
    } catch (const std::exception& e) {
      std::snprintf(r.error, sizeof r.error, "%s", e.what());
    }
    const bool sent = ::write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    std::snprintf(result.error, sizeof result.error, "fork failed");
    return result;
  }
  const bool got = ::read(fds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  if (!got) {
    result = Result{};
    std::snprintf(result.error, sizeof result.error, "the %s side died (status %d)", name, status);
  }
  result.peak_kb = usage.ru_maxrss;
  return result;
}

}  // namespace bench
