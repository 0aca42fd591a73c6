// Throughput of one large file written and read back inside a notebook
// container, with and without a password, and of small records written and
// read at random offsets of a file inside it, each against a peer measured in
// the same run:
//   - without a password: the same bytes through a plain disk file;
//   - with a password: the page cipher alone over the same bytes, page by
//     page (its own throughput), and the plain file with the cipher applied;
//   - small records: pwrite / pread of the same records on a plain file.
//
// Writes are measured as real callers make them: inside write groups, the
// way the table engine's flush and `bpn fs put` bracket theirs. The large
// file is one group; the records are written in groups of kRecordsPerGroup,
// about one flush of the table engine. A group is durable when it ends (the
// notebook's journal syncs), so every write peer makes its bytes durable at
// the same boundaries with an fdatasync: a peer that left them in the page
// cache would be measuring a different promise. The cases of writes outside
// any group (each write its own durable change) are printed too, under their
// own labels, against a peer that syncs after every write; they are run on
// fewer bytes, since every write costs three syncs.
//
// Usage: bench_container_io [MEGABYTES] [FOLDER] [RECORDS] [REPEATS]
//        (defaults: 64, /tmp, 100000 records of 100 bytes, 3)
// Each large-file case runs REPEATS times, in turns with its peers, and
// keeps its best time: on a machine shared with other work, a run that was
// made to wait says nothing about the code.
// Prints one "measure:" line per case; ratio > 1 means the container is
// faster than its peer.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "container/single_file_system.h"
#include "platform/file.h"
#include "protection/cipher.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int32_t kChunk = 1 << 16;
constexpr std::size_t kRecordsPerGroup = 1000;
// The writes made outside any group: this many 64 KB chunks of the large
// file, and this many records.
constexpr std::size_t kUngroupedChunks = 256;
constexpr std::size_t kUngroupedRecords = 1000;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Timing {
  double write_s = 0;
  double read_s = 0;

  // The best of this run and the ones kept so far.
  void Keep(const Timing& run) {
    write_s = write_s == 0 ? run.write_s : std::min(write_s, run.write_s);
    read_s = read_s == 0 ? run.read_s : std::min(read_s, run.read_s);
  }
};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_container_io: %s failed\n", what);
    std::exit(1);
  }
}

// `sync_each`: made durable after every chunk instead of once at the end.
Timing PlainFile(const std::string& path, const std::vector<std::uint8_t>& data,
                 bool sync_each = false) {
  Timing t;
  auto start = Clock::now();
  {
    auto f = bp::OpenDiskFile(path, bp::fmCreate);
    Check(f != nullptr, "creating the plain file");
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
      Check(
          f->WriteAt(static_cast<std::int64_t>(at),
                     std::span(data.data() + at, std::min<std::size_t>(kChunk, data.size() - at))),
          "plain write");
      if (sync_each) Check(f->Flush(), "plain flush");
    }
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
// purpose; only the transfers (and the flush) are timed. `grouped`: the
// whole file is written as one write group.
Timing Container(const std::string& path, const std::string& password,
                 const std::vector<std::uint8_t>& data, bool grouped = true) {
  Timing t;
  {
    bp::TContainerOptions options;
    options.password = password;
    auto container = bp::TESingleFileSystem::Create(path, options);
    bp::TESingleFileSystem& fs = *container;
    Check(fs.ForceDirectories("\\bench"), "creating the container folder");
    auto start = Clock::now();
    if (grouped) fs.BeginWriteGroup();
    std::int32_t h = fs.FileOpen("\\bench\\data.bin", bp::fmCreate);
    Check(h >= 0, "creating the container file");
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
      auto n = static_cast<std::int32_t>(std::min<std::size_t>(kChunk, data.size() - at));
      Check(fs.FileWrite(h, data.data() + at, n) == n, "container write");
    }
    fs.FileClose(h);
    Check(grouped ? fs.EndWriteGroup(true) : fs.Flush(), "making the container durable");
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

constexpr std::size_t kPageData = 4064;  // data bytes of a 4 KB page
constexpr std::size_t kRecord = 100;

// The page cipher's own throughput: the bytes enciphered (or deciphered) in
// place page by page under one kept key, as the container does it.
Timing CipherAlone(const std::string& key, std::vector<std::uint8_t> data) {
  Timing t;
  auto start = Clock::now();
  for (std::size_t at = 0; at < data.size(); at += kPageData)
    bp::Encipher(key, data.data() + at, std::min(kPageData, data.size() - at));
  t.write_s = Seconds(start);
  start = Clock::now();
  for (std::size_t at = 0; at < data.size(); at += kPageData)
    bp::Decipher(key, data.data() + at, std::min(kPageData, data.size() - at));
  t.read_s = Seconds(start);
  return t;
}

// A plain file written and read as the container's pages are, with the page
// cipher applied on the way: what I/O plus the cipher costs without the
// container around it.
Timing PlainFileWithCipher(const std::string& path, const std::string& key,
                           const std::vector<std::uint8_t>& data) {
  Timing t;
  std::vector<std::uint8_t> chunk(kChunk);
  auto start = Clock::now();
  {
    auto f = bp::OpenDiskFile(path, bp::fmCreate);
    Check(f != nullptr, "creating the plain file");
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
      const std::size_t n = std::min<std::size_t>(kChunk, data.size() - at);
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, chunk.begin());
      for (std::size_t p = 0; p < n; p += kPageData)
        bp::Encipher(key, chunk.data() + p, std::min(kPageData, n - p));
      Check(f->WriteAt(static_cast<std::int64_t>(at), std::span(chunk.data(), n)), "plain write");
    }
    Check(f->Flush(), "plain flush");
  }
  t.write_s = Seconds(start);
  start = Clock::now();
  {
    auto f = bp::OpenDiskFile(path, bp::fmOpenRead | bp::fmShareDenyNone);
    Check(f != nullptr, "opening the plain file");
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
      const std::size_t n = std::min<std::size_t>(kChunk, data.size() - at);
      Check(f->ReadAt(static_cast<std::int64_t>(at), std::span(chunk.data(), n)) ==
                static_cast<std::int64_t>(n),
            "plain read");
      for (std::size_t p = 0; p < n; p += kPageData)
        bp::Decipher(key, chunk.data() + p, std::min(kPageData, n - p));
    }
  }
  t.read_s = Seconds(start);
  bp::DeleteDiskFile(path);
  return t;
}

