// The power-cut layer: what it lets a cut keep and lose, and that a
// container's files (the notebook and its journal) all pass through it.
#include "testing/power_cut_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "container/huge_file.h"
#include "container/single_file_system.h"
#include "platform/file.h"
#include "platform/names.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

// Records every file the containers open and every name change while it
// lives.
class RecordingScope {
 public:
  RecordingScope()
      : previous_opener_(SetPartFileOpener(
            [this](const std::string& path, const FileOpenOptions& options, int* error) {
              return recorder_.Open(path, options, error);
            })),
        previous_observer_(SetDiskNameObserver(
            [this](DiskNameChange change, const std::string& path, const std::string& to) {
              recorder_.NameChanged(change, path, to);
            })) {}
  ~RecordingScope() {
    SetPartFileOpener(std::move(previous_opener_));
    SetDiskNameObserver(std::move(previous_observer_));
  }
  PowerCutRecorder& recorder() { return recorder_; }

 private:
  PowerCutRecorder recorder_;
  PartFileOpener previous_opener_;
  DiskNameObserver previous_observer_;
};

class PowerCutTest : public ::testing::Test {
 protected:
  std::string Live(const std::string& name) const { return live_.Path(name); }
  std::unique_ptr<File> Create(const std::string& name) {
    FileOpenOptions o;
    o.create = FileCreate::kCreateAlways;
    o.access = FileAccess::kReadWrite;
    return scope_.recorder().Open(Live(name), o);
  }
  // The files a cut now leaves with `seed`: name -> bytes.
  std::map<std::string, std::vector<std::uint8_t>> Cut(std::uint64_t seed) {
    const std::string dir = out_.Path("cut" + std::to_string(produced_++));
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(scope_.recorder().Produce(dir, seed));
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      EXPECT_TRUE(ReadWholeFile(entry.path().string(), files[entry.path().filename().string()]));
    return files;
  }
  void SyncFolder() { ASSERT_TRUE(SyncDiskDirectory(live_.path())); }

  TempDir live_, out_;
  RecordingScope scope_;
  int produced_ = 0;
};

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t value) {
  return std::vector<std::uint8_t>(n, value);
}

TEST_F(PowerCutTest, SyncedBytesAndNamesStayWhatCameLaterMayBeLost) {
  auto f = Create("a");
  ASSERT_TRUE(f->WriteAt(0, Bytes(1000, 1)));
  ASSERT_TRUE(f->Flush());
  // Synced bytes, but the new name is not on the disk until the folder is.
  EXPECT_EQ(Cut(0).count("a"), 1u);
  EXPECT_EQ(Cut(1).count("a"), 0u);
  SyncFolder();
  ASSERT_TRUE(f->WriteAt(500, Bytes(1000, 2)));
  ASSERT_TRUE(f->SetSize(1200));
  std::vector<std::uint8_t> all = Bytes(500, 1);
  all.resize(1200, 2);
  EXPECT_EQ(Cut(0).at("a"), all);             // what a killed process leaves
  EXPECT_EQ(Cut(1).at("a"), Bytes(1000, 1));  // only what was synced
  ASSERT_TRUE(f->Flush());
  for (std::uint64_t seed : {1, 2, 3, 4}) EXPECT_EQ(Cut(seed).at("a"), all) << seed;
}

TEST_F(PowerCutTest, UnsyncedRenamesAndDeletionsMayBeUndone) {
  auto a = Create("a");
  auto b = Create("b");
  ASSERT_TRUE(a->WriteAt(0, Bytes(100, 1)) && a->Flush());
  ASSERT_TRUE(b->WriteAt(0, Bytes(100, 2)) && b->Flush());
  SyncFolder();
  ASSERT_TRUE(RenameDiskFile(Live("a"), Live("c")));
  ASSERT_TRUE(DeleteDiskFile(Live("b")));
  ASSERT_TRUE(b->WriteAt(0, Bytes(100, 3)));  // through the handle still open
  const auto kept = Cut(0), synced = Cut(1);
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.at("c"), Bytes(100, 1));
  // A deletion the cut loses brings the file back with its synced bytes.
  EXPECT_EQ(synced.at("a"), Bytes(100, 1));
  EXPECT_EQ(synced.at("b"), Bytes(100, 2));
  EXPECT_EQ(synced.count("c"), 0u);
  SyncFolder();
  EXPECT_EQ(Cut(1).count("b"), 0u);
  EXPECT_EQ(Cut(1).at("c"), Bytes(100, 1));
}

