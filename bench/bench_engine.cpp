// The table engine against SQLite on the workload of a notebook's TEXT-like
// table: ID (auto-increment key), IMG (integer), TITLE (string of 50) and
// TEXT (a BLOB of text, compressed with zlib level 1 on both sides).
//
// Steps, each timed on both sides over the same data:
//   create   a new file with the table
//   insert   N records with a text BLOB each
//   read     every record by ID in random order (ours: an "ID = n" filter
//            on a table object; SQLite: SELECT ... WHERE ID = ?), BLOB
//            decompressed and checked
//   update   the BLOB of U records picked at random
//   delete   D records picked at random
//   reopen   close the file, open it again and read the first record
// Create takes a few milliseconds, less than a busy machine's noise, so it
// is done kOneShotRepeats times, each from a removed file, and timed as that
// many operations (the file closes untimed between them). Reopen stays one
// operation: only the first close after the changes has their work to do.
//
// SQLite runs as a careful application would use it for the same job: WAL
// journal, synchronous=NORMAL, every statement its own transaction, prepared
// statements, and BLOBs stored as compress2(level 1) output. It keeps the
// indexes ours keeps (the key, IMG, TITLE and TITLE without case), so both
// maintain the same structures.
//
// Each side runs in a child process of its own, so its peak resident memory
// (getrusage of that child, taken by wait4) is its own and not the other
// side's; the parent only starts them and prints. Both children build the
// same workload from the same seed.
//
// Usage: bench_engine [--records=N] [--blob-size=BYTES] [--updates=U]
//                     [--deletes=D] [--folder=DIR] [--seed=S] [--only=ours|sqlite]
//                     [--minimal-cache=0|1]
//   defaults: 100000 records, 2048 bytes, 10000 updates, 10000 deletes, /tmp,
//   the small record cache on (as the notes program runs its tables)
// Prints for each step a label line (wall-clock and processor seconds of
// both sides: on a busy machine the processor time is the steadier figure,
// and the difference is time spent waiting, mostly for the disk) and
//   measure: ours <ops/s> ops/s, peer <ops/s> ops/s, ratio <ours/peer>
// and the bytes each step handed to write calls, per operation (wchar of
// /proc/self/io, everything the side wrote: file, journal or WAL):
//   measure: ours <bytes> bytes, peer <bytes> bytes, ratio <peer/ours>
// then peak memory and final file size:
//   measure: ours <MB> MB, peer <MB> MB, ratio <peer/ours>
//   measure: ours <bytes> bytes, peer <bytes> bytes, ratio <peer/ours>
// so that a ratio above 1 always means ours did better. --only runs one side
// and prints its own figures (for profiling it under perf).
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/child_process.h"
#include "bench/measure.h"
#include "engine/database.h"
#include "engine/viza_dataset.h"
#include "platform/stream.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Config {
  int records = 100000;
  int blob_size = 2048;
  int updates = 10000;
  int deletes = 10000;
  std::string folder = "/tmp";
  unsigned seed = 20261215;
  std::string only;  // "", "ours" or "sqlite"
  std::string stem;  // path of the files without their extension
  // The notes program runs its tables with a small record cache.
  bool minimal_cache = true;
};

// One record as both sides store and read it.
struct Row {
  std::int64_t id = 0;
  std::int64_t img = 0;
  std::string title;
  Bytes text;
};

// The data of the run. Texts are words of a small vocabulary in a random
// order, so they compress about as well as prose; a pool of them is made
// before timing and each record's text is one of the pool stamped with its
// number, so no two records carry the same bytes.
class Workload {
 public:
  explicit Workload(const Config& c) : config_(c) {
    static const char* const kWords[] = {
        "the",     "notebook", "item",   "tree",  "note",   "branch", "of",    "and",
        "to",      "a",        "in",     "is",    "that",   "for",    "it",    "with",
        "meeting", "project",  "ideas",  "draft", "review", "today",  "later", "call",
        "list",    "remember", "friday", "plan",  "budget", "garden", "book",  "letter"};
    std::mt19937 rng(c.seed);
    pool_.resize(kPoolSize);
    for (auto& text : pool_) {
      std::string s;
      while (static_cast<int>(s.size()) < c.blob_size) {
        s += kWords[rng() % std::size(kWords)];
        s += (rng() % 12 == 0) ? ".\n" : " ";
      }
      s.resize(c.blob_size);
      text.assign(s.begin(), s.end());
    }
    std::vector<std::int64_t> ids(c.records);
    std::iota(ids.begin(), ids.end(), 1);
    read_order_ = ids;
    std::shuffle(read_order_.begin(), read_order_.end(), rng);
    std::shuffle(ids.begin(), ids.end(), rng);
    updated_.assign(ids.begin(), ids.begin() + std::min(c.updates, c.records));
    std::shuffle(ids.begin(), ids.end(), rng);
    deleted_.assign(ids.begin(), ids.begin() + std::min(c.deletes, c.records));
  }

