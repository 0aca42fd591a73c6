/*
 * Runs chains of small part files through writing, reopening, resizing, renaming, damage and
 * misuse, and compares what comes back with a known pattern or model. The tests of the
 * parameterised fixture run twice, on disk and in memory; where the two differ, a test looks at
 * part files in one case and at memory part bytes in the other. Two further tests cover opening in
 * memory with nothing to open and moving a chain between disk and memory. The last drives a cached
 * disk chain with pseudo-random operations, then rereads its parts through an uncached chain.
 */
#include "container/huge_file.h"

#include <gtest/gtest.h>

#include <numeric>

#include "container/container_fixture_test.h"
#include "container/page_file.h"
#include "platform/byte_order.h"
#include "platform/file.h"

namespace bp {
namespace {

using testing_container::ErrorText;
using testing_container::Where;

constexpr std::int64_t kSmallPart = 1000;  // 720 data bytes per part

// Neighbouring values differ by 31, which is odd, so the sequence repeats only after 256 bytes. A
// part holds 720 data bytes, no multiple of 256, so bytes taken from the same offset of a
// neighbouring part do not match.
std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return v;
}

class HugeFileTest : public ::testing::TestWithParam<Where> {
 protected:
  // Must stay declared before path, whose initialiser calls it.
  TempDir dir;
  bool memory = GetParam() == Where::kMemory;
  std::string path = dir.Path("note.bpn");

  std::unique_ptr<TESFSHugeFile> Make(std::int64_t maxPart = kSmallPart, bool readOnly = false) {
    // Neither exclusive nor denying writers, so ReadCacheActive() is false and the fixture's reads
    // go to the parts. This sharing also lets Read() open a part file while the chain still holds
    // it.
    return std::make_unique<TESFSHugeFile>(path, maxPart, memory, false, readOnly);
  }
  // A chain of three small parts holding `data`.
  std::unique_ptr<TESFSHugeFile> MakeChain(const std::vector<std::uint8_t>& data) {
    // The part count follows from the data: 2000 bytes give three parts, 1000 give two and 10 give
    // one. The chain is returned open with its position after the data, so a test has to Seek
    // before reading back.
    auto f = Make();
    EXPECT_TRUE(f->InternalOpen(true));
    f->WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    return f;
  }
  std::string NextName(TESFSHugeFile& f, int k) {
    // Decodes the stored header instead of asking PartName(), so the result is the name that a
    // later open would follow.
    auto bytes = memory ? f.MemoryPartBytes(k) : Read(f.PartName(k));
    PartHeader h;
    EXPECT_TRUE(DecodePartHeader(bytes, h));
    return h.next_part_name;
  }
  static std::vector<std::uint8_t> Read(const std::string& p) {
    std::vector<std::uint8_t> out;
    ReadWholeFile(p, out);
    return out;
  }
};

TEST_P(HugeFileTest, WritingPastAPartStartsTheNextOne) {
  // 2000 bytes split into 720 + 720 + 560, so two parts are full and the last file is 280 + 560 =
  // 840 bytes long.
  const auto data = Pattern(2000);
  auto f = MakeChain(data);
  ASSERT_EQ(f->PartCount(), 3);
  EXPECT_EQ(f->Size(), 2000);
  EXPECT_EQ(f->PartName(1), path + "1");
  EXPECT_EQ(f->PartName(2), path + "2");
  EXPECT_EQ(NextName(*f, 0), "note.bpn1");
  EXPECT_EQ(NextName(*f, 1), "note.bpn2");
  EXPECT_EQ(NextName(*f, 2), "");
  if (!memory) {
    EXPECT_EQ(DiskFileSize(path), kSmallPart);
    EXPECT_EQ(DiskFileSize(path + "2"), 280 + 2000 - 2 * 720);
  }
  f->Close();
  ASSERT_TRUE(f->InternalOpen(false));  // memory parts survive the close
  EXPECT_EQ(f->Size(), 2000);
  std::vector<std::uint8_t> back(2000);
  f->Seek(0, 0);
  f->ReadBuffer(back.data(), 2000);
  EXPECT_EQ(back, data);

  ASSERT_TRUE(f->SetSize(100));  // shrinking drops trailing parts
  EXPECT_EQ(f->PartCount(), 1);
  // The part that is now last must lose its stored next name, otherwise the next open would look
  // for a deleted part.
  EXPECT_EQ(NextName(*f, 0), "");
  if (!memory) {
    EXPECT_FALSE(FileExists(path + "1"));
  }
}

// Scatter/gather transfers inside one part, across part boundaries, and
// growing the chain at its end, all land where plain writes would.
TEST_P(HugeFileTest, ScatterGatherTransfersFollowTheParts) {
  auto f = MakeChain(std::vector<std::uint8_t>(700, 0));
  auto expected = std::vector<std::uint8_t>(700, 0);
  const auto data = Pattern(1500);
  struct Case {
    std::int64_t at;
    std::size_t length;
  };
  // Inside part 0; across parts 0 and 1; from the end, adding parts 1 and 2.
  for (const Case& k : {Case{10, 300}, Case{600, 400}, Case{700, 1500}}) {
    SCOPED_TRACE(k.at);
    const std::size_t half = k.length / 2;
    std::vector<std::span<const std::uint8_t>> pieces{
        std::span(data).first(half), std::span(data).subspan(half, k.length - half)};
    // The size goes from 700 to 1000 to 2200. The first write stays inside the data, the second
    // brings in part 1, and the third overwrites bytes 700 to 999 before it adds parts 2 and 3.
    ASSERT_EQ(f->WriteAtV(k.at, pieces), static_cast<std::int64_t>(k.length));
    if (expected.size() < static_cast<std::size_t>(k.at) + k.length)
      expected.resize(static_cast<std::size_t>(k.at) + k.length);
    std::copy_n(data.begin(), k.length, expected.begin() + k.at);
    EXPECT_EQ(f->Size(), static_cast<std::int64_t>(expected.size()));
  }
  // Three parts hold 2160 bytes, so the last 40 of the 2200 need a fourth.
  EXPECT_EQ(f->PartCount(), 4);
  std::vector<std::uint8_t> a(1000), b(1200);
  std::vector<std::span<std::uint8_t>> targets{a, b};
  // The targets meet at 1000, while the parts meet at 720, 1440 and 2160, so both pieces are
  // themselves split across parts.
  EXPECT_EQ(f->ReadAtV(0, targets), 2200);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), expected.begin()));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), expected.begin() + 1000));
}

