// Notebook search: the full-text index inside the notebook against reading
// every note, in the same run.
//
// The notebook is built through the item commands the window runs
// (InsertItem, WriteCurrentBody): T trees of N items, each note about B bytes
// of words from a vocabulary in which some words are common and most are
// rare, plus planted words: one in a single note, one in ~1 % of the notes,
// one in ~20 %, and a two-word phrase in ~1 %.
//
// Measures:
//   build       the whole index rebuilt from the notes in 15 ms slices, as
//               the window does (the longest slice is printed); peer: one
//               linear scan that decodes every body
//   <kind> p50, p95   Search(query, whole notebook, 50 hits) for a rare word,
//               a 1 % word, a 20 % word, two words, a phrase and a prefix;
//               peer: a linear scan of the same notes (read and decode
//               every body, look for the words in its text)
//   size        the index file against the notes' plain text
//   post        writing one note and saving (WriteCurrentBody + SaveCurrent)
//               with the index, against the same without it
//
// Usage: bench_search [--trees=T] [--items=N] [--note-size=B] [--queries=Q]
//                     [--scans=S] [--folder=DIR] [--seed=X] [--full] [--keep]
//   defaults: 10 trees x 1000 items, 1024-byte notes, 50 queries per kind,
//   3 scans per kind; --full is 10 trees x 10 000 items; --keep leaves the
//   notebook in the folder.
// Prints label lines, then `measure: ours <v> <unit>, peer <v> <unit>, ratio
// <r>` lines where a ratio above 1 means ours did better.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "container/container_options.h"
#include "container/single_file_system.h"
#include "engine/database.h"
#include "engine/viza_dataset.h"
#include "notes/body_loader.h"
#include "notes/notebook.h"
#include "notes/notebook_items.h"
#include "notes/notebook_rows.h"
#include "notes/schema.h"
#include "notes/search_index.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

