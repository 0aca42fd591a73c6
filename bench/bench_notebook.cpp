// A notebook as a person uses it: open it and read the first note, then jump
// from item to item. Both are measured through the calls the notebook window
// makes (TNotebook::OpenNotebook, TNotebookTrees::FocusNode, the note-body
// loader), without the window itself.
//
// The notebook is built first, through the same item commands the window runs
// (InsertItem, AddNewTree, WriteCurrentBody): T trees of N items each, every
// item with a note of about B bytes in the stored document format, in a tree
// shape of children, siblings and new top-level items picked at random.
//
// Then, each in a child process of its own (so its peak resident memory is
// its own):
//   ours  opens the notebook, which shows the first tree, and loads the
//         focused item's note: "open". Then S times: focus a random item of
//         that tree and load its note: "switch" (p50 and p95).
//   peer  reads the same bytes from a plain file holding the same tree stream
//         and note bodies: open the file and read the first tree's stream and
//         the first note ("open"); then for the same S items, read that item's
//         note at its known offset ("switch").
// The peer knows where every note lies before timing starts; ours finds it
// through the table's index, which is the work being measured.
//
// Usage: bench_notebook [--trees=T] [--items=N] [--note-size=B] [--switches=S]
//                       [--folder=DIR] [--seed=X] [--full] [--keep] [--reuse=STEM]
//   defaults: 10 trees x 1000 items, 2048-byte notes, 1000 switches, /tmp;
//   --full is the notebook of record, 10 trees x 10 000 items.
//   --keep leaves the built files (STEM.bpn, STEM.plain, STEM.meta) in place
//   and prints STEM; --reuse=STEM measures those files without building.
// Prints label lines, then
//   measure: ours <ms> ms, peer <ms> ms, ratio <peer/ours>   (open, p50, p95)
//   measure: ours <MB> MB, peer <MB> MB, ratio <peer/ours>   (peak memory)
// so a ratio above 1 means ours did better.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/child_process.h"
#include "bench/measure.h"
#include "notes/byte_stream.h"
#include "notes/document.h"
#include "notes/note_body_writer.h"
#include "notes/notebook.h"
#include "notes/notebook_items.h"
#include "notes/notebook_rows.h"
#include "notes/schema.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

double Millis(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

struct Config {
  int trees = 10;
  int items = 1000;
  int note_size = 2048;
  int switches = 1000;
  std::string folder = "/tmp";
  unsigned seed = 20261215;
  bool keep = false;
  std::string reuse;
  std::string stem;
};

void Require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// The notebook never asks for anything: it has no password and nobody else
// holds it.
class SilentPrompts : public bp::TNotebookPrompts {
 public:
  std::optional<std::string> AskPassword(const std::string&, const std::string&,
                                         const std::string&) override {
    return std::nullopt;
  }
  void ShowMessage(const std::string& text) override {
    throw std::runtime_error("unexpected message: " + text);
  }
};

// Where the peer finds its bytes: the first tree's stream, and each item of
// the first tree (in tree order) with its note's place in the plain file.
struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
struct Meta {
  Extent tree;
  std::vector<Extent> notes;
};

void SaveMeta(const std::string& path, const Meta& m) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto put = [&](std::uint64_t v) { out.write(reinterpret_cast<const char*>(&v), sizeof v); };
  put(m.tree.offset);
  put(m.tree.length);
  put(m.notes.size());
  for (const Extent& e : m.notes) {
    put(e.offset);
    put(e.length);
  }
  Require(static_cast<bool>(out), "cannot write " + path);
}

Meta LoadMeta(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const auto get = [&] {
    std::uint64_t v = 0;
    in.read(reinterpret_cast<char*>(&v), sizeof v);
    return v;
  };
  Meta m;
  m.tree.offset = get();
  m.tree.length = get();
  m.notes.resize(get());
  for (Extent& e : m.notes) {
    e.offset = get();
    e.length = get();
  }
  Require(static_cast<bool>(in), "cannot read " + path);
  return m;
}

// Note texts: words of a small vocabulary in paragraphs, so they compress
// about as prose does; each note starts with its item's number, which the
// switches check to be sure they showed the right note.
class NoteMaker {
 public:
  NoteMaker(int size, unsigned seed) : size_(size), rng_(seed) {}