TEST_P(HugeFileTest, DamagedChainsDoNotOpen) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<std::vector<std::uint8_t>>& parts);
  };
  // Each entry damages a fresh copy of the same three-part chain in one way. The undamaged entry
  // has to stay first, because the check at the end of the loop expects only that one to open.
  const Case cases[] = {
      {"undamaged (opens)", [](auto&) {}},
      {"missing last part", [](auto& p) { p.pop_back(); }},
      {"part signature", [](auto& p) { p[1][0] = 'X'; }},
      {"part shorter than its header", [](auto& p) { p[2].resize(100); }},
      {"part not full but names a next one", [](auto& p) { p[1].resize(900); }},
      {"next name leaves the folder",
       [](auto& p) {
         // Five bytes are copied so that the terminating zero goes along and ends the name before
         // the rest of the old "note.bpn1".
         const char evil[] = "../x";
         std::copy(evil, evil + 5, p[0].begin() + 16);
       }},
      {"part size below the header", [](auto& p) { PutU64LE(p[0].data() + 8, 200); }},
  };
  const auto data = Pattern(2000);
  std::vector<std::vector<std::uint8_t>> good;
  {
    // Keeps the bytes of the intact parts and then deletes the chain, so that the cases start from
    // these copies alone.
    auto f = MakeChain(data);
    for (int k = 0; k < f->PartCount(); ++k)
      good.push_back(memory ? f->MemoryPartBytes(k) : Read(f->PartName(k)));
    f->Delete();
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto parts = good;
    k.damage(parts);
    auto f = Make();
    if (memory) {
      std::vector<std::pair<std::string, std::vector<std::uint8_t>>> named;
      for (std::size_t i = 0; i < parts.size(); ++i)
        named.push_back({i == 0 ? path : path + std::to_string(i), parts[i]});
      f->AdoptMemoryParts(named);
    } else {
      // Part files of the previous case are still there. Without this, the case with a missing
      // last part would find the old part 2 and open.
      DeleteDiskFile(path + "1");
      DeleteDiskFile(path + "2");
      for (std::size_t i = 0; i < parts.size(); ++i)
        WriteWholeFile(i == 0 ? path : path + std::to_string(i), parts[i]);
    }
    // Compares pointers, not text: k refers to an element of cases, so the two are equal for the
    // first entry only. Damage has to be reported as false, not as an exception.
    EXPECT_EQ(f->InternalOpen(false), k.name == cases[0].name);
  }
}

