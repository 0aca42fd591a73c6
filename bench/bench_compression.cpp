// BLOB compression modes 1 (zlib level 1), 2 and 3 (PPMd variant G in
// chunks) against `xz -6` run on the same file in this program, on real text
// and binary files of the machine: compressed size, compression speed and
// decompression speed.
// Usage: bench_compression [--values=N] [--value-size=BYTES] [--repeat=N] [FILE...]
//   default files: /usr/share/common-licenses/GPL-3 and /usr/bin/bash
// --repeat=N (default 1) times our compression and decompression of each
// whole file N times and keeps the fastest of each, so that a short file on
// a busy machine is measured rather than the scheduler.
// For each file and mode it prints a label line and three measures:
//   measure: ours <bytes> bytes, peer <bytes> bytes, ratio <peer/ours>
//   measure: ours <MB/s> MB/s, peer <MB/s> MB/s, ratio <ours/peer>  (compress)
//   measure: ours <MB/s> MB/s, peer <MB/s> MB/s, ratio <ours/peer>  (decompress)
// Peer speeds include starting the xz process.
//
// Then, for modes 2 and 3, the small-value case: N values (default 10000)
// of BYTES bytes (default 2048) cut one after another from the first file
// (wrapping round), each compressed and decompressed by its own call, as the
// BLOB layer does. The peer is the same bytes as one value in one call. Its
// model learns from everything before, whereas each small value starts from
// an empty model, which codes its first kilobytes several times slower
// whatever the per-call start costs:
//   measure: ours <MB/s> MB/s, peer <MB/s> MB/s, ratio <ours/peer>  (compress)
//   measure: ours <MB/s> MB/s, peer <MB/s> MB/s, ratio <ours/peer>  (decompress)
// So the per-call start itself (the model restart, finding its memory, the
// call's buffers) is timed apart: the same number of one-byte values, each
// in its own call, against the small values' time per call. The ratio says
// how many starts fit in the time of one value; well above 1 means the start
// does not dominate:
//   measure: ours <us> us per call, peer <us> us per call, ratio <peer/ours>  (compress)
//   measure: ours <us> us per call, peer <us> us per call, ratio <peer/ours>  (decompress)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/measure.h"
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
  double compress_s = 0, decompress_s = 0;
};

std::size_t g_repeat = 1;

bool RunOurs(const Bytes& in, int mode, Result& r) {
  double compress = 0, decompress = 0;
  for (std::size_t i = 0; i < g_repeat; ++i) {
    Bytes packed, back;
    auto start = Clock::now();
    if (!bp::aaCompressBuffer(in.data(), in.size(), packed, mode)) return false;
    const double c = Seconds(start);
    std::size_t size = in.size();
    start = Clock::now();
    if (!bp::aaDecompressBuffer(packed.data(), packed.size(), back, mode, size) || back != in)
      return false;
    const double d = Seconds(start);
    compress = i == 0 ? c : std::min(compress, c);
    decompress = i == 0 ? d : std::min(decompress, d);
    r.packed = packed.size();
  }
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

// Compresses and decompresses every value on its own; false on any failure
// or a value that does not come back.
bool RunValues(const std::vector<Bytes>& values, int mode, Result& r) {
  std::vector<Bytes> packed(values.size());
  std::size_t total = 0, packed_total = 0;
  auto start = Clock::now();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!bp::aaCompressBuffer(values[i].data(), values[i].size(), packed[i], mode)) return false;
    total += values[i].size();
    packed_total += packed[i].size();
  }
  const double compress = Seconds(start);
  Bytes back;
  start = Clock::now();
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::size_t size = values[i].size();
    if (!bp::aaDecompressBuffer(packed[i].data(), packed[i].size(), back, mode, size) ||
        back != values[i])
      return false;
  }
  const double decompress = Seconds(start);
  r.packed = packed_total;
  r.compress_s = compress;
  r.decompress_s = decompress;
  r.compress_mbps = total / 1e6 / compress;
  r.decompress_mbps = total / 1e6 / decompress;
  return true;
}