  Bytes Make(std::int32_t text_id) {
    static const char* const kWords[] = {
        "the",     "notebook", "item",   "tree",  "note",   "branch", "of",    "and",
        "to",      "a",        "in",     "is",    "that",   "for",    "it",    "with",
        "meeting", "project",  "ideas",  "draft", "review", "today",  "later", "call",
        "list",    "remember", "friday", "plan",  "budget", "garden", "book",  "letter"};
    bp::TDocument doc = bp::NewDocument();
    doc.paragraphs.push_back({0, {{Stamp(text_id), 0, 0, ""}}});
    // Whole paragraphs until the stored body about reaches its size: the
    // style tables and the first paragraph are written once to learn their
    // cost, each further paragraph costs its text and a small record header.
    constexpr int kParagraphOverhead = 40;
    int size = static_cast<int>(bp::WriteNoteBody(doc).size());
    while (size < size_) {
      std::string text;
      const int words = 8 + static_cast<int>(rng_() % 40);
      for (int w = 0; w < words; ++w) {
        if (w > 0) text += ' ';
        text += kWords[rng_() % std::size(kWords)];
      }
      size += static_cast<int>(text.size()) + kParagraphOverhead;
      const std::int32_t style = rng_() % 5 == 0 ? 1 : 0;
      doc.paragraphs.push_back({0, {{std::move(text), style, 0, ""}}});
    }
    Bytes body = bp::WriteNoteBody(doc);
    return body;
  }

  static std::string Stamp(std::int32_t text_id) { return "Note " + std::to_string(text_id); }

 private:
  int size_;
  std::mt19937 rng_;
};

// ----------------------------------------------------------------- build --

struct BuildResult {
  double seconds = 0;
  std::uint64_t notebook_bytes = 0;
  std::uint64_t note_bytes = 0;
};

class PlainFile {
 public:
  explicit PlainFile(const std::string& path) : out_(path, std::ios::binary | std::ios::trunc) {
    Require(static_cast<bool>(out_), "cannot create " + path);
  }
  Extent Append(const Bytes& bytes) {
    const Extent e{offset_, bytes.size()};
    out_.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    offset_ += bytes.size();
    return e;
  }
  void Close() {
    out_.close();
    Require(static_cast<bool>(out_), "cannot write the plain file");
  }

 private:
  std::ofstream out_;
  std::uint64_t offset_ = 0;
};

// Gives the focused item (just made or just focused) a note of its own.
void WriteFocusedNote(bp::TNotebook& nb, NoteMaker& maker, PlainFile& plain,
                      std::vector<Extent>& by_id, std::uint64_t& note_bytes) {
  const bp::TTreeNode* node = nb.Trees().Tree().FocusedNode();
  Require(node != nullptr, "no item is focused");
  const std::int32_t id = node->Data.TextID;
  const Bytes body = maker.Make(id);
  Require(nb.Notes().WriteCurrentBody(body), "the focused item has no note row");
  if (static_cast<std::size_t>(id) >= by_id.size()) by_id.resize(static_cast<std::size_t>(id) + 1);
  by_id[static_cast<std::size_t>(id)] = plain.Append(body);
  note_bytes += body.size();
}

BuildResult Build(const Config& c) {
  const std::string path = c.stem + ".bpn";
  std::remove(path.c_str());
  const auto start = Clock::now();
  SilentPrompts prompts;
  bp::TNotebook nb;
  Require(nb.CreateNotebook(path, prompts), "cannot create " + path);
  Require(nb.OpenNotebook(path, prompts), "cannot open " + path);

  PlainFile plain(c.stem + ".plain");
  NoteMaker maker(c.note_size, c.seed);
  std::mt19937 rng(c.seed + 1);
  std::vector<Extent> by_id;
  BuildResult result;
  for (int t = 0; t < c.trees; ++t) {
    // The first tree and its first item come with the notebook; every later
    // tree comes with its first item too.
    if (t > 0) nb.Trees().AddNewTree("Tree " + std::to_string(t + 1), bp::schema::kImageTree);
    nb.Trees().FocusFirstNode();
    WriteFocusedNote(nb, maker, plain, by_id, result.note_bytes);
    for (int i = 1; i < c.items; ++i) {
      const unsigned pick = rng() % 10;
      const bp::TInsertMode mode = pick < 3    ? bp::TInsertMode::kChild
                                   : pick == 3 ? bp::TInsertMode::kRoot
                                               : bp::TInsertMode::kAfter;
      const std::string title = "Item " + std::to_string(t + 1) + "." + std::to_string(i);
      bp::TTreeNode* node = bp::InsertItem(nb.Trees(), mode, [&](bp::TNodeData& data) {
        data.Title = title;
        data.ImageIndex = static_cast<std::int32_t>(rng() % bp::schema::kImageCount);
        return true;
      });
      Require(node != nullptr, "the item was refused");
      WriteFocusedNote(nb, maker, plain, by_id, result.note_bytes);
    }
    std::fprintf(stderr, "built tree %d of %d\n", t + 1, c.trees);
  }
  nb.Close();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // The peer's directory: the first tree as the notebook stores it, and its
  // items' notes in tree order.
  Require(nb.OpenNotebook(path, prompts), "cannot reopen " + path);
  Meta meta;
  const bp::TTreeTab* tab = nb.Trees().ActiveTreeTab();
  Require(tab != nullptr, "the notebook shows no tree");
  bp::SelectRow(nb.TreeTable(), tab->Id);
  meta.tree = plain.Append(bp::ReadBlobField(nb.TreeTable(), bp::schema::kTreeFieldTREE));
  bp::TNodeTree& tree = nb.Trees().Tree();
  for (const bp::TTreeNode* n = tree.GetFirst(); n; n = tree.GetNext(n))
    meta.notes.push_back(by_id.at(static_cast<std::size_t>(n->Data.TextID)));
  nb.Close();
  plain.Close();
  SaveMeta(c.stem + ".meta", meta);

  std::ifstream size_of(path, std::ios::binary | std::ios::ate);
  result.notebook_bytes = static_cast<std::uint64_t>(size_of.tellg());
  return result;
}

