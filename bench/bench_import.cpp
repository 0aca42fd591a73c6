// Import of a large CherryTree document (.ctb): how long it takes and how
// much memory it holds, against reading the same source with SQLite alone.
//
// The document is generated first through SQLite: N nodes (10 000 by
// default) in a tree of mixed depth, each with about B bytes of rich text
// (formatted segments, lists, a node link), every 10th with a picture, every
// 20th with a table and a code box: about 40 MB in all.
//
// Then, each in a child process of its own (so its peak resident memory is
// its own):
//   ours  reads the document and writes it into a new notebook as one tree,
//         as `bpn notebook import` does (reader, stage, writer).
//   peer  opens the document with SQLite and reads every row the import
//         reads (names, tree, rich text, pictures, tables, code boxes).
// And once more ours on a document of N/4 nodes: a flat memory profile
// shows as the same peak for a quarter of the source.
//
// Usage: bench_import [--nodes=N] [--note-size=B] [--folder=DIR]
// Prints label lines, then
//   measure: ours <s> s, peer <s> s, ratio <peer/ours>      (import time, wall clock)
//   measure: ours <s> s, peer <s> s, ratio <peer/ours>      (processor time)
//   measure: ours <MB> MB, peer <MB> MB, ratio <peer/ours>  (peak memory)
//   measure: ours <MB> MB, peer <MB> MB, ratio <peer/ours>  (ours at N against ours at N/4)
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "bench/bench_options.h"
#include "bench/child_process.h"
#include "bench/measure.h"
#include "import/import_source.h"
#include "import/import_stage.h"
#include "import/import_writer.h"
#include "notes/notebook.h"
#include "testing/cherry_fixture.h"

namespace {

namespace ct = bp::testing_cherry;

struct Result {
  bool ok;
  char error[256];
  long peak_kb;
  double seconds;
  double read_seconds;
  double cpu_seconds;  // user + system time of the side
  long items;
};

class Quiet : public bp::TNotebookPrompts {
 public:
  std::optional<std::string> AskPassword(const std::string&, const std::string&,
                                         const std::string&) override {
    return std::nullopt;
  }
  void ShowMessage(const std::string& text) override { throw std::runtime_error(text); }
};

double CpuSeconds() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Generate(const std::string& path, int nodes, int note_size) {
  std::mt19937 rng(42);
  ct::CtbWriter w(path);
  const std::vector<std::uint8_t> png = ct::TinyPng(64, 48, 2000);
  std::vector<std::int64_t> ids;  // possible parents
  std::map<std::int64_t, std::int64_t> next_sequence;
  using A = std::vector<std::pair<std::string, std::string>>;
  for (int i = 1; i <= nodes; ++i) {
    ct::Node n;
    n.id = i;
    // A new top-level node now and then, else a child of a recent node.
    n.father = (ids.empty() || rng() % 20 == 0)
                   ? 0
                   : ids[ids.size() - 1 - rng() % std::min<std::size_t>(ids.size(), 30)];
    n.sequence = ++next_sequence[n.father];
    n.name = "Node " + std::to_string(i);
    std::size_t length = 0;
    int k = 0;
    while (static_cast<int>(length) < note_size) {
      ct::Segment s;
      switch (k++ % 6) {
        case 0:
          s = {A{{"weight", "heavy"}}, "Heading of part " + std::to_string(k) + "\n"};
          break;
        case 1:
          s = {{},
               "Plain text that goes on for a while about nothing in particular, "
               "with some more words to fill a line or two of the note.\n"};
          break;
        case 2:
          s = {A{{"foreground", "#336699"}, {"style", "italic"}}, "coloured words "};
          break;
        case 3:
          s = {{}, "\u2022 a bullet\n\u2022 another bullet\n1. first\n2. second\n"};
          break;
        case 4:
          s = {A{{"link", "node " + std::to_string(1 + rng() % nodes)}}, "see there"};
          break;
        default:
          s = {A{{"family", "monospace"}}, "\nsome_code(42);\n"};
          break;
      }
      length += s.text.size();
      n.segments.push_back(std::move(s));
    }
    if (i % 10 == 0) {
      ct::Object o;
      o.kind = ct::Object::kImage;
      o.offset = 5;
      o.png = png;
      n.objects.push_back(o);
    }
    if (i % 20 == 0) {
      ct::Object t;
      t.kind = ct::Object::kTable;
      t.offset = 10;
      t.rows = {{"a", "b", "c"}, {"d", "e", "f"}, {"H1", "H2", "H3"}};
      ct::Object c;
      c.kind = ct::Object::kCodeBox;
      c.offset = 20;
      c.text = "for (int i = 0; i < 10; ++i) {\n  print(i);\n}";
      c.syntax = "cpp";
      n.objects.push_back(t);
      n.objects.push_back(c);
    }
    w.Add(n);
    ids.push_back(i);
  }
  w.Close();
}

Result Ours(const std::string& source, const std::string& notebook) {
  return bench::RunInChild<Result>("ours", [&](Result& r) {
    std::filesystem::remove(notebook);
    Quiet prompts;
    bp::TNotebook nb;
    if (!nb.CreateNotebook(notebook, prompts)) throw std::runtime_error("cannot make notebook");
    if (!nb.OpenNotebook(notebook, prompts)) throw std::runtime_error("cannot open notebook");
    const auto start = std::chrono::steady_clock::now();
    const double cpu = CpuSeconds();
    bp::TImportReport report;
    auto reader = bp::OpenImportSource(source);
    auto stage = bp::TImportStage::Read(*reader, report, {});
    r.read_seconds = Since(start);
    bp::WriteImport(nb.Trees(), *stage, report, {}, {});
    nb.Close();
    r.seconds = Since(start);
    r.cpu_seconds = CpuSeconds() - cpu;
    r.items = static_cast<long>(report.items);
  });
}

Result Peer(const std::string& source) {
  return bench::RunInChild<Result>("peer", [&](Result& r) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = CpuSeconds();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(source.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("sqlite open");
    std::uint64_t touched = 0;
    for (const char* sql :
         {"SELECT node_id, father_id, sequence FROM children",
          "SELECT node_id, name, txt FROM node", "SELECT node_id, offset, png FROM image",
          "SELECT node_id, offset, txt FROM grid", "SELECT node_id, offset, txt FROM codebox"}) {
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
      while (sqlite3_step(s) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
          const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s, c));
          const int n = sqlite3_column_bytes(s, c);
          for (int i = 0; i < n; i += 64) touched += p[i];
        }
        ++r.items;
      }
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
    r.seconds = Since(start);
    r.cpu_seconds = CpuSeconds() - cpu;
    if (touched == 1) std::printf(" ");  // keep the reads
  });
}

