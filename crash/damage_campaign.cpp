// damage_campaign: proves that one damaged byte, or a notebook cut short,
// costs at most the notes that byte belonged to, and that `bpn repair` says
// so whenever it cost anything.
//
// It makes a small notebook (two trees, about 30 items with notes of up to a
// few KB), learns which pages of the file hold each note's own bytes (its
// TEXT record, its BLOB blocks, and the BLOB map that locates them), then per run copies the notebook, damages
// one byte at a seeded random offset (or, one run in ten, cuts the file at a
// random length) and runs `bpn repair` on the copy. Afterwards every note
// must be back (same ID, same body, named by a tree node: in its own tree or
// under "Recovered items") unless the damage hit its own pages; and a run
// that lost a note must have exited 1 with a report.
//
//   damage_campaign [--runs N] [--seed S] [--bpn PATH] [--dir D] [--verbose]
//
// The last line is "N runs, N fully recovered, N reported losses, N silent
// losses, N unexplained losses"; the exit code is 0 only when there was no
// silent and no unexplained loss (a note lost though its own pages were not
// hit) and every repair ended with 0 or 1.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "container/page_format.h"
#include "container/part_format.h"
#include "container/single_file_system.h"
#include "engine/blob_store.h"
#include "engine/data_manager.h"
#include "engine/database.h"
#include "engine/record_format.h"
#include "engine/viza_dataset.h"
#include "notes/byte_stream.h"
#include "notes/node_tree.h"
#include "notes/notebook.h"
#include "notes/notebook_items.h"
#include "notes/notebook_rows.h"
#include "notes/schema.h"
#include "notes/tree_stream.h"
#include "platform/errors.h"
#include "testing/process_runner.h"