double Millis(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

struct Config {
  int trees = 10;
  int items = 1000;
  int note_size = 1024;
  int queries = 50;
  int scans = 3;
  std::string folder = "/tmp";
  unsigned seed = 20261218;
  bool keep = false;
};

class Prompts : public bp::TNotebookPrompts {
 public:
  std::optional<std::string> AskPassword(const std::string&, const std::string&,
                                         const std::string&) override {
    return std::nullopt;
  }
  void ShowMessage(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

// A vocabulary of 20 000 made-up words drawn with a Zipf-like skew.
class Words {
 public:
  explicit Words(std::mt19937& rng) : rng_(rng) {
    const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "vo", "shi",
                               "pe", "da", "gu", "fe", "zo", "bi", "xa", "qui"};
    for (int i = 0; i < 20000; ++i) {
      std::string w;
      for (int n = i, k = 0; k < 3 || n > 0; ++k, n /= 16) w += syllables[n % 16];
      words_.push_back(w);
    }
  }
  const std::string& Next() {
    // Rank r with probability ~ 1/r.
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
    const auto r = static_cast<std::size_t>(std::pow(static_cast<double>(words_.size()), u)) - 1;
    return words_[std::min(r, words_.size() - 1)];
  }

 private:
  std::mt19937& rng_;
  std::vector<std::string> words_;
};

std::string NoteText(Words& words, std::mt19937& rng, int size, int index, int count) {
  std::string text;
  while (static_cast<int>(text.size()) < size) {
    text += words.Next();
    text += rng() % 12 == 0 ? ".\n" : " ";
  }
  if (index == count / 2) text += " zanzibarite";
  if (index % 100 == 7) text += " onepercentum";
  if (index % 5 == 2) text += " twentyfold";
  if (index % 100 == 31) text += " silver lantern";
  return text;
}

Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The peer: every note read and decoded, its text searched for the words
// (a prefix is a word start; a phrase is the exact text). Returns the count.
std::size_t LinearScan(const std::string& db_name, const std::vector<std::string>& needles) {
  bp::TVizaTable texts;
  texts.SetDatabaseName(db_name);
  texts.SetTableName(std::string(bp::schema::kTextTable));
  texts.SetMinimalRecordCache(true);
  texts.Open();
  std::size_t found = 0;
  for (texts.First(); !texts.Eof(); texts.Next()) {
    const std::string text = Lower(
        bp::LoadNoteBody(bp::ReadBlobField(texts, bp::schema::kTextFieldTEXT)).doc.PlainText());
    if (std::all_of(needles.begin(), needles.end(),
                    [&](const std::string& n) { return text.find(n) != std::string::npos; }))
      ++found;
  }
  texts.Close();
  return found;
}

void Measure(const char* what, double ours, double peer, const char* unit) {
  std::printf("%s: ours %.3f %s, peer %.3f %s, ratio %.2f\n", what, ours, unit, peer, unit,
              ours > 0 ? peer / ours : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  Config config;
  if (auto code = bench::RunOptionParser(
          argc, argv,
          "bench_search [--trees=T] [--items=N] [--note-size=B] [--queries=Q] [--scans=S] "
          "[--folder=DIR] [--seed=X] [--full] [--keep]",
          [&](const bench::OptionArg& a) {
            if (a.Is("--keep")) {
              config.keep = true;
              return true;
            }
            if (a.Is("--full")) {
              config.trees = 10;
              config.items = 10000;
              return true;
            }
            return a.Number("--trees", config.trees) || a.Number("--items", config.items) ||
                   a.Number("--note-size", config.note_size) ||
                   a.Number("--queries", config.queries) || a.Number("--scans", config.scans) ||
                   a.Value("--folder", config.folder) || a.Seed(config.seed);
          }))
    return *code;

  const std::string path = config.folder + "/bench_search_" + std::to_string(::getpid()) + ".bpn";
  std::mt19937 rng(config.seed);
  Words words(rng);
  Prompts prompts;
  std::size_t plain_bytes = 0;
  const int count = config.trees * config.items;
  {
    bp::TNotebook nb;
    if (!nb.CreateNotebook(path, prompts) || !nb.OpenNotebook(path, prompts)) return 1;
    // Built without the index: its whole build is measured below.
    nb.Search().Close();
    int index = 0;
    for (int t = 0; t < config.trees; ++t) {
      if (t) nb.Trees().AddNewTree("Tree " + std::to_string(t), 0);
      for (int i = 0; i < config.items; ++i, ++index) {
        bp::InsertItem(nb.Trees(), i % 3 ? bp::TInsertMode::kAfter : bp::TInsertMode::kRoot,
                       [&](bp::TNodeData& d) {
                         d.Title = words.Next() + " " + words.Next();
                         return true;
                       });
        const std::string text = NoteText(words, rng, config.note_size, index, count);
        plain_bytes += text.size();
        nb.Notes().WriteCurrentBody(BytesOf(text));
      }
      nb.Trees().SaveCurrent();
    }
    nb.Close();
  }
  std::printf("notebook: %d trees x %d items, %d-byte notes, %s\n", config.trees, config.items,
              config.note_size, path.c_str());

  bp::TNotebook nb;
  if (!nb.OpenNotebook(path, prompts)) return 1;
  const std::string db_name(bp::schema::kDatabaseName);
  // Built as the window builds it: in slices of about 15 ms between events.
  auto start = Clock::now();
  nb.Search().StartRebuild();
  std::size_t slices = 0;
  double longest = 0;
  for (bool finished = false; !finished; ++slices) {
    const auto slice = Clock::now();
    finished = nb.Search().RebuildStep(std::chrono::milliseconds(15)).finished;
    longest = std::max(longest, Millis(slice));
  }
  const double build_ms = Millis(start);
  std::printf("build: %zu slices of 15 ms asked, the longest %.1f ms\n", slices, longest);
  start = Clock::now();
  LinearScan(db_name, {"zanzibarite"});
  Measure("build", build_ms, Millis(start), "ms");

  struct Kind {
    const char* name;
    std::string query;
    std::vector<std::string> needles;
  };
  const std::vector<Kind> kinds = {
      {"rare word", "zanzibarite", {"zanzibarite"}},
      {"1% word", "onepercentum", {"onepercentum"}},
      {"20% word", "twentyfold", {"twentyfold"}},
      {"two words", "onepercentum twentyfold", {"onepercentum", "twentyfold"}},
      {"phrase", "\"silver lantern\"", {"silver lantern"}},
      {"prefix", "onepercen*", {"onepercen"}},
  };
  for (const Kind& kind : kinds) {
    std::vector<double> ours, peer;
    std::size_t total = 0;
    for (int q = 0; q < config.queries; ++q) {
      start = Clock::now();
      total = nb.Search().Search(kind.query, {}, 50).total;
      ours.push_back(Millis(start));
    }
    std::size_t scanned = 0;
    for (int s = 0; s < config.scans; ++s) {
      start = Clock::now();
      scanned = LinearScan(db_name, kind.needles);
      peer.push_back(Millis(start));
    }
    std::printf("%s: %zu hits (scan %zu)\n", kind.name, total, scanned);
    Measure((std::string(kind.name) + " p50").c_str(), Percentile(ours, 0.5), Percentile(peer, 0.5),
            "ms");
    Measure((std::string(kind.name) + " p95").c_str(), Percentile(ours, 0.95),
            Percentile(peer, 0.95), "ms");
  }

  // Posting a note: write and save, with the index and without it.
  const int posts = std::max(20, config.queries);
  std::vector<bp::TTreeNode*> nodes;
  for (bp::TTreeNode* n = nb.Trees().Tree().GetFirst(); n; n = nb.Trees().Tree().GetNext(n))
    nodes.push_back(n);
  double with_ms = 0, without_ms = 0;
  for (int round = 0; round < 2; ++round) {
    for (int p = 0; p < posts; ++p) {
      const bool indexed = p % 2 == round % 2;
      nb.Notes().SetSearchIndex(indexed ? &nb.Search() : nullptr);
      nb.Trees().FocusNode(nodes[rng() % nodes.size()]);
      const Bytes body = BytesOf(NoteText(words, rng, config.note_size, p, count));
      start = Clock::now();
      nb.Notes().WriteCurrentBody(body);
      nb.Trees().SaveCurrent();
      (indexed ? with_ms : without_ms) += Millis(start);
    }
  }
  nb.Notes().SetSearchIndex(&nb.Search());
  Measure("post", with_ms / posts, without_ms / posts, "ms");
  nb.Close();
  bp::aaShutdownEngine();

  std::int64_t index_bytes = 0;
  {
    bp::TContainerOptions options;
    auto fs = bp::TESingleFileSystem::Open(path, options);
    const std::int32_t h = fs->FileOpen(bp::kSearchIndexFile, bp::fmOpenRead);
    if (h >= 0) {
      index_bytes = fs->FileGetSize(h);
      fs->FileClose(h);
    }
  }
  Measure("size", static_cast<double>(index_bytes) / 1e6, static_cast<double>(plain_bytes) / 1e6,
          "MB");
  if (!config.keep) std::filesystem::remove(path);
  return 0;
}