  // Record n's text (n counts from 1), and the text an update gives it.
  void Text(std::int64_t n, bool updated, Bytes& out) const {
    out = pool_[(n + (updated ? 7 : 0)) % kPoolSize];
    std::string stamp(1, updated ? 'U' : 'R');
    stamp += std::to_string(n);
    stamp += ':';
    std::copy_n(stamp.begin(), std::min(stamp.size(), out.size()), out.begin());
  }
  static std::int64_t Img(std::int64_t n) { return n % 40; }
  static std::string Title(std::int64_t n) { return "Item number " + std::to_string(n); }

  const Config& config() const { return config_; }
  const std::vector<std::int64_t>& read_order() const { return read_order_; }
  const std::vector<std::int64_t>& updated() const { return updated_; }
  const std::vector<std::int64_t>& deleted() const { return deleted_; }
  // The lowest ID that survives the deletes.
  std::int64_t FirstSurvivor() const {
    std::vector<bool> gone(config_.records + 1);
    for (auto id : deleted_) gone[id] = true;
    for (std::int64_t id = 1; id <= config_.records; ++id)
      if (!gone[id]) return id;
    return 0;
  }

 private:
  static constexpr std::size_t kPoolSize = 1024;
  Config config_;
  std::vector<Bytes> pool_;
  std::vector<std::int64_t> read_order_, updated_, deleted_;
};

// One database under test. Every operation throws on failure.
class Side {
 public:
  virtual ~Side() = default;
  virtual void Create() = 0;
  virtual std::int64_t Insert(const Row& row) = 0;  // returns the new ID
  virtual void Read(std::int64_t id, Row& out) = 0;
  virtual void UpdateText(std::int64_t id, const Bytes& text) = 0;
  virtual void Delete(std::int64_t id) = 0;
  virtual void CloseAndReopenFirst(Row& out) = 0;
  virtual void Close() = 0;
  virtual std::int64_t FileBytes() const = 0;
};

void Require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

std::int64_t SizeOfFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// ---------------------------------------------------------------- SQLite --

class SqliteSide : public Side {
 public:
  // largest_text: the longest text the run stores (the length is not kept
  // beside the compressed bytes; uncompress reports the length it found).
  SqliteSide(std::string path, uLong largest_text)
      : path_(std::move(path)), unpacked_capacity_(largest_text) {}
  ~SqliteSide() override { Close(); }

  void Create() override {
    Remove();
    Open();
    Exec(
        "CREATE TABLE t (ID INTEGER PRIMARY KEY AUTOINCREMENT, IMG INTEGER, TITLE VARCHAR(50), "
        "TEXT BLOB)");
    // The same indexes our table keeps: its table object adds one per
    // indexable field, and a case-insensitive one per string field.
    Exec("CREATE INDEX t_img ON t (IMG)");
    Exec("CREATE INDEX t_title ON t (TITLE)");
    Exec("CREATE INDEX t_title_nocase ON t (TITLE COLLATE NOCASE)");
    Prepare();
  }

  std::int64_t Insert(const Row& row) override {
    Compress(row.text);
    sqlite3_bind_int64(insert_, 1, row.img);
    sqlite3_bind_text(insert_, 2, row.title.data(), static_cast<int>(row.title.size()),
                      SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 3, packed_.data(), static_cast<int>(packed_size_), SQLITE_STATIC);
    Done(insert_, "insert");
    return sqlite3_last_insert_rowid(db_);
  }

  void Read(std::int64_t id, Row& out) override {
    sqlite3_bind_int64(select_, 1, id);
    Require(sqlite3_step(select_) == SQLITE_ROW, "sqlite: no record " + std::to_string(id));
    out.id = id;
    Fetch(select_, 0, out);
    sqlite3_reset(select_);
  }

  void UpdateText(std::int64_t id, const Bytes& text) override {
    Compress(text);
    sqlite3_bind_blob(update_, 1, packed_.data(), static_cast<int>(packed_size_), SQLITE_STATIC);
    sqlite3_bind_int64(update_, 2, id);
    Done(update_, "update");
    Require(sqlite3_changes(db_) == 1, "sqlite: update found no record");
  }