// Offsets of the small records: random, anywhere in the file.
std::vector<std::uint64_t> RecordOffsets(std::size_t records, std::size_t file_size) {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<std::uint64_t> pick(0, file_size - kRecord);
  std::vector<std::uint64_t> at(records);
  for (auto& a : at) a = pick(rng);
  return at;
}

// The records are made durable every `per_sync` writes (and at the end).
Timing PlainRecords(const std::string& path, const std::vector<std::uint8_t>& data,
                    const std::vector<std::uint64_t>& offsets, std::size_t per_sync) {
  Timing t;
  auto f = bp::OpenDiskFile(path, bp::fmCreate);
  Check(f != nullptr && f->WriteAt(0, data), "filling the plain file");
  // On the disk first, so neither side waits for the other's write-back.
  Check(f->Flush(), "plain flush");
  std::uint8_t record[kRecord];
  auto start = Clock::now();
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    std::fill(std::begin(record), std::end(record), static_cast<std::uint8_t>(i));
    Check(f->WriteAt(static_cast<std::int64_t>(offsets[i]), record), "plain record write");
    if ((i + 1) % per_sync == 0 || i + 1 == offsets.size()) Check(f->Flush(), "plain flush");
  }
  t.write_s = Seconds(start);
  start = Clock::now();
  for (std::uint64_t at : offsets)
    Check(f->ReadAt(static_cast<std::int64_t>(at), record) == kRecord, "plain record read");
  t.read_s = Seconds(start);
  f.reset();
  bp::DeleteDiskFile(path);
  return t;
}

// The records are written in write groups of `per_group` (1: each write is
// a change of its own, no group around it).
Timing ContainerRecords(const std::string& path, const std::string& password,
                        const std::vector<std::uint8_t>& data,
                        const std::vector<std::uint64_t>& offsets, std::size_t per_group) {
  Timing t;
  bp::TContainerOptions options;
  options.password = password;
  auto container = bp::TESingleFileSystem::Create(path, options);
  bp::TESingleFileSystem& fs = *container;
  std::int32_t h = fs.FileOpen("\\records.dat", bp::fmCreate, "", "", "");
  Check(h >= 0, "creating the container file");
  for (std::size_t at = 0; at < data.size(); at += kChunk) {
    auto n = static_cast<std::int32_t>(std::min<std::size_t>(kChunk, data.size() - at));
    Check(fs.FileWrite(h, data.data() + at, n) == n, "filling the container file");
  }
  Check(fs.Flush(), "container flush");
  std::uint8_t record[kRecord];
  const bool grouped = per_group > 1;
  auto start = Clock::now();
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (grouped && i % per_group == 0) fs.BeginWriteGroup();
    std::fill(std::begin(record), std::end(record), static_cast<std::uint8_t>(i));
    fs.FileSeek(h, static_cast<std::int64_t>(offsets[i]), 0);
    Check(fs.FileWrite(h, record, kRecord) == kRecord, "container record write");
    if (grouped && ((i + 1) % per_group == 0 || i + 1 == offsets.size()))
      Check(fs.EndWriteGroup(true), "container write group");
  }
  t.write_s = Seconds(start);
  start = Clock::now();
  for (std::uint64_t at : offsets) {
    fs.FileSeek(h, static_cast<std::int64_t>(at), 0);
    Check(fs.FileRead(h, record, kRecord) == kRecord, "container record read");
  }
  t.read_s = Seconds(start);
  fs.FileClose(h);
  bp::DeleteDiskFile(path);
  return t;
}