void Measure(const char* what, double ours, double peer, const char* unit) {
  bench::PrintMeasure(what, ours, peer, unit, bench::Better::kLess);
}

}  // namespace

int main(int argc, char** argv) {
  int nodes = 10000, note_size = 1500;
  std::string folder = "/tmp";
  if (const auto stop = bench::RunOptionParser(
          argc, argv, "usage: bench_import [--nodes=N] [--note-size=B] [--folder=DIR]",
          [&](const bench::OptionArg& a) {
            return a.Number("--nodes", nodes) || a.Number("--note-size", note_size) ||
                   a.Value("--folder", folder);
          }))
    return *stop;
  const std::string stem = folder + "/bench_import_" + std::to_string(::getpid());
  const std::string big = stem + ".ctb", small = stem + "_quarter.ctb", notebook = stem + ".bpn";
  Generate(big, nodes, note_size);
  Generate(small, std::max(1, nodes / 4), note_size);
  std::printf("source: %d nodes, %.1f MB (quarter: %.1f MB)\n", nodes,
              std::filesystem::file_size(big) / 1e6, std::filesystem::file_size(small) / 1e6);

  const Result peer = Peer(big);
  const Result ours = Ours(big, notebook);
  const Result quarter = Ours(small, notebook);
  std::filesystem::remove(big);
  std::filesystem::remove(small);
  std::filesystem::remove(notebook);
  for (const Result* r : {&peer, &ours, &quarter})
    if (!r->ok) {
      std::fprintf(stderr, "bench_import: %s\n", r->error);
      return 1;
    }
  std::printf(
      "ours: %ld items imported in %.2f s (%.2f s reading and converting, %.2f s "
      "writing); peer: %ld rows read in %.2f s\n",
      ours.items, ours.seconds, ours.read_seconds, ours.seconds - ours.read_seconds, peer.items,
      peer.seconds);
  Measure("import time (ours: import into a notebook; peer: SQLite reading the same rows)",
          ours.seconds, peer.seconds, "s");
  Measure(
      "processor time (user + system; what the wall time is on an idle machine, less the "
      "waits for the disk)",
      ours.cpu_seconds, peer.cpu_seconds, "s");
  Measure("peak memory (ours: import; peer: SQLite reading)", ours.peak_kb / 1024.0,
          peer.peak_kb / 1024.0, "MB");
  Measure("peak memory of ours against itself on a quarter of the source (1 = flat)",
          ours.peak_kb / 1024.0, quarter.peak_kb / 1024.0, "MB");
  return 0;
}