namespace bp {
namespace {

namespace fs = std::filesystem;

struct Options {
  int runs = 200;
  std::uint64_t seed = 1;
  std::string bpn;
  std::string dir;
  bool verbose = false;
};

class SilentPrompts : public TNotebookPrompts {
 public:
  std::optional<std::string> AskPassword(const std::string&, const std::string&,
                                         const std::string&) override {
    return std::nullopt;
  }
  void ShowMessage(const std::string& text) override { throw Exception("message: " + text); }
};

std::vector<std::uint8_t> Body(std::mt19937_64& rng, int n) {
  std::string text = "Note " + std::to_string(n) + "\n";
  const std::size_t length = 100 + rng() % 3000;
  for (std::size_t i = 0; i < length; ++i)
    text += i % 64 == 63 ? '\n' : static_cast<char>('a' + rng() % 26);
  return {text.begin(), text.end()};
}

// The small notebook: "Default" with 20 items (some nested), "Second" with 10.
void MakeNotebook(const std::string& path, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  SilentPrompts prompts;
  TNotebook nb;
  if (!nb.CreateNotebook(path, prompts) || !nb.OpenNotebook(path, prompts))
    throw Exception("the notebook could not be made");
  int n = 0;
  const auto fill = [&](int count) {
    TNotebookTrees& trees = nb.Trees();
    for (int i = 0; i < count; ++i) {
      const auto mode = static_cast<TInsertMode>(1 + rng() % 3);
      TTreeNode* node = InsertItem(trees, mode, [&](TNodeData& data) {
        data.Title = "item " + std::to_string(++n);
        return true;
      });
      if (!node) throw Exception("the item was refused");
      if (!nb.Notes().WriteCurrentBody(Body(rng, n))) throw Exception("the item has no note");
    }
    trees.SaveCurrent();
  };
  fill(19);
  nb.Trees().AddNewTree("Second", schema::kNewTreeImage);
  fill(10);
  nb.Close();
}

// What a notebook holds as the notes program sees it: the body of every TEXT
// row, and the note IDs that tree nodes name.
struct Contents {
  std::map<std::int32_t, std::vector<std::uint8_t>> bodies;
  std::set<std::int32_t> named;
  std::string error;
};

Contents ReadNotebook(const std::string& path) {
  Contents c;
  try {
    TVizaDatabase db;
    db.SetDatabaseName("DAMAGEREAD");
    db.SetDatabaseFileName(path);
    db.SetReadOnly(true);
    db.SetConnected(true);
    TVizaTable trees;
    TVizaTable texts;
    for (TVizaTable* t : {&trees, &texts}) {
      t->SetDatabaseName("DAMAGEREAD");
      t->SetReadOnly(true);
    }
    trees.SetTableName(std::string(schema::kTreeTable));
    texts.SetTableName(std::string(schema::kTextTable));
    trees.Open();
    for (trees.First(); !trees.Eof(); trees.Next()) {
      TNodeTree nodes;
      try {
        ByteStream stream(ReadBlobField(trees, schema::kTreeFieldTREE));
        LoadTreeFromStream(nodes, stream);
      } catch (const std::exception&) {
        // The nodes read before the fault still name their notes.
      }
      for (const TTreeNode* n = nodes.GetFirst(); n; n = nodes.GetNext(n))
        c.named.insert(n->Data.TextID);
    }
    texts.Open();
    for (texts.First(); !texts.Eof(); texts.Next()) {
      const auto id = static_cast<std::int32_t>(texts.FieldByName("ID").AsInteger());
      try {
        c.bodies[id] = ReadBlobField(texts, schema::kTextFieldTEXT);
      } catch (const std::exception&) {
        c.bodies[id] = {};
      }
    }
  } catch (const std::exception& e) {
    c.error = e.what();
  }
  aaShutdownEngine();
  return c;
}

// The pages of the notebook file (page numbers of the container) that hold
// each note's own bytes: its record in TEXT.dat and its blocks in TEXT.bdf.
std::map<std::int32_t, std::set<PageNo>> NotePages(const std::string& path,
                                                   std::int32_t& page_size) {
  std::map<std::int32_t, std::set<PageNo>> out;
  std::vector<PageNo> dat_pages;
  std::vector<PageNo> bdf_pages;
  // Every note's BLOB header (size, checksum, where its blocks are) lives in
  // the BLOB map, stored as one compressed stream: its pages are every note's
  // own, and a hit there costs the text of every note (reported, not silent).
  std::vector<PageNo> bif_pages;
  std::int64_t data_size = 0;
  {
    TContainerOptions options;
    options.mode = kOpenForReading;
    auto container = TESingleFileSystem::Open(path, options);
    container->FileDataPages("\\TEXT.dat", dat_pages);
    container->FileDataPages("\\TEXT.bdf", bdf_pages);
    container->FileDataPages("\\TEXT.bif", bif_pages);
    page_size = container->Facts().PageSize;
    data_size = page_size - static_cast<std::int64_t>(kPageHeaderSize);
  }
  const auto pages_of = [&](const std::vector<PageNo>& pages, std::int64_t from, std::int64_t length,
                            std::set<PageNo>& into) {
    for (std::int64_t p = from / data_size; p <= (from + length - 1) / data_size; ++p)
      if (p < static_cast<std::int64_t>(pages.size())) into.insert(pages[static_cast<std::size_t>(p)]);
  };
  TVizaDatabase db;
  db.SetDatabaseName("DAMAGEMAP");
  db.SetDatabaseFileName(path);
  db.SetReadOnly(true);
  db.SetConnected(true);
  TVizaTable texts;
  texts.SetDatabaseName("DAMAGEMAP");
  texts.SetReadOnly(true);
  texts.SetTableName(std::string(schema::kTextTable));
  texts.Open();
  TVizaDataManager& dm = *texts.DataManager();
  const TTableLayout& layout = dm.Layout();
  int blob_field = 0;
  for (std::size_t f = 0; f < dm.Definition().Fields.size(); ++f)
    if (dm.Definition().Fields[f].FieldName == schema::kTextFieldTEXT)
      blob_field = static_cast<int>(f);
  for (std::int32_t r = 0; r < dm.RecordCount(); ++r) {
    const ConstRecordBytes record(dm.RecordPtr(r), static_cast<std::size_t>(layout.RecordSize));
    const std::int32_t id = GetRecordKey(record, layout);
    std::set<PageNo>& pages = out[id];
    pages.insert(bif_pages.begin(), bif_pages.end());
    pages_of(dat_pages, layout.DataStart + static_cast<std::int64_t>(r) * layout.RecordSize,
             layout.RecordSize, pages);
    const TBLOBHeader& header = dm.BLOBs().Header(blob_field, r);
    for (const TBLOBPart& part : header.Extents)
      pages_of(bdf_pages, static_cast<std::int64_t>(part.Start) * dm.BLOBs().BlockSize(),
               static_cast<std::int64_t>(part.Count) * dm.BLOBs().BlockSize(), pages);
  }
  texts.Close();
  db.SetConnected(false);
  aaShutdownEngine();
  return out;
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string DefaultBpn(const char* argv0) {
  std::error_code ec;
  const fs::path self = fs::canonical("/proc/self/exe", ec);
  const fs::path base = ec ? fs::path(argv0).parent_path() : self.parent_path();
  return (base / ".." / "cli" / "bpn").lexically_normal().string();
}

int Run(const Options& o) {
  const std::string dir = o.dir.empty() ? fs::temp_directory_path() /
                                              ("bp_damage_" + std::to_string(::getpid()))
                                        : fs::path(o.dir);
  fs::create_directories(dir);
  const std::string original = dir + "/original.bpn";
  fs::remove(original);
  MakeNotebook(original, o.seed);
  const Contents expected = ReadNotebook(original);
  if (!expected.error.empty() || expected.bodies.size() < 30) {
    std::cerr << "the notebook to damage could not be read back: " << expected.error << "\n";
    return 2;
  }
  std::int32_t page_size = 0;
  const auto note_pages = NotePages(original, page_size);
  const std::vector<std::uint8_t> bytes = ReadAll(original);
  const std::string copy = dir + "/damaged.bpn";

  int recovered = 0, reported = 0, silent = 0, unexplained = 0, bad_exit = 0;
  std::mt19937_64 rng(o.seed * 7919 + 1);
  for (int run = 1; run <= o.runs; ++run) {
    std::vector<std::uint8_t> damaged = bytes;
    std::string what;
    // Pages whose bytes changed or went missing.
    std::set<PageNo> hit;
    const auto page_of = [&](std::size_t offset) -> PageNo {
      if (offset < kPartHeaderSize) return -2;  // the part header
      return static_cast<PageNo>((offset - kPartHeaderSize) / static_cast<std::size_t>(page_size));
    };
    if (rng() % 10 == 0) {
      const std::size_t length = rng() % bytes.size();
      damaged.resize(length);
      what = "cut at " + std::to_string(length);
      for (std::size_t p = length; p < bytes.size(); p += static_cast<std::size_t>(page_size))
        hit.insert(page_of(p));
      hit.insert(page_of(bytes.size() - 1));
      if (length > 0) hit.insert(page_of(length - 1));
    } else {
      const std::size_t offset = rng() % bytes.size();
      damaged[offset] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      what = "byte " + std::to_string(offset);
      hit.insert(page_of(offset));
    }
    fs::remove(copy);
    fs::remove(copy + "-journal");
    WriteAll(copy, damaged);
    testing_process::RunOptions ro;
    ro.clear_prefixes = {"BPN_"};
    const auto result = testing_process::RunProcess(o.bpn, {"repair", copy}, ro);
    const Contents after = ReadNotebook(copy);

    std::vector<std::int32_t> lost, lost_unhit;
    for (const auto& [id, body] : expected.bodies) {
      const auto it = after.bodies.find(id);
      const bool back = it != after.bodies.end() && it->second == body && after.named.count(id);
      if (back) continue;
      lost.push_back(id);
      bool own_hit = false;
      if (const auto p = note_pages.find(id); p != note_pages.end())
        for (PageNo page : p->second) own_hit = own_hit || hit.count(page) != 0;
      if (!own_hit) lost_unhit.push_back(id);
    }
    std::string verdict;
    if (result.code != 0 && result.code != 1) {
      ++bad_exit;
      verdict = "exit " + std::to_string(result.code);
    }
    if (lost.empty()) {
      ++recovered;
      if (verdict.empty()) verdict = "recovered";
    } else if (result.code == 0) {
      ++silent;
      verdict = "SILENT LOSS";
    } else {
      ++reported;
      if (verdict.empty()) verdict = "reported loss";
    }
    if (!lost_unhit.empty()) {
      ++unexplained;
      verdict += ", UNEXPLAINED";
    }
    if (o.verbose || verdict.find_first_of("SU") != std::string::npos ||
        result.code > 1 || result.code < 0) {
      std::cout << "run " << run << ": " << what << " (page " << *hit.begin() << "): " << verdict
                << ", exit " << result.code << ", " << lost.size() << " lost";
      if (!lost_unhit.empty()) {
        std::cout << " (not hit:";
        for (std::int32_t id : lost_unhit) std::cout << " " << id;
        std::cout << ")";
      }
      if (!after.error.empty()) std::cout << "; reads: " << after.error;
      std::cout << "\n";
      if (o.verbose) std::cout << result.out << result.err;
    }
  }
  std::error_code ec;
  if (o.dir.empty()) fs::remove_all(dir, ec);
  std::cout << o.runs << " runs, " << recovered << " fully recovered, " << reported
            << " reported losses, " << silent << " silent losses, " << unexplained
            << " unexplained losses\n";
  return silent == 0 && unexplained == 0 && bad_exit == 0 ? 0 : 1;
}

}  // namespace
}  // namespace bp

int main(int argc, char** argv) {
  bp::Options o;
  o.bpn = bp::DefaultBpn(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--runs") o.runs = std::stoi(next());
    else if (a == "--seed") o.seed = std::stoull(next());
    else if (a == "--bpn") o.bpn = next();
    else if (a == "--dir") o.dir = next();
    else if (a == "--verbose") o.verbose = true;
    else {
      std::cerr << "usage: damage_campaign [--runs N] [--seed S] [--bpn PATH] [--dir D] [--verbose]\n";
      return 2;
    }
  }
  try {
    return bp::Run(o);
  } catch (const std::exception& e) {
    std::cerr << "damage_campaign: " << e.what() << "\n";
    return 2;
  }
}