void MeasureRate(const char* what, double per_second_ours, double per_second_peer) {
  bench::PrintMeasure(what, per_second_ours, per_second_peer, "ops/s", bench::Better::kMore, 0);
}

void Measure(const char* what, double bytes, double ours_s, double peer_s) {
  double ours = bytes / (1024.0 * 1024.0) / ours_s;
  double peer = bytes / (1024.0 * 1024.0) / peer_s;
  bench::PrintMeasure(what, ours, peer, "MB/s", bench::Better::kMore, 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  std::string folder = argc > 2 ? argv[2] : "/tmp";
  std::size_t records = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100000;
  if (megabytes == 0) megabytes = 64;
  if (records == 0) records = 100000;
  int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
  if (repeats < 1) repeats = 3;
  std::vector<std::uint8_t> data(megabytes << 20);
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  // A key of the container's form (33 bytes, the last one zero).
  const std::string key = std::string(32, '\x5C') + '\0';

  const std::string stem = folder + "/bench_container_io." + std::to_string(::getpid());
  Timing plain, clear, cipher, plain_cipher, secret;
  for (int r = 0; r < repeats; ++r) {
    plain.Keep(PlainFile(stem + ".raw", data));
    clear.Keep(Container(stem + ".bpn", "", data));
    cipher.Keep(CipherAlone(key, data));
    plain_cipher.Keep(PlainFileWithCipher(stem + ".raw", key, data));
    secret.Keep(Container(stem + ".bpn", "bench password", data));
  }
  const double bytes = static_cast<double>(data.size());
  std::printf("%zu MB, best of %d runs, plain file: write %.3f s, read %.3f s\n", megabytes,
              repeats, plain.write_s, plain.read_s);
  Measure("container write as one write group, no password (peer: plain file write, fdatasync)",
          bytes, clear.write_s, plain.write_s);
  Measure("container read, no password (peer: plain file read)", bytes, clear.read_s, plain.read_s);
  Measure("container write as one write group, password (peer: page cipher alone, enciphering)",
          bytes, secret.write_s, cipher.write_s);
  Measure("container read, password (peer: page cipher alone, deciphering)", bytes, secret.read_s,
          cipher.read_s);
  Measure(
      "container write as one write group, password (peer: plain file write with the page "
      "cipher, fdatasync)",
      bytes, secret.write_s, plain_cipher.write_s);
  Measure("container read, password (peer: plain file read with the page cipher)", bytes,
          secret.read_s, plain_cipher.read_s);

  // Outside any group every 64 KB write is durable on its own.
  const std::vector<std::uint8_t> part(
      data.begin(),
      data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), kUngroupedChunks * kChunk)));
  Timing plain_each, clear_each;
  for (int r = 0; r < repeats; ++r) {
    plain_each.Keep(PlainFile(stem + ".raw", part, true));
    clear_each.Keep(Container(stem + ".bpn", "", part, false));
  }
  std::printf("%zu KB chunks outside any write group, %zu MB\n", std::size_t{kChunk} >> 10,
              part.size() >> 20);
  Measure(
      "container write, ungrouped, no password (peer: plain file write, fdatasync after each "
      "chunk)",
      static_cast<double>(part.size()), clear_each.write_s, plain_each.write_s);

  const auto offsets = RecordOffsets(records, data.size());
  Timing plain_rec = PlainRecords(stem + ".raw", data, offsets, kRecordsPerGroup);
  Timing clear_rec = ContainerRecords(stem + ".bpn", "", data, offsets, kRecordsPerGroup);
  Timing secret_rec =
      ContainerRecords(stem + ".bpn", "bench password", data, offsets, kRecordsPerGroup);
  const double n = static_cast<double>(records);
  std::printf("%zu records of %zu bytes at random offsets of a %zu MB file, %zu per write group\n",
              records, kRecord, megabytes, kRecordsPerGroup);
  MeasureRate("record writes, no password (peer: pwrite on a plain file, fdatasync per group)",
              n / clear_rec.write_s, n / plain_rec.write_s);
  MeasureRate("record reads, no password (peer: pread on a plain file)", n / clear_rec.read_s,
              n / plain_rec.read_s);
  MeasureRate("record writes, password (peer: pwrite on a plain file, fdatasync per group)",
              n / secret_rec.write_s, n / plain_rec.write_s);
  MeasureRate("record reads, password (peer: pread on a plain file)", n / secret_rec.read_s,
              n / plain_rec.read_s);

  const std::vector<std::uint64_t> few(
      offsets.begin(),
      offsets.begin() + static_cast<std::ptrdiff_t>(std::min(offsets.size(), kUngroupedRecords)));
  Timing plain_one = PlainRecords(stem + ".raw", data, few, 1);
  Timing clear_one = ContainerRecords(stem + ".bpn", "", data, few, 1);
  const double m = static_cast<double>(few.size());
  std::printf("%zu records outside any write group\n", few.size());
  MeasureRate(
      "record writes, ungrouped, no password (peer: pwrite on a plain file, fdatasync after each)",
      m / clear_one.write_s, m / plain_one.write_s);
  return 0;
}
