// `bpn fs put` and `bpn fs get` of one large file, without and with a
// password, against `cat` copying the same file between plain files, all in
// the same run. Each command runs as a child process, timed from start to
// exit; its peak memory is the child's maximum resident set (wait4).
//
// Usage: bench_fs_copy [MEGABYTES] [FOLDER] [BPN] [REPEATS]
//        (defaults: 200, /tmp, the bpn built beside this benchmark, 3)
// Every command runs REPEATS times, in turns, and keeps its best time (and
// its highest peak memory): on a machine shared with other work, a run that
// was made to wait says nothing about the program. The CPU time of the
// children (user and system) is printed as well.
// Prints one "measure:" line per case: time with ratio = cat's time / ours
// (above 1: ours is faster), and peak memory with ratio = cat's / ours (a
// streaming copy stays at a few MB whatever the file's size).
// `bpn fs put` makes the notebook durable before it exits; cat leaves its
// copy in the page cache. So put is also measured against a durable copy:
// dd with conv=fsync, which copies as cat does and syncs the copy before it
// exits. `bpn fs get` does not sync what it writes, so cat is its peer.
// With a password every bpn process opens the notebook, and the open checks
// the password with a key derivation that is slow on purpose. That check is
// timed on its own, as a listing of the same notebook (`bpn fs ls`), and
// put and get with a password are also measured against their peers plus
// that check: what the copy costs beyond the check.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/measure.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;
  double peak_mb = 0;

  void Keep(const Run& run) {
    seconds = seconds == 0 ? run.seconds : std::min(seconds, run.seconds);
    cpu_seconds = cpu_seconds == 0 ? run.cpu_seconds : std::min(cpu_seconds, run.cpu_seconds);
    peak_mb = std::max(peak_mb, run.peak_mb);
  }
};

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_fs_copy: %s\n", what.c_str());
  std::exit(1);
}

// Runs argv with stdin and stdout redirected to files ("" keeps /dev/null),
// `env` added to the environment, and waits for it. A failing child ends
// the benchmark.
Run Spawn(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
          const std::map<std::string, std::string>& env = {}) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    const int fd_in = ::open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
    const int fd_out =
        ::open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd_in < 0 || fd_out < 0) ::_exit(126);
    ::dup2(fd_in, STDIN_FILENO);
    ::dup2(fd_out, STDOUT_FILENO);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  pid_t waited;
  do {
    waited = ::wait4(pid, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.cpu_seconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  r.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KB on Linux
  if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail(argv[0] + " " + (argv.size() > 1 ? argv[1] + " " + argv[2] : "") + " failed");
  return r;
}

void WriteSource(const std::string& path, std::size_t megabytes) {
  std::vector<std::uint8_t> block(1 << 20);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Fail("cannot create " + path);
  for (std::size_t m = 0; m < megabytes; ++m) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(block.data() + i, &x, 8);
    }
    if (std::fwrite(block.data(), 1, block.size(), f) != block.size()) Fail("cannot write source");
  }
  if (std::fclose(f) != 0) Fail("cannot write source");
}

bool SameFiles(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa && fb;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (same) {
    const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    same = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0;
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

// One labelled time line; ratio > 1 means ours took less time.
void MeasureSeconds(const std::string& label, double ours, double peer) {
  bench::PrintMeasure(label, ours, peer, "s", bench::Better::kLess);
}

void Measure(const std::string& what, const Run& ours, const Run& peer,
             const Run* durable = nullptr) {
  MeasureSeconds(what + " (peer: cat between plain files)", ours.seconds, peer.seconds);
  if (durable)
    MeasureSeconds(what + " (peer: durable copy, dd conv=fsync between plain files)", ours.seconds,
                   durable->seconds);
  MeasureSeconds(what + ", CPU time (peer: cat)", ours.cpu_seconds, peer.cpu_seconds);
  bench::PrintMeasure(what + ", peak memory (peer: cat)", ours.peak_mb, peer.peak_mb, "MB",
                      bench::Better::kLess, 1);
}

std::string DefaultBpn(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) self = argv0;
  return (self.parent_path().parent_path() / "cli" / "bpn").string();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  if (megabytes == 0) megabytes = 200;
  const std::string folder = argc > 2 ? argv[2] : "/tmp";
  const std::string bpn = argc > 3 && argv[3][0] != '\0' ? argv[3] : DefaultBpn(argv[0]);
  int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
  if (repeats < 1) repeats = 3;
  if (::access(bpn.c_str(), X_OK) != 0) Fail("no bpn at " + bpn + " (give its path)");

  const std::string stem = folder + "/bench_fs_copy." + std::to_string(::getpid());
  const std::string source = stem + ".src", copy = stem + ".copy", back = stem + ".back";
  WriteSource(source, megabytes);
  std::printf("%zu MB file, best of %d runs, bpn %s\n", megabytes, repeats, bpn.c_str());

  // The source is read once before anything is timed, so every command
  // finds it in the page cache alike.
  Spawn({"/bin/cat", source}, "", "");

  for (const std::string password : {"", "bench password"}) {
    const std::string notebook = stem + ".bpn";
    const std::map<std::string, std::string> env{{"BPN_PASSWORD", password}};
    Run cat, synced, put, get, check;
    for (int r = 0; r < repeats; ++r) {
      cat.Keep(Spawn({"/bin/cat", source}, "", copy));
      fs::remove(copy);
      synced.Keep(Spawn(
          {"/bin/dd", "if=" + source, "of=" + copy, "bs=1M", "conv=fsync", "status=none"}, "", ""));
      fs::remove(copy);
      Spawn({bpn, "fs", "new", notebook}, "", "", env);
      put.Keep(Spawn({bpn, "fs", "put", notebook, "\\big", source}, "", "", env));
      check.Keep(Spawn({bpn, "fs", "ls", notebook}, "", "", env));
      get.Keep(Spawn({bpn, "fs", "get", notebook, "\\big", back}, "", "", env));
      if (!SameFiles(source, back)) Fail("the file read back differs from the source");
      fs::remove(back);
      fs::remove(notebook);
    }
    const std::string how = password.empty() ? "no password" : "password";
    Measure("bpn fs put, " + how, put, cat, &synced);
    Measure("bpn fs get, " + how, get, cat);
    if (password.empty()) continue;
    std::printf("password check (bpn fs ls of the protected notebook): %.3f s\n", check.seconds);
    MeasureSeconds(
        "bpn fs put, password (peer: durable copy, dd conv=fsync, plus the password "
        "check)",
        put.seconds, synced.seconds + check.seconds);
    MeasureSeconds("bpn fs get, password (peer: cat, plus the password check)", get.seconds,
                   cat.seconds + check.seconds);
  }
  fs::remove(source);
  return 0;
}