  void Delete(std::int64_t id) override {
    sqlite3_bind_int64(delete_, 1, id);
    Done(delete_, "delete");
    Require(sqlite3_changes(db_) == 1, "sqlite: delete found no record");
  }

  void CloseAndReopenFirst(Row& out) override {
    Close();
    Open();
    Prepare();
    Require(sqlite3_step(first_) == SQLITE_ROW, "sqlite: no first record");
    out.id = sqlite3_column_int64(first_, 0);
    Fetch(first_, 1, out);
    sqlite3_reset(first_);
  }

  void Close() override {
    for (sqlite3_stmt** s : {&insert_, &select_, &update_, &delete_, &first_}) {
      sqlite3_finalize(*s);
      *s = nullptr;
    }
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

  std::int64_t FileBytes() const override {
    return SizeOfFile(path_) + SizeOfFile(path_ + "-wal") + SizeOfFile(path_ + "-shm");
  }

  void Remove() const {
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path_ + suffix).c_str());
  }

 private:
  void Open() {
    Require(sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) == SQLITE_OK,
            "sqlite: cannot open " + path_);
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
  }

  void Prepare() {
    Prepare(insert_, "INSERT INTO t (IMG, TITLE, TEXT) VALUES (?, ?, ?)");
    Prepare(select_, "SELECT IMG, TITLE, TEXT FROM t WHERE ID = ?");
    Prepare(update_, "UPDATE t SET TEXT = ? WHERE ID = ?");
    Prepare(delete_, "DELETE FROM t WHERE ID = ?");
    Prepare(first_, "SELECT ID, IMG, TITLE, TEXT FROM t ORDER BY ID LIMIT 1");
  }

  void Prepare(sqlite3_stmt*& statement, const char* sql) {
    Require(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK,
            std::string("sqlite: ") + sqlite3_errmsg(db_));
  }

  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string text = error ? error : "error";
      sqlite3_free(error);
      throw std::runtime_error("sqlite: " + text);
    }
  }

  void Done(sqlite3_stmt* statement, const char* what) {
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    Require(rc == SQLITE_DONE, std::string("sqlite: ") + what + ": " + sqlite3_errmsg(db_));
  }

  // Columns IMG, TITLE, TEXT from column `first` on.
  void Fetch(sqlite3_stmt* statement, int first, Row& out) {
    out.img = sqlite3_column_int64(statement, first);
    const auto* title = sqlite3_column_text(statement, first + 1);
    out.title.assign(title ? reinterpret_cast<const char*>(title) : "",
                     sqlite3_column_bytes(statement, first + 1));
    const auto* packed =
        static_cast<const Bytes::value_type*>(sqlite3_column_blob(statement, first + 2));
    const auto packed_size = static_cast<uLong>(sqlite3_column_bytes(statement, first + 2));
    out.text.resize(unpacked_capacity_);
    uLongf size = unpacked_capacity_;
    Require(uncompress(out.text.data(), &size, packed, packed_size) == Z_OK,
            "sqlite: stored text does not inflate");
    out.text.resize(size);
  }

  void Compress(const Bytes& text) {
    packed_.resize(compressBound(text.size()));
    uLongf size = packed_.size();
    Require(compress2(packed_.data(), &size, text.data(), text.size(), 1) == Z_OK,
            "zlib: compress2 failed");
    packed_size_ = size;
  }

  std::string path_;
  uLong unpacked_capacity_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  sqlite3_stmt* first_ = nullptr;
  Bytes packed_;
  uLongf packed_size_ = 0;
};

// ------------------------------------------------------------------ ours --

// A notebook file with one table, reached the way the notes program reaches
// its TEXT table: a database object on the file, a table object bound to it
// by name with a small record cache, one row at a time through "ID = n"
// filters, BLOBs through BLOB streams.
class OursSide : public Side {
 public:
  OursSide(std::string path, bool minimal_cache)
      : path_(std::move(path)), minimal_cache_(minimal_cache) {}
  ~OursSide() override { Close(); }