// An unsynced write over synced bytes may be torn, but only at sector
// boundaries: every 512-byte sector is old or new, never a mix.
TEST_F(PowerCutTest, AnUnsyncedWriteTearsAtSectorBoundaries) {
  auto f = Create("a");
  ASSERT_TRUE(f->WriteAt(0, Bytes(4096, 1)) && f->Flush());
  SyncFolder();
  ASSERT_TRUE(f->WriteAt(256, Bytes(3072, 2)));  // starts and ends inside sectors
  bool torn = false;
  for (std::uint64_t seed = 2; seed < 40; ++seed) {
    const auto bytes = Cut(seed).at("a");
    ASSERT_EQ(bytes.size(), 4096u);
    int sectors_new = 0;
    for (std::size_t sector = 0; sector < 7; ++sector) {
      std::set<std::uint8_t> seen;
      for (std::size_t i = std::max<std::size_t>(sector * 512, 256);
           i < std::min<std::size_t>(sector * 512 + 512, 256 + 3072); ++i)
        seen.insert(bytes[i]);
      ASSERT_EQ(seen.size(), 1u) << "sector " << sector << " seed " << seed;
      sectors_new += *seen.begin() == 2;
    }
    torn = torn || (sectors_new > 0 && sectors_new < 7);
  }
  EXPECT_TRUE(torn) << "no seed tore the write";
}

// A new notebook's name is durable once its first sync returns, not only
// once some later journal happens to sync the folder.
TEST_F(PowerCutTest, ANewNotebookKeepsItsNameOnceSynced) {
  auto fs = TESingleFileSystem::Create(Live("n.bpn"), TContainerOptions{});
  ASSERT_TRUE(fs->Flush());
  const auto synced = Cut(1);
  ASSERT_EQ(synced.count("n.bpn"), 1u);
  EXPECT_NO_THROW(TESingleFileSystem::Open(out_.Path("cut0/n.bpn"), TContainerOptions{}));
}

// A container written through the layer, cut before each operation of a
// change that overwrites its pages: every cut leaves a notebook that opens
// with the change whole or not at all, and the journal is among the files
// the layer saw.
TEST_F(PowerCutTest, EveryCutOfAContainersChangeLeavesItWholeOrNotAtAll) {
  const std::string notebook = Live("n.bpn");
  auto fs = TESingleFileSystem::Create(notebook, TContainerOptions{});
  // One change: the file written anew in one write group, then synced.
  const auto put = [&](const std::vector<std::uint8_t>& bytes) {
    fs->BeginWriteGroup();
    const std::int32_t h = fs->FileOpen("\\f", fmCreate);
    ASSERT_GE(h, 0);
    ASSERT_EQ(fs->FileWrite(h, bytes.data(), static_cast<std::int32_t>(bytes.size())),
              static_cast<std::int32_t>(bytes.size()));
    fs->FileClose(h);
    ASSERT_TRUE(fs->EndWriteGroup());
    ASSERT_TRUE(fs->Flush());
  };
  const auto first = Bytes(20000, 7), second = Bytes(30000, 8);
  put(first);
  PowerCutRecorder& recorder = scope_.recorder();
  std::vector<std::string> cuts;
  bool journal_seen = false;
  std::function<void()> cut = [&] {
    for (std::uint64_t seed : {0, 1, 2, 3}) {
      const std::string dir = out_.Path("cut" + std::to_string(cuts.size()));
      std::filesystem::create_directories(dir);
      ASSERT_TRUE(recorder.Produce(dir, seed));
      journal_seen = journal_seen || FileExists(dir + "/n.bpn-journal");
      cuts.push_back(dir + "/n.bpn");
    }
    recorder.CutBefore(recorder.Operations() + 1, cut);
  };
  recorder.CutBefore(recorder.Operations() + 1, cut);
  put(second);
  recorder.CutBefore(0, nullptr);
  fs.reset();
  EXPECT_GT(cuts.size(), 20u);
  EXPECT_TRUE(journal_seen) << "the journal bypassed the containers' opener";
  for (const std::string& path : cuts) {
    auto cut_fs = TESingleFileSystem::Open(path, TContainerOptions{});
    const std::int32_t h = cut_fs->FileOpen("\\f", kOpenForReading);
    ASSERT_GE(h, 0) << path;
    std::vector<std::uint8_t> got(static_cast<std::size_t>(cut_fs->FileGetSize(h)));
    cut_fs->FileRead(h, got.data(), static_cast<std::int32_t>(got.size()));
    cut_fs->FileClose(h);
    EXPECT_TRUE(got == first || got == second) << path << ": " << got.size() << " bytes";
  }
}

}  // namespace
}  // namespace bp
