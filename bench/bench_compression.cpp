// BLOB compression modes 1 (zlib level 1), 2 and 3 (PPMd variant G in
// chunks) against `xz -6` run on the same file in this program, on real text
// and binary files of the machine: compressed size, compression speed and
// decompression speed.
// Usage: bench_compression [FILE...]
//   default files: /usr/share/common-licenses/GPL-3 and /usr/bin/bash
// For each file and mode it prints a label line and three measures:
//   measure: ours <bytes> bytes, peer <bytes> bytes, ratio <peer/ours>
//   measure: ours <MB/s> MB/s, peer <MB/s> MB/s, ratio <ours/peer>  (compress)
//   measure: ours <MB/s> MB/s, peer <MB/s> MB/s, ratio <ours/peer>  (decompress)
// Peer speeds include starting the xz process.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file.h"
#include "protection/compression.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Runs a shell command and collects its standard output.
bool Capture(const std::string& command, Bytes& out) {
  out.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  std::uint8_t buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.insert(out.end(), buffer, buffer + n);
  return pclose(pipe) == 0;
}

struct Result {
  std::size_t packed = 0;
  double compress_mbps = 0, decompress_mbps = 0;
};

bool RunOurs(const Bytes& in, int mode, Result& r) {
  Bytes packed, back;
  auto start = Clock::now();
  if (!bp::aaCompressBuffer(in.data(), in.size(), packed, mode)) return false;
  const double compress = Seconds(start);
  std::size_t size = in.size();
  start = Clock::now();
  if (!bp::aaDecompressBuffer(packed.data(), packed.size(), back, mode, size) || back != in)
    return false;
  const double decompress = Seconds(start);
  r.packed = packed.size();
  r.compress_mbps = in.size() / 1e6 / compress;
  r.decompress_mbps = in.size() / 1e6 / decompress;
  return true;
}

bool RunXz(const std::string& path, const Bytes& in, Result& r) {
  char packed_path[] = "/tmp/bench_compression_XXXXXX";
  const int fd = mkstemp(packed_path);
  if (fd < 0) return false;
  close(fd);
  Bytes packed, back;
  auto start = Clock::now();
  bool ok = Capture("xz -6 -c '" + path + "'", packed);
  const double compress = Seconds(start);
  ok = ok && bp::WriteWholeFile(packed_path, packed);
  start = Clock::now();
  ok = ok && Capture(std::string("xz -d -c '") + packed_path + "'", back) && back == in;
  const double decompress = Seconds(start);
  std::remove(packed_path);
  r.packed = packed.size();
  r.compress_mbps = in.size() / 1e6 / compress;
  r.decompress_mbps = in.size() / 1e6 / decompress;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files(argv + 1, argv + argc);
  if (files.empty()) files = {"/usr/share/common-licenses/GPL-3", "/usr/bin/bash"};
  int status = 0;
  for (const std::string& path : files) {
    Bytes in;
    if (!bp::ReadWholeFile(path, in) || in.empty()) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      status = 1;
      continue;
    }
    Result xz;
    if (!RunXz(path, in, xz)) {
      std::fprintf(stderr, "xz failed on %s\n", path.c_str());
      status = 1;
      continue;
    }
    for (int mode : {1, 2, 3}) {
      Result ours;
      if (!RunOurs(in, mode, ours)) {
        std::fprintf(stderr, "mode %d failed on %s\n", mode, path.c_str());
        status = 1;
        continue;
      }
      std::printf("%s (%zu bytes), mode %d vs xz -6: size, compress, decompress\n", path.c_str(),
                  in.size(), mode);
      std::printf("measure: ours %zu bytes, peer %zu bytes, ratio %.3f\n", ours.packed, xz.packed,
                  static_cast<double>(xz.packed) / ours.packed);
      std::printf("measure: ours %.2f MB/s, peer %.2f MB/s, ratio %.3f\n", ours.compress_mbps,
                  xz.compress_mbps, ours.compress_mbps / xz.compress_mbps);
      std::printf("measure: ours %.2f MB/s, peer %.2f MB/s, ratio %.3f\n", ours.decompress_mbps,
                  xz.decompress_mbps, ours.decompress_mbps / xz.decompress_mbps);
    }
  }
  return status;
}