// --------------------------------------------------------------- measure --

struct SideResult {
  bool ok = false;
  char error[256] = {};
  double open_ms = 0;
  double p50_ms = 0;
  double p95_ms = 0;
  double max_ms = 0;
  std::int64_t items = 0;
  long peak_kb = 0;
  BuildResult built;  // the build's own figures
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void Summarise(const std::vector<double>& times, SideResult& r) {
  r.p50_ms = Percentile(times, 0.50);
  r.p95_ms = Percentile(times, 0.95);
  r.max_ms = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
}

// The items both sides visit: positions in the first tree's item order.
std::vector<std::size_t> SwitchTargets(const Config& c, std::size_t items) {
  std::mt19937 rng(c.seed + 2);
  std::uniform_int_distribution<std::size_t> pick(0, items - 1);
  std::vector<std::size_t> targets(static_cast<std::size_t>(c.switches));
  for (auto& t : targets) t = pick(rng);
  return targets;
}

bool StartsWithStamp(const bp::TDocument& doc, std::int32_t text_id) {
  return !doc.paragraphs.empty() && !doc.paragraphs[0].runs.empty() &&
         doc.paragraphs[0].runs[0].text == NoteMaker::Stamp(text_id);
}

void RunOurs(const Config& c, SideResult& r) {
  SilentPrompts prompts;
  bp::TNotebook nb;
  auto start = Clock::now();
  Require(nb.OpenNotebook(c.stem + ".bpn", prompts), "cannot open the notebook");
  bp::TLoadedBody first = nb.Notes().LoadCurrentNote();
  r.open_ms = Millis(start);
  const bp::TTreeNode* focused = nb.Trees().Tree().FocusedNode();
  Require(focused && StartsWithStamp(first.doc, focused->Data.TextID), "wrong first note");

  std::vector<bp::TTreeNode*> nodes;
  bp::TNodeTree& tree = nb.Trees().Tree();
  for (bp::TTreeNode* n = tree.GetFirst(); n; n = tree.GetNext(n)) nodes.push_back(n);
  r.items = static_cast<std::int64_t>(nodes.size());
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(c.switches));
  for (const std::size_t i : SwitchTargets(c, nodes.size())) {
    bp::TTreeNode* node = nodes[i];
    start = Clock::now();
    nb.Trees().FocusNode(node);
    bp::TLoadedBody shown = nb.Notes().LoadCurrentNote();
    times.push_back(Millis(start));
    Require(StartsWithStamp(shown.doc, node->Data.TextID), "a switch showed the wrong note");
  }
  Summarise(times, r);
  nb.Close();
}

void ReadExactly(int fd, const Extent& e, Bytes& into) {
  into.resize(e.length);
  std::size_t done = 0;
  while (done < e.length) {
    const ssize_t got =
        ::pread(fd, into.data() + done, e.length - done, static_cast<off_t>(e.offset + done));
    Require(got > 0, "short read from the plain file");
    done += static_cast<std::size_t>(got);
  }
}

