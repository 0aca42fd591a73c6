// Throughput of one large file written and read back inside a notebook
// container, with and without a password, against the same bytes written to
// and read from a plain disk file in the same run.
//
// Usage: bench_container_io [MEGABYTES] [FOLDER]    (defaults: 64, /tmp)
// Prints one "measure:" line per case; ratio > 1 means the container is
// faster than the plain file.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "container/single_file_system.h"
#include "platform/file.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int32_t kChunk = 1 << 16;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Timing {
  double write_s = 0;
  double read_s = 0;
};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_container_io: %s failed\n", what);
    std::exit(1);
  }
}

Timing PlainFile(const std::string& path, const std::vector<std::uint8_t>& data) {
  Timing t;
  auto start = Clock::now();
  {
    auto f = bp::OpenDiskFile(path, bp::fmCreate);
    Check(f != nullptr, "creating the plain file");
    for (std::size_t at = 0; at < data.size(); at += kChunk)
      Check(
          f->WriteAt(static_cast<std::int64_t>(at),
                     std::span(data.data() + at, std::min<std::size_t>(kChunk, data.size() - at))),
          "plain write");
    Check(f->Flush(), "plain flush");
  }
  t.write_s = Seconds(start);
  std::vector<std::uint8_t> back(data.size());
  start = Clock::now();
  {
    auto f = bp::OpenDiskFile(path, bp::fmOpenRead | bp::fmShareDenyNone);
    Check(f != nullptr, "opening the plain file");
    for (std::size_t at = 0; at < back.size(); at += kChunk)
      Check(f->ReadAt(
                static_cast<std::int64_t>(at),
                std::span(back.data() + at, std::min<std::size_t>(kChunk, back.size() - at))) > 0,
            "plain read");
  }
  t.read_s = Seconds(start);
  Check(back == data, "plain round trip");
  bp::DeleteDiskFile(path);
  return t;
}

// Opening a protected container checks its password, which is slow on
// purpose; only the transfers (and the flush) are timed.
Timing Container(const std::string& path, const std::string& password,
                 const std::vector<std::uint8_t>& data) {
  Timing t;
  {
    bp::TContainerOptions options;
    options.password = password;
    auto container = bp::TESingleFileSystem::Create(path, options);
    bp::TESingleFileSystem& fs = *container;
    Check(fs.ForceDirectories("\\bench"), "creating the container folder");
    std::int32_t h = fs.FileOpen("\\bench\\data.bin", bp::fmCreate);
    Check(h >= 0, "creating the container file");
    auto start = Clock::now();
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
      auto n = static_cast<std::int32_t>(std::min<std::size_t>(kChunk, data.size() - at));
      Check(fs.FileWrite(h, data.data() + at, n) == n, "container write");
    }
    fs.FileClose(h);
    fs.Flush();
    t.write_s = Seconds(start);
  }
  std::vector<std::uint8_t> back(data.size());
  {
    bp::TContainerOptions options;
    options.password = password;
    options.mode = bp::kOpenForReading;
    auto container = bp::TESingleFileSystem::Open(path, options);
    bp::TESingleFileSystem& fs = *container;
    auto start = Clock::now();
    std::int32_t h = fs.FileOpen("\\bench\\data.bin", bp::fmOpenRead);
    Check(h >= 0, "opening the container file");
    for (std::size_t at = 0; at < back.size(); at += kChunk) {
      auto n = static_cast<std::int32_t>(std::min<std::size_t>(kChunk, back.size() - at));
      Check(fs.FileRead(h, back.data() + at, n) == n, "container read");
    }
    fs.FileClose(h);
    t.read_s = Seconds(start);
  }
  Check(back == data, "container round trip");
  bp::DeleteDiskFile(path);
  return t;
}

void Measure(const char* what, double bytes, double ours_s, double peer_s) {
  double ours = bytes / (1024.0 * 1024.0) / ours_s;
  double peer = bytes / (1024.0 * 1024.0) / peer_s;
  std::printf("%s\nmeasure: ours %.1f MB/s, peer %.1f MB/s, ratio %.3f\n", what, ours, peer,
              ours / peer);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  std::string folder = argc > 2 ? argv[2] : "/tmp";
  if (megabytes == 0) megabytes = 64;
  std::vector<std::uint8_t> data(megabytes << 20);
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());

  const std::string stem = folder + "/bench_container_io." + std::to_string(::getpid());
  Timing plain = PlainFile(stem + ".raw", data);
  Timing clear = Container(stem + ".bpn", "", data);
  Timing secret = Container(stem + ".bpn", "bench password", data);
  const double bytes = static_cast<double>(data.size());
  std::printf("%zu MB, plain file: write %.3f s, read %.3f s\n", megabytes, plain.write_s,
              plain.read_s);
  Measure("container write, no password (peer: plain file write)", bytes, clear.write_s,
          plain.write_s);
  Measure("container read, no password (peer: plain file read)", bytes, clear.read_s, plain.read_s);
  Measure("container write, password (peer: plain file write)", bytes, secret.write_s,
          plain.write_s);
  Measure("container read, password (peer: plain file read)", bytes, secret.read_s, plain.read_s);
  return 0;
}