TEST_P(HugeFileTest, RenameMovesEveryPart) {
  auto f = MakeChain(Pattern(1000));
  ASSERT_EQ(f->PartCount(), 2);
  ASSERT_TRUE(f->RenameFile(dir.Path("other.bpn")));
  EXPECT_EQ(f->FileName(), dir.Path("other.bpn"));
  EXPECT_EQ(NextName(*f, 0), "other.bpn1");
  if (!memory) {
    EXPECT_TRUE(FileExists(dir.Path("other.bpn")));
    EXPECT_TRUE(FileExists(dir.Path("other.bpn1")));
    EXPECT_FALSE(FileExists(path));
    EXPECT_FALSE(FileExists(path + "1"));
  }
  std::vector<std::uint8_t> back(1000);
  // Reads through the object that did the renaming, without reopening, so the chain must still
  // reach its data under the new names.
  f->Seek(0, 0);
  f->ReadBuffer(back.data(), 1000);
  EXPECT_EQ(back, Pattern(1000));
  ASSERT_TRUE(f->Delete());
  if (!memory) {
    EXPECT_FALSE(FileExists(dir.Path("other.bpn1")));
  }
}

TEST_P(HugeFileTest, EmbeddedContainerIsFoundAtItsBaseOffset) {
  std::vector<std::uint8_t> container;
  {
    // The manager lives only in this block, so it is gone before its file is replaced by the
    // larger image at the same path.
    auto pm = TPageFileManager::Create(path, testing_container::Options({}, fmCreate, memory));
    ASSERT_TRUE(pm->AddPages(2));
    container = memory ? pm->PhysicalFile().MemoryPartBytes(0) : Read(path);
  }
  // 70000 bytes of other data (more than one search step), then the marker.
  std::vector<std::uint8_t> image = Pattern(70000);
  image.insert(image.end(), {'A', 'A', 'M', 'V'});
  image.insert(image.end(), container.begin(), container.end());
  // The default part size is needed here, since the whole image lies in a single part far longer
  // than kSmallPart.
  auto f = Make(-1);
  if (memory) {
    f->AdoptMemoryParts({{path, image}});
  } else {
    WriteWholeFile(path, image);
  }
  auto pm = TPageFileManager::Open(std::move(f), testing_container::Options({}, fmOpenReadWrite));
  // The container starts right behind the 70000 foreign bytes and the 4-byte marker.
  EXPECT_EQ(pm->PhysicalFile().BaseOffset(), 70004);
  EXPECT_EQ(pm->Header().TotalPageCount, 3);
  ASSERT_TRUE(pm->AddPages(1));
  // The logical size counts pages only: three from before plus the added one. The base offset and
  // the 280-byte part header show up only in the physical length checked below.
  EXPECT_EQ(pm->PhysicalFile().Size(), 4 * 4096);
  auto bytes = memory ? pm->PhysicalFile().MemoryPartBytes(0) : Read(path);
  EXPECT_EQ(bytes.size(), 70004u + 280 + 4 * 4096);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 70000, Pattern(70000).begin()));
}

