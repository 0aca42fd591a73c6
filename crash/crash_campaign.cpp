// crash_campaign: proves that a notebook survives being cut off at any
// moment. Each run forks a child that edits a table in a fresh notebook with
// a seeded random workload (rows with BLOBs of 0 to 200 KB inserted, edited
// and deleted, table flushes) and tells the parent through a pipe, for every
// change, the digest of the table as it would be if that change were
// flushed ("P <digest>"), and after every completed flush the digest of what
// is now committed ("C <digest>"). The parent ends the child by SIGKILL at a
// random moment (--mode kill), or the child meets a failed or short write
// injected into the notebook's file (--mode fault) and stops there. The
// parent then opens the notebook: it must open without repair, every row
// must read back, and the table must hold the last committed state, or a
// later state whose flush finished before the report could be sent.
//
//   crash_campaign [--runs N] [--seed S] [--mode kill|fault] [--window MS] [--dir D]
//
// The last line is "N runs, N survived, N lost"; the exit code is 0 only
// when nothing was lost. --window bounds the moment of a kill (default
// 1500 ms after the child starts).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "container/huge_file.h"
#include "container/page_file.h"
#include "engine/data_manager.h"
#include "engine/database.h"
#include "engine/table_check.h"
#include "engine/viza_dataset.h"
#include "platform/errors.h"
#include "protection/crc.h"
#include "testing/fault_file.h"