  void Create() override {
    ::unlink(path_.c_str());
    db_.SetDatabaseName(kDatabase);
    db_.SetDatabaseFileName(path_);
    db_.CreateDatabase();
    db_.SetConnected(true);
    table_.SetDatabaseName(kDatabase);
    table_.SetTableName("TEXT");
    table_.SetMinimalRecordCache(minimal_cache_);
    table_.SetBLOBCompression(bp::clFastest);
    table_.FieldDefs() = {{"ID", bp::ftAutoInc, 0, false},
                          {"IMG", bp::ftInteger, 0, false},
                          {"TITLE", bp::ftString, 50, false},
                          {"TEXT", bp::ftBlob, 0, false}};
    table_.IndexDefs() = {{"PrimaryKey", "ID", "", "", bp::ixPrimary}};
    table_.CreateTable();
    Open();
  }

  std::int64_t Insert(const Row& row) override {
    table_.Insert();
    img_->SetAsInteger(row.img);
    title_->SetAsString(row.title);
    table_.CreateBlobStream(*text_, bp::kBlobModeWrite)->WriteAll(row.text);
    table_.Post();
    return id_->AsInteger();
  }

  void Read(std::int64_t id, Row& out) override {
    Select(id);
    out.id = id_->AsInteger();
    out.img = img_->AsInteger();
    out.title = title_->AsString();
    out.text = table_.CreateBlobStream(*text_, bp::kBlobModeRead)->ReadToEnd();
  }

  void UpdateText(std::int64_t id, const Bytes& text) override {
    Select(id);
    table_.Edit();
    table_.CreateBlobStream(*text_, bp::kBlobModeWrite)->WriteAll(text);
    table_.Post();
  }

  void Delete(std::int64_t id) override {
    Select(id);
    table_.Delete();
  }

  void CloseAndReopenFirst(Row& out) override {
    Close();
    db_.SetConnected(true);
    table_.SetFiltered(false);
    Open();
    table_.First();
    Require(!table_.Eof(), "ours: no first record");
    out.id = id_->AsInteger();
    out.img = img_->AsInteger();
    out.title = title_->AsString();
    out.text = table_.CreateBlobStream(*text_, bp::kBlobModeRead)->ReadToEnd();
  }

  void Close() override {
    table_.Close();
    db_.SetConnected(false);
  }

  std::int64_t FileBytes() const override { return SizeOfFile(path_); }

 private:
  static constexpr const char* kDatabase = "BENCH";

  void Open() {
    table_.Open();
    id_ = &table_.FieldByName("ID");
    img_ = &table_.FieldByName("IMG");
    title_ = &table_.FieldByName("TITLE");
    text_ = &table_.FieldByName("TEXT");
  }

  // The notes program's way to one row.
  void Select(std::int64_t id) {
    table_.SetFilter("ID = " + std::to_string(id));
    table_.SetFiltered(true);
    Require(!table_.IsEmpty(), "ours: no record " + std::to_string(id));
  }

  std::string path_;
  bool minimal_cache_;
  bp::TVizaDatabase db_;
  bp::TVizaTable table_;
  bp::TField* id_ = nullptr;
  bp::TField* img_ = nullptr;
  bp::TField* title_ = nullptr;
  bp::TField* text_ = nullptr;
};

// ------------------------------------------------------------ the run ----

enum Step { kCreate, kInsert, kRead, kUpdate, kDelete, kReopen, kStepCount };
constexpr const char* kStepNames[kStepCount] = {
    "create", "insert", "read by ID", "update BLOB", "delete", "close, reopen, first record"};

// What a child hands back to the parent through a pipe.
struct SideResult {
  bool ok = false;
  double seconds[kStepCount] = {};
  double cpu_seconds[kStepCount] = {};  // user + system time of the step
  std::int64_t operations[kStepCount] = {};
  std::int64_t written[kStepCount] = {};  // bytes handed to write calls during the step
  std::int64_t file_bytes = 0;
  long peak_kb = 0;  // filled in by the parent
  char error[512] = {};
};

double CpuSeconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Bytes this process has handed to write calls so far ("wchar" of
// /proc/self/io). The kernel's "write_bytes" beside it counts only what
// reached a block device and when the page cache chose to send it, so it
// reads 0 on tmpfs and lags behind the step that wrote; wchar is what the
// program itself asked to write, the figure a change in the engine moves.
// Memory-mapped writes (SQLite's small shared-memory index) are not in it.
std::int64_t BytesWritten() {
  std::FILE* io = std::fopen("/proc/self/io", "r");
  if (!io) return 0;
  char line[128];
  long long value = 0;
  while (std::fgets(line, sizeof line, io))
    if (std::sscanf(line, "wchar: %lld", &value) == 1) break;
  std::fclose(io);
  return value;
}

// Wall-clock and processor time of one step: their difference is time spent
// waiting (for the disk, mostly). And the bytes the step wrote.
struct Stopwatch {
  Clock::time_point wall = Clock::now();
  double cpu = CpuSeconds();
  std::int64_t written = BytesWritten();
  void Stop(SideResult& r, Step step) const {
    r.seconds[step] = Seconds(wall);
    r.cpu_seconds[step] = CpuSeconds() - cpu;
    r.written[step] = BytesWritten() - written;
  }
  void Add(SideResult& r, Step step) const {
    r.seconds[step] += Seconds(wall);
    r.cpu_seconds[step] += CpuSeconds() - cpu;
    r.written[step] += BytesWritten() - written;
  }
};

constexpr int kOneShotRepeats = 20;

void CheckRow(const Workload& w, std::int64_t n, bool updated, const Row& row, Bytes& expected) {
  w.Text(n, updated, expected);
  Require(row.img == Workload::Img(n) && row.title == Workload::Title(n) && row.text == expected,
          "record " + std::to_string(n) + " reads back wrong");
}

void RunSteps(Side& side, const Workload& w, SideResult& r) {
  const Config& c = w.config();
  Row row;
  Bytes expected;
  for (int k = 0; k < kOneShotRepeats; ++k) {
    if (k > 0) side.Close();
    const Stopwatch once;
    side.Create();
    once.Add(r, kCreate);
  }
  r.operations[kCreate] = kOneShotRepeats;

  Stopwatch start;
  for (std::int64_t n = 1; n <= c.records; ++n) {
    row.img = Workload::Img(n);
    row.title = Workload::Title(n);
    w.Text(n, false, row.text);
    Require(side.Insert(row) == n, "insert gave an unexpected ID");
  }
  start.Stop(r, kInsert);
  r.operations[kInsert] = c.records;

  start = Stopwatch();
  for (std::int64_t id : w.read_order()) {
    side.Read(id, row);
    CheckRow(w, id, false, row, expected);
  }
  start.Stop(r, kRead);
  r.operations[kRead] = static_cast<std::int64_t>(w.read_order().size());

  start = Stopwatch();
  for (std::int64_t id : w.updated()) {
    w.Text(id, true, row.text);
    side.UpdateText(id, row.text);
  }
  start.Stop(r, kUpdate);
  r.operations[kUpdate] = static_cast<std::int64_t>(w.updated().size());
  // Outside the clock: the updates really landed.
  for (std::size_t i = 0; i < w.updated().size(); i += 97) {
    side.Read(w.updated()[i], row);
    CheckRow(w, w.updated()[i], true, row, expected);
  }

  start = Stopwatch();
  for (std::int64_t id : w.deleted()) side.Delete(id);
  start.Stop(r, kDelete);
  r.operations[kDelete] = static_cast<std::int64_t>(w.deleted().size());

  start = Stopwatch();
  side.CloseAndReopenFirst(row);
  start.Stop(r, kReopen);
  r.operations[kReopen] = 1;
  const std::int64_t first = w.FirstSurvivor();
  Require(row.id == first, "the first record after reopening is " + std::to_string(row.id) +
                               ", expected " + std::to_string(first));
  const bool updated =
      std::find(w.updated().begin(), w.updated().end(), first) != w.updated().end();
  CheckRow(w, first, updated, row, expected);

  side.Close();
  r.file_bytes = side.FileBytes();
}

std::unique_ptr<Side> MakeSide(const std::string& name, const Config& c) {
  if (name == "sqlite")
    return std::make_unique<SqliteSide>(c.stem + ".sqlite", static_cast<uLong>(c.blob_size));
  if (name == "ours") return std::make_unique<OursSide>(c.stem + ".bpn", c.minimal_cache);
  throw std::runtime_error("no side named " + name);
}

void RemoveFiles(const std::string& name, const Config& c) {
  if (name == "sqlite")
    for (const char* suffix : {".sqlite", ".sqlite-wal", ".sqlite-shm"})
      ::unlink((c.stem + suffix).c_str());
  else
    ::unlink((c.stem + ".bpn").c_str());
}

// Runs one side in a child process; its peak memory comes from wait4.
SideResult RunChild(const std::string& name, const Config& c) {
  const SideResult result = bench::RunInChild<SideResult>(name.c_str(), [&](SideResult& r) {
    const Workload w(c);
    auto side = MakeSide(name, c);
    RunSteps(*side, w, r);
  });
  RemoveFiles(name, c);
  return result;
}

double PerSecond(const SideResult& r, int step) {
  return r.seconds[step] > 0 ? r.operations[step] / r.seconds[step] : 0;
}

double BytesPerOperation(const SideResult& r, int step) {
  return r.operations[step] > 0 ? static_cast<double>(r.written[step]) / r.operations[step] : 0;
}

void PrintOne(const char* name, const SideResult& r) {
  for (int s = 0; s < kStepCount; ++s)
    std::printf("%s %s: %lld in %.3f s (processor %.3f s), %.0f ops/s, %lld bytes written\n",
                name, kStepNames[s], static_cast<long long>(r.operations[s]), r.seconds[s],
                r.cpu_seconds[s], PerSecond(r, s), static_cast<long long>(r.written[s]));
  std::printf("%s peak memory %.1f MB, file %lld bytes\n", name, r.peak_kb / 1024.0,
              static_cast<long long>(r.file_bytes));
}

bool ParseArg(const bench::OptionArg& arg, Config& c) {
  std::string text;
  if (arg.Value("--minimal-cache", text)) {
    c.minimal_cache = text != "0";
    return text == "0" || text == "1";
  }
  if (arg.Value("--only", c.only)) return c.only == "ours" || c.only == "sqlite";
  return arg.Number("--records", c.records) || arg.Number("--blob-size", c.blob_size) ||
         arg.Number("--updates", c.updates) || arg.Number("--deletes", c.deletes) ||
         arg.Value("--folder", c.folder) || arg.Seed(c.seed);
}

}  // namespace