bool SmallValues(const Bytes& source, std::size_t count, std::size_t value_size) {
  std::vector<Bytes> values(count);
  Bytes joined;
  std::size_t pos = 0;
  for (Bytes& v : values) {
    while (v.size() < value_size) {
      const std::size_t n = std::min(value_size - v.size(), source.size() - pos);
      v.insert(v.end(), source.begin() + pos, source.begin() + pos + n);
      pos = (pos + n) % source.size();
    }
    joined.insert(joined.end(), v.begin(), v.end());
  }
  std::vector<Bytes> starts(count);
  for (std::size_t i = 0; i < count; ++i) starts[i] = {source[i % source.size()]};
  bool ok = true;
  for (int mode : {2, 3}) {
    Result ours, peer, start;
    if (!RunValues(values, mode, ours) || !RunOurs(joined, mode, peer) ||
        !RunValues(starts, mode, start)) {
      std::fprintf(stderr, "mode %d failed on small values\n", mode);
      ok = false;
      continue;
    }
    std::printf(
        "%zu values of %zu bytes, mode %d, one call each vs one call for all: "
        "compress, decompress\n",
        count, value_size, mode);
    bench::PrintMeasure("", ours.compress_mbps, peer.compress_mbps, "MB/s", bench::Better::kMore,
                        2);
    bench::PrintMeasure("", ours.decompress_mbps, peer.decompress_mbps, "MB/s",
                        bench::Better::kMore, 2);
    std::printf(
        "per-call start, mode %d: %zu values of 1 byte vs %zu values of %zu bytes, "
        "time per call: compress, decompress\n",
        mode, count, count, value_size);
    const double n = static_cast<double>(count);
    const double us = 1e6 / n;
    bench::PrintMeasure("", start.compress_s * us, ours.compress_s * us, "us per call",
                        bench::Better::kLess, 2);
    bench::PrintMeasure("", start.decompress_s * us, ours.decompress_s * us, "us per call",
                        bench::Better::kLess, 2);
  }
  return ok;
}

// Reads "--name=value" as a positive count; false when malformed.
bool SizeOption(const std::string& arg, const std::string& name, std::size_t& value) {
  const std::string prefix = "--" + name + "=";
  if (arg.rfind(prefix, 0) != 0) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(arg.c_str() + prefix.size(), &end, 10);
  if (*end != '\0' || v == 0) return false;
  value = static_cast<std::size_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t value_count = 10000, value_size = 2048;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) == 0) {
      if (!SizeOption(arg, "values", value_count) && !SizeOption(arg, "value-size", value_size) &&
          !SizeOption(arg, "repeat", g_repeat)) {
        std::fprintf(stderr,
                     "usage: bench_compression [--values=N] [--value-size=BYTES] [--repeat=N] "
                     "[FILE...]\n");
        return 2;
      }
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) files = {"/usr/share/common-licenses/GPL-3", "/usr/bin/bash"};
  int status = 0;
  Bytes first_file;
  for (const std::string& path : files) {
    Bytes in;
    if (!bp::ReadWholeFile(path, in) || in.empty()) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      status = 1;
      continue;
    }
    if (first_file.empty()) first_file = in;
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
      bench::PrintMeasure("", static_cast<double>(ours.packed), static_cast<double>(xz.packed),
                          "bytes", bench::Better::kLess, 0);
      bench::PrintMeasure("", ours.compress_mbps, xz.compress_mbps, "MB/s", bench::Better::kMore,
                          2);
      bench::PrintMeasure("", ours.decompress_mbps, xz.decompress_mbps, "MB/s",
                          bench::Better::kMore, 2);
    }
  }
  if (!first_file.empty() && !SmallValues(first_file, value_count, value_size)) status = 1;
  return status;
}
