// The tables workload of the crash campaign (see crash/workload.h).
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <set>

#include "crash/workload.h"
#include "engine/data_manager.h"
#include "engine/database.h"
#include "engine/table_check.h"
#include "engine/viza_dataset.h"
#include "platform/errors.h"

namespace bp::crash {
namespace {

constexpr const char* kDatabase = "CRASH";
constexpr const char* kTable = "ROWS";

std::unique_ptr<TVizaTable> OpenTable() {
  auto table = std::make_unique<TVizaTable>();
  table->SetDatabaseName(kDatabase);
  table->SetTableName(kTable);
  return table;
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
      const auto blob =
          table->CreateBlobStream(table->FieldByName("B"), kBlobModeRead)->ReadToEnd();
      rows[id] = RowCrc(id, text, blob);
    }
    digest = Digest(rows);
    table->Close();
  } catch (const std::exception& e) {
    why = std::string("does not open: ") + e.what();
    return false;
  }
  if (JournalStillHot(notebook, why)) return false;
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

}  // namespace

// The child: edits until killed, or until a write fails (fault mode).
[[noreturn]] void RunTablesWorkload(const std::string& notebook, std::uint64_t seed, int fd,
                                    const WorkloadHooks& hooks) {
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
    if (hooks.armed) hooks.armed();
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
        table->CreateBlobStream(table->FieldByName("B"), kBlobModeWrite)->WriteAll(blob);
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
          table->CreateBlobStream(table->FieldByName("B"), kBlobModeWrite)->WriteAll(blob);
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
    code = hooks.caused && hooks.caused() ? 0 : 2;
    if (code) std::fprintf(stderr, "child: %s\n", e.what());
  }
  _exit(code);
}

bool CheckTables(const std::string& notebook, const std::vector<std::string>& lines,
                 std::string& why) {
  // What may be committed: the last reported commit, or any change reported
  // after it (its flush may have finished before the report).
  std::string committed;
  std::set<std::string> later;
  for (const std::string& line : lines) {
    if (line.rfind("C ", 0) == 0) {
      committed = line.substr(2);
      later.clear();
    } else if (line.rfind("P ", 0) == 0) {
      later.insert(line.substr(2));
    }
  }
  if (committed.empty()) return true;  // killed before the table existed
  std::string digest;
  if (!ReadBack(notebook, digest, why)) return false;
  if (digest != committed && !later.count(digest)) {
    why = "holds " + digest + ", last committed " + committed;
    return false;
  }
  return true;
}

}  // namespace bp::crash