TEST_P(HugeFileTest, MisuseRaises) {
  auto f = MakeChain(Pattern(10));
  EXPECT_EQ(ErrorText([&] { f->InternalOpen(false); }),
            "TESFSHugeFile.InternalOpen - File is already open.");
  EXPECT_EQ(ErrorText([&] { f->Seek(-1, 0); }),
            "TESFSHugeFile.Seek - Offset < 0 from file beginning.");
  // Seeking beyond the 10 bytes is allowed; it is the read from there that raises.
  f->Seek(11, 0);
  std::uint8_t b[4];
  EXPECT_EQ(ErrorText([&] { f->Read(b, 4); }), "TESFSHugeFile.Read - Stream read error.");
  // Two bytes are left from position 8, and an exact transfer of four raises instead of returning
  // the shorter count.
  f->Seek(8, 0);
  EXPECT_EQ(ErrorText([&] { f->ReadBuffer(b, 4); }),
            "TESFSAbstractFile.ReadBuffer - Stream read error");
}

INSTANTIATE_TEST_SUITE_P(Both, HugeFileTest, ::testing::Values(Where::kDisk, Where::kMemory),
                         testing_container::WhereName);

// There are neither adopted parts nor a disk chain to load, so opening raises instead of returning
// false.
TEST(HugeFileMemory, OpeningAFileThatWasNeverCreatedRaises) {
  TempDir dir;
  TESFSHugeFile f(dir.Path("none"), -1, true, false, false);
  EXPECT_EQ(ErrorText([&] { f.InternalOpen(false); }),
            "TESFSMemoryFile.Open - File cannot be open, only creation is available.");
}

TEST(HugeFileMemory, MovesBetweenDiskAndMemory) {
  TempDir dir;
  const std::string path = dir.Path("n");
  TESFSHugeFile f(path, kSmallPart, false, false, false);
  ASSERT_TRUE(f.InternalOpen(true));
  const auto data = Pattern(1500);
  f.WriteBuffer(data.data(), 1500);
  f.SetInMemory(true);
  // The delete itself has to succeed, which shows that moving to memory leaves the part files in
  // place. The read below then depends on the memory copy of bytes 720 to 1439.
  ASSERT_TRUE(DeleteDiskFile(path + "1"));  // memory no longer needs the disk
  std::vector<std::uint8_t> back(1500);
  f.Seek(0, 0);
  f.ReadBuffer(back.data(), 1500);
  EXPECT_EQ(back, data);
  f.SetInMemory(false);  // written back to disk, all parts
  f.Close();
  // Opened with the default part size, yet three parts are expected, so the part size must come
  // from the stored chain and not from the constructor argument.
  TESFSHugeFile g(path, -1, false, false, true);
  ASSERT_TRUE(g.InternalOpen(false));
  EXPECT_EQ(g.Size(), 1500);
  EXPECT_EQ(g.PartCount(), 3);
}

}  // namespace
}  // namespace bp