int main(int argc, char** argv) {
  Config c;
  if (const auto stop = bench::RunOptionParser(
          argc, argv,
          "usage: bench_engine [--records=N] [--blob-size=BYTES] [--updates=U] [--deletes=D] "
          "[--folder=DIR] [--seed=S] [--only=ours|sqlite] [--minimal-cache=0|1]",
          [&](const bench::OptionArg& arg) { return ParseArg(arg, c); }))
    return *stop;
  if (c.records < 1 || c.blob_size < 1) {
    std::fprintf(stderr, "bench_engine: --records and --blob-size must be at least 1\n");
    return 2;
  }
  c.stem = c.folder + "/bench_engine." + std::to_string(::getpid());
  std::printf("%d records with a %d-byte text BLOB, %d BLOB updates, %d deletes, in %s\n",
              c.records, c.blob_size, std::min(c.updates, c.records),
              std::min(c.deletes, c.records), c.folder.c_str());
  if (!c.only.empty()) {
    const SideResult r = RunChild(c.only, c);
    if (!r.ok) {
      std::fprintf(stderr, "bench_engine: %s: %s\n", c.only.c_str(), r.error);
      return 1;
    }
    PrintOne(c.only.c_str(), r);
    return 0;
  }
  const SideResult ours = RunChild("ours", c);
  const SideResult peer = RunChild("sqlite", c);
  for (const auto* r : {&ours, &peer}) {
    if (!r->ok) {
      std::fprintf(stderr, "bench_engine: %s side: %s\n", r == &ours ? "ours" : "sqlite", r->error);
      return 1;
    }
  }
  for (int s = 0; s < kStepCount; ++s) {
    const double o = PerSecond(ours, s), p = PerSecond(peer, s);
    std::printf(
        "%s (%lld operations; ours %.3f s, processor %.3f s; SQLite %.3f s, processor %.3f s)\n",
        kStepNames[s], static_cast<long long>(ours.operations[s]), ours.seconds[s],
        ours.cpu_seconds[s], peer.seconds[s], peer.cpu_seconds[s]);
    bench::PrintMeasure("", o, p, "ops/s", bench::Better::kMore, 0);
    bench::PrintMeasure(std::string(kStepNames[s]) + ": bytes written per operation",
                        BytesPerOperation(ours, s), BytesPerOperation(peer, s), "bytes",
                        bench::Better::kLess, 0);
  }
  bench::PrintMeasure("peak memory of the whole run (each side in its own process)",
                      ours.peak_kb / 1024.0, peer.peak_kb / 1024.0, "MB", bench::Better::kLess, 1);
  bench::PrintMeasure("file size after the run (SQLite: database, WAL and shared-memory files)",
                      static_cast<double>(ours.file_bytes), static_cast<double>(peer.file_bytes),
                      "bytes", bench::Better::kLess, 0);
  return 0;
}