void RunPeer(const Config& c, SideResult& r) {
  const Meta meta = LoadMeta(c.stem + ".meta");
  Require(!meta.notes.empty(), "the plain file holds no notes");
  Bytes tree, note;
  auto start = Clock::now();
  const int fd = ::open((c.stem + ".plain").c_str(), O_RDONLY);
  Require(fd >= 0, "cannot open the plain file");
  ReadExactly(fd, meta.tree, tree);
  ReadExactly(fd, meta.notes[0], note);
  r.open_ms = Millis(start);
  r.items = static_cast<std::int64_t>(meta.notes.size());
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(c.switches));
  for (const std::size_t i : SwitchTargets(c, meta.notes.size())) {
    start = Clock::now();
    ReadExactly(fd, meta.notes[i], note);
    times.push_back(Millis(start));
  }
  ::close(fd);
  Summarise(times, r);
}

bool ParseArg(const bench::OptionArg& arg, Config& c) {
  if (arg.Is("--full")) {
    c.trees = 10;
    c.items = 10000;
    return true;
  }
  if (arg.Is("--keep")) return c.keep = true;
  return arg.Number("--trees", c.trees) || arg.Number("--items", c.items) ||
         arg.Number("--note-size", c.note_size) || arg.Number("--switches", c.switches) ||
         arg.Value("--folder", c.folder) || arg.Value("--reuse", c.reuse) || arg.Seed(c.seed);
}

void RemoveFiles(const Config& c) {
  for (const char* ext : {".bpn", ".plain", ".meta"}) std::remove((c.stem + ext).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Config c;
  if (const auto stop = bench::RunOptionParser(
          argc, argv,
          "usage: bench_notebook [--trees=T] [--items=N] [--note-size=B] [--switches=S] "
          "[--folder=DIR] [--seed=X] [--full] [--keep] [--reuse=STEM]",
          [&](const bench::OptionArg& arg) { return ParseArg(arg, c); }))
    return *stop;
  if (c.trees < 1 || c.items < 1 || c.note_size < 1 || c.switches < 1) {
    std::fprintf(stderr,
                 "bench_notebook: --trees, --items, --note-size and --switches must be at least "
                 "1\n");
    return 2;
  }
  if (!c.reuse.empty()) {
    c.stem = c.reuse;
    c.keep = true;
  } else {
    c.stem = c.folder + "/bench_notebook." + std::to_string(::getpid());
    std::printf("%d trees x %d items, notes of about %d bytes, in %s\n", c.trees, c.items,
                c.note_size, c.folder.c_str());
    const SideResult b =
        bench::RunInChild<SideResult>("build", [&](SideResult& r) { r.built = Build(c); });
    if (!b.ok) {
      std::fprintf(stderr, "bench_notebook: build: %s\n", b.error);
      RemoveFiles(c);
      return 1;
    }
    std::printf("built in %.1f s: notebook %llu bytes holding %llu bytes of notes\n",
                b.built.seconds, static_cast<unsigned long long>(b.built.notebook_bytes),
                static_cast<unsigned long long>(b.built.note_bytes));
  }
  const SideResult ours =
      bench::RunInChild<SideResult>("ours", [&](SideResult& r) { RunOurs(c, r); });
  const SideResult peer =
      bench::RunInChild<SideResult>("peer", [&](SideResult& r) { RunPeer(c, r); });
  if (!c.keep) RemoveFiles(c);
  for (const SideResult* r : {&ours, &peer}) {
    if (!r->ok) {
      std::fprintf(stderr, "bench_notebook: %s side: %s\n", r == &ours ? "ours" : "peer", r->error);
      return 1;
    }
  }
  if (c.keep) std::printf("files kept: %s.bpn, .plain, .meta\n", c.stem.c_str());
  const auto measure = [](const char* label, double o, double p, const char* unit) {
    bench::PrintMeasure(label, o, p, unit, bench::Better::kLess);
  };
  std::printf("first tree: %lld items; %d switches to a random item's note\n",
              static_cast<long long>(ours.items), c.switches);
  measure("open: from opening the file to the first note shown (goal: under 1000 ms)", ours.open_ms,
          peer.open_ms, "ms");
  measure("switch p50: focus a random item and load its note", ours.p50_ms, peer.p50_ms, "ms");
  measure("switch p95 (goal: under 10 ms)", ours.p95_ms, peer.p95_ms, "ms");
  std::printf("slowest switch: ours %.3f ms, peer %.3f ms\n", ours.max_ms, peer.max_ms);
  measure("peak memory (each side in its own process)", ours.peak_kb / 1024.0,
          peer.peak_kb / 1024.0, "MB");
  return 0;
}