namespace bp {
namespace {

constexpr const char* kDatabase = "CRASH";
constexpr const char* kTable = "ROWS";
constexpr std::int32_t kMaxBlob = 200 * 1024;

struct Options {
  int runs = 10;
  std::uint64_t seed = 1;
  bool fault = false;
  int window_ms = 1500;  // kills land 20 ms to this much after the start
  std::string dir;
};

// Digest of a table's rows: id, text and BLOB bytes, in id order.
using Rows = std::map<std::int64_t, std::uint32_t>;
std::uint32_t RowCrc(std::int64_t id, const std::string& text,
                     const std::vector<std::uint8_t>& blob) {
  std::uint8_t head[8];
  for (int i = 0; i < 8; ++i) head[i] = static_cast<std::uint8_t>(id >> (8 * i));
  std::uint32_t crc = Crc32(head, 8);
  crc = Crc32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), crc);
  return Crc32(blob, crc);
}
std::string Digest(const Rows& rows) {
  std::uint32_t crc = 0;
  for (const auto& [id, row] : rows) {
    std::uint8_t b[12];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(id >> (8 * i));
    for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<std::uint8_t>(row >> (8 * i));
    crc = Crc32(b, 12, crc);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%zu:%08x", rows.size(), crc);
  return text;
}

std::unique_ptr<TVizaTable> OpenTable() {
  auto table = std::make_unique<TVizaTable>();
  table->SetDatabaseName(kDatabase);
  table->SetTableName(kTable);
  return table;
}

void Report(int fd, const std::string& line) {
  const std::string out = line + "\n";
  if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(3);
}

// The child: edits until killed, or until a write fails (fault mode).
[[noreturn]] void RunWorkload(const std::string& notebook, std::uint64_t seed, int fd,
                              FaultInjector* faults, const FaultPlan& plan) {
  int code = 0;
  try {
    std::mt19937_64 rng(seed);
    TVizaDatabase db;
    db.SetDatabaseName(kDatabase);
    db.SetDatabaseFileName(notebook);
    db.CreateDatabase();
    db.SetConnected(true);
    auto table = OpenTable();
    table->FieldDefs() = {
        {"ID", ftInteger, 0, false}, {"T", ftString, 40, false}, {"B", ftBlob, 0, false}};
    table->CreateTable();
    table->Open();
    table->DataManager()->FlushBuffers();
    Rows rows;
    Report(fd, "C " + Digest(rows));
    if (faults) faults->SetPlan(plan);
    std::int64_t next_id = 1;
    for (int step = 0; step < 100000; ++step) {
      const int what = static_cast<int>(rng() % 10);
      if (what < 4 || rows.empty()) {
        const std::int64_t id = next_id++;
        std::string text = "row " + std::to_string(id) + " " + std::to_string(rng() % 1000);
        std::vector<std::uint8_t> blob(static_cast<std::size_t>(rng() % (kMaxBlob + 1)));
        for (auto& b : blob) b = static_cast<std::uint8_t>(rng());
        table->Insert();
        table->FieldByName("ID").SetValue(TFieldValue(id));
        table->FieldByName("T").SetValue(TFieldValue(text));
        table->CreateBlobStream(table->FieldByName("B"), 1)->WriteAll(blob);
        table->Post();
        rows[id] = RowCrc(id, text, blob);
      } else {
        auto it = rows.begin();
        std::advance(it, static_cast<long>(rng() % rows.size()));
        const std::int64_t id = it->first;
        if (!table->Locate("ID", {TFieldValue(id)})) throw Exception("row lost while running");
        if (what < 7) {
          std::string text = "edit " + std::to_string(rng() % 100000);
          std::vector<std::uint8_t> blob(static_cast<std::size_t>(rng() % (kMaxBlob + 1)));
          for (auto& b : blob) b = static_cast<std::uint8_t>(rng());
          table->Edit();
          table->FieldByName("T").SetValue(TFieldValue(text));
          table->CreateBlobStream(table->FieldByName("B"), 1)->WriteAll(blob);
          table->Post();
          it->second = RowCrc(id, text, blob);
        } else {
          table->Delete();
          rows.erase(it);
        }
      }
      Report(fd, "P " + Digest(rows));
      if (rng() % 3 == 0) {
        table->DataManager()->FlushBuffers();
        Report(fd, "C " + Digest(rows));
      }
    }
  } catch (const std::exception& e) {
    // A failed write ends the work; closing the objects is what a program
    // that gives up does, and it must not make things worse.
    code = faults && faults->Fired() ? 0 : 2;
    if (code) std::fprintf(stderr, "child: %s\n", e.what());
  }
  _exit(code);
}

// Reads the notebook back; false with `why` when it does not open or a row
// cannot be read.
bool ReadBack(const std::string& notebook, std::string& digest, std::string& why) {
  try {
    TVizaDatabase db;
    db.SetDatabaseName(kDatabase);
    db.SetDatabaseFileName(notebook);
    db.SetConnected(true);
    auto table = OpenTable();
    table->Open();
    Rows rows;
    for (table->First(); !table->Eof(); table->Next()) {
      const std::int64_t id = table->FieldByName("ID").AsInteger();
      const std::string text = table->FieldByName("T").AsString();
      const auto blob = table->CreateBlobStream(table->FieldByName("B"), 0)->ReadToEnd();
      rows[id] = RowCrc(id, text, blob);
    }
    digest = Digest(rows);
    table->Close();
  } catch (const std::exception& e) {
    why = std::string("does not open: ") + e.what();
    return false;
  }
  bool hot = false;
  TPageFileManager::DescribeJournal(notebook, &hot);
  if (hot) {
    why = "the journal is still hot after the notebook was opened";
    return false;
  }
  // Then what `bpn check` does: a read-only open that reads every record,
  // BLOB and index and compares them.
  try {
    TVizaDatabase db;
    db.SetDatabaseName(kDatabase);
    db.SetDatabaseFileName(notebook);
    db.SetReadOnly(true);
    db.SetConnected(true);
    auto table = OpenTable();
    table->SetReadOnly(true);
    table->Open();
    for (const std::string& problem : aaCheckTable(*table->DataManager())) why += problem + "; ";
    table->Close();
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (why.empty()) return true;
  why = "check: " + why;
  return false;
}

bool OneRun(const Options& o, int run, std::mt19937_64& rng) {
  const std::string notebook = o.dir + "/run" + std::to_string(run) + ".bpn";
  std::filesystem::remove(notebook);
  std::filesystem::remove(notebook + "-journal");
  int fds[2];
  if (::pipe(fds) != 0) throw Exception("pipe failed");
  const std::uint64_t seed = rng();
  FaultPlan plan;
  if (o.fault) {
    plan.fail_write_no = 1 + static_cast<std::int64_t>(rng() % 400);
    // Half of the faults tear the write instead of refusing it.
    if (rng() % 2) plan.fail_after_bytes = static_cast<std::int64_t>(rng() % (4 << 20));
  }
  const auto kill_after =
      std::chrono::milliseconds(20 + rng() % static_cast<unsigned>(std::max(o.window_ms - 19, 1)));
  std::cout.flush();
  const pid_t child = ::fork();
  if (child < 0) throw Exception("fork failed");
  if (child == 0) {
    ::close(fds[0]);
    if (!o.fault) RunWorkload(notebook, seed, fds[1], nullptr, plan);
    FaultInjector injector;
    SetPartFileOpener(
        [&injector](const std::string& path, const FileOpenOptions& options, int* error) {
          return injector.Wrap(OpenDiskFile(path, options, error));
        });
    RunWorkload(notebook, seed, fds[1], &injector, plan);
  }
  ::close(fds[1]);
  std::string received;
  if (!o.fault) {
    std::this_thread::sleep_for(kill_after);
    ::kill(child, SIGKILL);
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (o.fault && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    std::cout << "run " << run << ": the workload failed on its own\n";
    return false;
  }
  // What may be committed: the last reported commit, or any change reported
  // after it (its flush may have finished before the report).
  std::string committed;
  std::set<std::string> later;
  std::size_t at = 0;
  while (at < received.size()) {
    const std::size_t end = received.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = received.substr(at, end - at);
    at = end + 1;
    if (line.rfind("C ", 0) == 0) {
      committed = line.substr(2);
      later.clear();
    } else if (line.rfind("P ", 0) == 0) {
      later.insert(line.substr(2));
    }
  }
  if (committed.empty()) return true;  // killed before the table existed
  std::string digest, why;
  if (!ReadBack(notebook, digest, why)) {
    std::cout << "run " << run << ": " << why << "\n";
    return false;
  }
  if (digest != committed && !later.count(digest)) {
    std::cout << "run " << run << ": holds " << digest << ", last committed " << committed << "\n";
    return false;
  }
  std::filesystem::remove(notebook);
  std::filesystem::remove(notebook + "-journal");
  return true;
}

int Usage() {
  std::cerr << "usage: crash_campaign [--runs N] [--seed S] [--mode kill|fault] [--window MS] "
               "[--dir D]\n";
  return 2;
}

}  // namespace
}  // namespace bp

int main(int argc, char** argv) {
  bp::Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::cout << "usage: crash_campaign [--runs N] [--seed S] [--mode kill|fault] [--window MS] "
                   "[--dir D]\n";
      return 0;
    }
    if (i + 1 >= argc) return bp::Usage();
    const std::string v = argv[++i];
    if (a == "--runs") {
      o.runs = std::stoi(v);
    } else if (a == "--seed") {
      o.seed = std::stoull(v);
    } else if (a == "--mode" && (v == "kill" || v == "fault")) {
      o.fault = v == "fault";
    } else if (a == "--window") {
      o.window_ms = std::stoi(v);
    } else if (a == "--dir") {
      o.dir = v;
    } else {
      return bp::Usage();
    }
  }
  std::string made;
  if (o.dir.empty()) {
    char pattern[] = "/tmp/crash_campaign.XXXXXX";
    if (!::mkdtemp(pattern)) return 2;
    o.dir = made = pattern;
  }
  std::mt19937_64 rng(o.seed);
  int survived = 0;
  for (int run = 0; run < o.runs; ++run) {
    try {
      if (bp::OneRun(o, run, rng)) ++survived;
    } catch (const std::exception& e) {
      std::cout << "run " << run << ": " << e.what() << "\n";
    }
  }
  if (!made.empty()) std::filesystem::remove_all(made);
  std::cout << o.runs << " runs, " << survived << " survived, " << (o.runs - survived) << " lost"
            << std::endl;
  return survived == o.runs ? 0 : 1;
}