namespace bp {
namespace {

// Random writes, reads (plain and scattered), growth and shrinking through a
// chain that caches its reads must always read what a model holds, with a
// cache small enough to evict and blocks that span parts.
TEST(HugeFileReadCache, ReadsStayCoherentWithWritesAndResizes) {
  TempDir dir;
  const std::string path = dir.Path("cached.bpn");
  // The bound applies to chains constructed afterwards, so it is lowered before f is constructed
  // and put back right after. Three blocks are far less than the 30000 bytes of data, which forces
  // evictions.
  const std::int64_t saved = TESFSHugeFile::ReadCacheBytes();
  TESFSHugeFile::SetReadCacheBytes(3 * TBlockCache::kBlockSize);
  std::vector<std::uint8_t> model = Pattern(30000);
  {
    // A part of 5000 bytes holds 4720 data bytes, so the initial data fills six parts and some of
    // a seventh.
    TESFSHugeFile f(path, 5000, false, false, false);
    ASSERT_TRUE(f.InternalOpen(true));
    f.WriteBuffer(model.data(), static_cast<std::int64_t>(model.size()));
    f.Close();
  }
  TESFSHugeFile f(path, 5000, false, false, false, /*denyWrite=*/true);
  TESFSHugeFile::SetReadCacheBytes(saved);
  ASSERT_TRUE(f.InternalOpen(false));
  ASSERT_TRUE(f.ReadCacheActive());
  std::uint32_t seed = 12345;
  // A fixed seed makes each run repeat the same steps. The low bits of such a generator have short
  // periods, so they are shifted out before the modulo; the result lies in 0 to bound - 1.
  auto next = [&](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (int step = 0; step < 3000; ++step) {
    const auto size = static_cast<std::int64_t>(model.size());
    const std::uint32_t op = next(10);
    // The + 1 lets at equal size, so that writes can append and reads can start exactly at the
    // end.
    const std::int64_t at = next(static_cast<std::uint32_t>(size + 1));
    const std::int64_t len = 1 + next(op < 2 ? 9000 : 300);
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
    if (op < 3) {  // write, at times past the end
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(len));
      for (auto& b : bytes) b = static_cast<std::uint8_t>(next(256));
      f.Seek(at, 0);
      ASSERT_EQ(f.Write(bytes.data(), len), len);
      if (at + len > size) model.resize(static_cast<std::size_t>(at + len));
      std::copy(bytes.begin(), bytes.end(), model.begin() + at);
    } else if (op == 3) {  // the same through a scatter write
      std::vector<std::uint8_t> a(static_cast<std::size_t>(len), 0xA5), b(40, 0x5A);
      // Keeps scatter writes inside the current data; a step that would pass the end is skipped.
      if (at + len + 40 > size) continue;
      const std::span<const std::uint8_t> pieces[] = {a, b};
      ASSERT_EQ(f.WriteAtV(at, pieces), len + 40);
      std::copy(a.begin(), a.end(), model.begin() + at);
      std::copy(b.begin(), b.end(), model.begin() + at + len);
    } else if (op == 4) {  // shrink or grow
      // Changes the size by -6000 to +5999 but never goes below 1000: from 3000, a draw of 0 would
      // give -3000 and becomes 1000.
      const std::int64_t to = std::max<std::int64_t>(1000, size + next(12000) - 6000);
      ASSERT_TRUE(f.SetSize(to));
      model.resize(static_cast<std::size_t>(to), 0);
      // What growth exposes is whatever the parts hold: read it into the model.
      if (to > size) {
        f.Seek(size, 0);
        f.ReadBuffer(model.data() + size, to - size);
      }
    } else if (op < 8) {
      // A read that passes the end returns only what is left, and at the end itself it returns 0
      // without raising.
      const std::int64_t n = std::min(len, size - at);
      std::vector<std::uint8_t> got(static_cast<std::size_t>(len));
      f.Seek(at, 0);
      ASSERT_EQ(f.Read(got.data(), len), n);
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, model.begin() + at));
    } else {
      // Halving leaves both pieces within the data and drops an odd byte. With at most one byte
      // left, n is 0 and an empty transfer must return 0.
      const std::int64_t n = std::min<std::int64_t>(len, size - at) / 2;
      std::vector<std::uint8_t> a(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n));
      const std::span<std::uint8_t> pieces[] = {a, b};
      ASSERT_EQ(f.ReadAtV(at, pieces), 2 * n);
      ASSERT_TRUE(std::equal(a.begin(), a.end(), model.begin() + at));
      ASSERT_TRUE(std::equal(b.begin(), b.end(), model.begin() + at + n));
    }
  }
  // The parts themselves hold the model too.
  f.Close();
  // Without a sharing restriction this chain has no cache, so a write that reached only the cached
  // blocks of f would show up here.
  TESFSHugeFile plain(path, 5000, false, false, true);
  ASSERT_TRUE(plain.InternalOpen(false));
  ASSERT_FALSE(plain.ReadCacheActive());
  std::vector<std::uint8_t> stored(model.size());
  ASSERT_EQ(plain.Size(), static_cast<std::int64_t>(model.size()));
  // There is no Seek first, so this also relies on a fresh open starting at position 0.
  plain.ReadBuffer(stored.data(), plain.Size());
  EXPECT_EQ(stored, model);
}

}  // namespace
}  // namespace bp
