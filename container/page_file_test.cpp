/*
 * Exercises the page file from the outside: a test makes a container through ContainerFile, writes
 * pages, then reads them back, reopens the container, or damages a copy of its bytes and opens
 * that. The offsets rest on one layout: a 280-byte part header, then 4096-byte pages, where page 0
 * holds the 256-byte container header and the others carry 32 bytes of page header before 4064
 * bytes of data. Failed page transfers come back as false or a short count with a code in
 * LastError, while bad headers, bad arguments and unknown encryption types raise. PageFileTest
 * cases run both on disk and in memory; the plain TEST cases choose their own setting.
 */
#include "container/page_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "container/container_fixture_test.h"
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "protection/cipher.h"

namespace bp {
namespace {

using testing_container::ContainerFile;
using testing_container::ErrorText;
using testing_container::PhysicalPageOffset;
using testing_container::Where;

// The parameter says where the container lives, so a TEST_P body must hold for a disk file and a
// memory image alike.
class PageFileTest : public ::testing::TestWithParam<Where> {
 protected:
  ContainerFile c{GetParam()};

  // Writes a patterned data page, growing the file first; returns the clear data.
  std::vector<std::uint8_t> WriteDataPage(PageNo page, std::uint8_t encryption = 0,
                                          std::uint8_t checksumType = 0) {
    TPageFileManager& pm = c.pm();
    // TotalPageCount includes page 0, so page N exists only once the count is N + 1. Writing page
    // 3 into a new container (count 1) adds 3 + 1 - 1 = 3 pages.
    if (pm.Header().TotalPageCount <= page) {
      EXPECT_TRUE(pm.AddPages(page + 1 - pm.Header().TotalPageCount));
    }
    TPageRecord rec;
    pm.NewPageBuffer(rec);
    rec.PageType = kPageTypeData;
    rec.EncryptionType = encryption;
    rec.ChecksumType = checksumType;
    // The page number shifts the pattern, so data that ended up on a neighbouring page would not
    // compare equal.
    for (std::size_t i = 0; i < rec.Data.size(); ++i)
      rec.Data[i] = static_cast<std::uint8_t>(i * 7 + page);
    // Copied before the write, because WritePage enciphers rec.Data in place and would leave the
    // caller with the stored bytes.
    auto clear = rec.Data;
    EXPECT_TRUE(pm.WritePage(rec, page));
    return clear;
  }
};

TEST_P(PageFileTest, NewContainerIsPartHeaderPlusContainerHeader) {
  c.Create();
  auto bytes = c.Bytes();
  // Page 0 is not padded yet: the file ends right after the container header, and only AddPages
  // brings it to whole pages.
  ASSERT_EQ(bytes.size(), 280u + 256u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "VIRIRIDE");
  EXPECT_EQ(GetU64LE(&bytes[8]), 0x7FFFFFFFu);
  EXPECT_TRUE(std::all_of(bytes.begin() + 16, bytes.begin() + 280, [](auto b) { return b == 0; }));
  const std::uint8_t* h = &bytes[280];
  EXPECT_EQ(std::string(h, h + 8), "AASFSSGN");
  EXPECT_EQ(GetU32LE(h + 8), 0x40001010u);
  EXPECT_EQ(GetU32LE(h + 12), 0x40000000u);
  EXPECT_EQ(GetI32LE(h + 16), 4096);
  EXPECT_EQ(GetI32LE(h + 20), 16);
  EXPECT_EQ(GetI32LE(h + 24), 1);
  EXPECT_EQ(GetI32LE(h + 48), 1);  // TotalPageCount
  EXPECT_TRUE(std::all_of(h + 52, h + 256, [](auto b) { return b == 0; }));
}

// The options ask for 2 KB pages and extents of 8, but an existing container keeps the 4096 and 16
// in its header; 4064 is the page size less its 32-byte header.
TEST(PageFileOpen, TakesGeometryFromTheHeader) {
  ContainerFile c(Where::kDisk);
  c.Create();
  c.Close();
  TContainerOptions other = testing_container::Options({}, fmOpenReadWrite);
  other.extent_page_count = 8;
  other.page_size_kb = 2;
  auto pm = TPageFileManager::Open(c.Path(), other);
  EXPECT_EQ(pm->Header().PageSize, 4096);
  EXPECT_EQ(pm->Header().ExtentPageCount, 16);
  EXPECT_EQ(pm->PageDataSize(), 4064);
}

// Recomputes the checksum after a field was changed on purpose. Without it a bad value would be
// refused for its checksum, and the check of the value itself would go untested.
void FixHeaderChecksum(std::vector<std::uint8_t>& b) {
  std::span<const std::uint8_t, kContainerHeaderSize> header(b.data() + kPartHeaderSize,
                                                             kContainerHeaderSize);
  PutU32LE(&b[kPartHeaderSize + 8], ComputeHeaderChecksum(header));
}

// Damaged headers: every case must end in the one "corrupted" message.
TEST_P(PageFileTest, DamagedHeaderIsRefused) {
  c.Create();
  auto good = c.Bytes();
  c.Close();
  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas below capture nothing.
    void (*damage)(std::vector<std::uint8_t>&);
  };
  // The first four cases leave the checksum alone, so the signature, checksum or length gives them
  // away. The last three reseal the header and can be refused only for the value they hold.
  const Case cases[] = {
      {"signature", [](auto& b) { b[280] = 'X'; }},
      {"checksum", [](auto& b) { b[280 + 8] ^= 1; }},
      {"field changed without checksum", [](auto& b) { b[280 + 44] = 3; }},
      {"short file", [](auto& b) { b.resize(280 + 100); }},
      {"page size not a multiple of 1 KB",
       [](auto& b) {
         PutI32LE(&b[280 + 16], 1000);
         FixHeaderChecksum(b);
       }},
      {"zero extent size",
       [](auto& b) {
         PutI32LE(&b[280 + 20], 0);
         FixHeaderChecksum(b);
       }},
      {"negative directory count",
       [](auto& b) {
         PutI32LE(&b[280 + 36], -1);
         FixHeaderChecksum(b);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case damages its own copy, so one case's change cannot cause the next one's refusal.
    auto bytes = good;
    k.damage(bytes);
    EXPECT_EQ(ErrorText([&] { c.OpenImage(bytes); }),
              "TESingleFileSystem.LoadHeader - Invalid DEVE file, header is corrupted.");
  }
}

// Damage to the part header is met before the container header is looked at, and gives a different
// message, one that names the file.
TEST_P(PageFileTest, BrokenPartHeaderIsACorruptedHeader) {
  c.Create();
  auto bytes = c.Bytes();
  c.Close();
  bytes[0] = 'X';  // part signature
  EXPECT_EQ(ErrorText([&] { c.OpenImage(bytes); }), "File note.bpn has corrupted header.");
}

TEST(PageFileCreate, RejectsBadArguments) {
  TempDir dir;
  TContainerOptions no_page;
  no_page.page_size_kb = 0;
  TContainerOptions no_extent;
  no_extent.extent_page_count = 0;
  EXPECT_EQ(ErrorText([&] { TPageFileManager::Create(dir.Path("a"), no_page); }),
            "TPageFileManager.Create - page size should be >= 1 Kb.");
  EXPECT_EQ(ErrorText([&] { TPageFileManager::Create(dir.Path("a"), no_extent); }),
            "TPageFileManager.Create - extent page count should be >= 1 Page.");
  // A missing file gets the same message as a damaged part header, not one of its own.
  EXPECT_EQ(ErrorText([&] {
              TPageFileManager::Open(dir.Path("missing"),
                                     testing_container::Options({}, fmOpenReadWrite));
            }),
            "File missing has corrupted header.");
}

TEST_P(PageFileTest, PagesRoundTripWithBothChecksumTypes) {
  c.Create();
  auto a = WriteDataPage(1, 0, kChecksumXor);
  auto b = WriteDataPage(2, 0, kChecksumCrc16);
  auto d = WriteDataPage(3, 0, 7);  // unknown type: no checksum
  // Reading goes through a newly opened manager, so the pages must come from what was stored.
  TPageFileManager& pm = c.Reopen();
  TPageRecord rec;
  pm.NewPageBuffer(rec);
  ASSERT_TRUE(pm.ReadPage(rec, 1, false));
  EXPECT_EQ(rec.Data, a);
  ASSERT_TRUE(pm.ReadPage(rec, 2, false));
  EXPECT_EQ(rec.Data, b);
  // A 16-bit checksum must leave the upper half of the 32-bit field clear.
  EXPECT_LE(rec.DataChecksum, 0xFFFFu);
  ASSERT_TRUE(pm.ReadPage(rec, 3, false));
  // An unknown checksum type is no error: the page is stored with a zero checksum and read back
  // without a check.
  EXPECT_EQ(rec.DataChecksum, 0u);
  EXPECT_EQ(rec.PageType, kPageTypeData);
  EXPECT_EQ(rec.NextPageNo, kNoPage);
}

// Read failures leave an exact error code and never raise.
TEST_P(PageFileTest, DamagedPagesGiveTheirErrorCodes) {
  c.Create();
  WriteDataPage(1, 0, kChecksumXor);
  WriteDataPage(2, 0, kChecksumCrc16);
  WriteDataPage(3, 0, 9);
  auto good = c.Bytes();
  struct Case {
    const char* name;
    PageNo page;
    // Counted from the start of the page's data, after its 32-byte header.
    std::size_t flip;  // byte to change inside the page, or npos
    std::size_t cut;   // new file size, or 0
    std::int32_t error;
  };
  const std::size_t npos = std::string::npos;
  // Both cuts fall in page 3, the last page: at +42 the page header is whole and only 10 data
  // bytes remain, at +20 the page header itself is incomplete, so the codes differ. Page 3 has an
  // unknown checksum type, which is why its altered data still reads without error.
  const Case cases[] = {
      {"xor data altered", 1, 100, 0, kErrPageChecksum},
      {"crc data altered", 2, 4000, 0, kErrPageChecksum},
      {"unchecked data altered", 3, 100, 0, kErrNone},
      {"data cut short", 3, npos, PhysicalPageOffset(3) + 32 + 10, kErrPageDataRead},
      {"header cut short", 3, npos, PhysicalPageOffset(3) + 20, kErrPageHeaderRead},
      {"page beyond the file", 9, npos, 0, kErrPageHeaderRead},
      {"page zero is the header", 0, npos, 0, kErrPageHeaderRead},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto bytes = good;
    // XOR with a nonzero mask changes the byte whatever it held, so the damage is real for any
    // pattern.
    if (k.flip != npos) bytes[PhysicalPageOffset(k.page) + 32 + k.flip] ^= 0x40;
    if (k.cut) bytes.resize(k.cut);
    TPageFileManager& pm = c.OpenImage(bytes);
    TPageRecord rec;
    pm.NewPageBuffer(rec);
    EXPECT_EQ(pm.ReadPage(rec, k.page, false), k.error == kErrNone);
    EXPECT_EQ(pm.LastError(), k.error);
  }
}

// A run of pages is stored byte for byte as the same pages written one by
// one, and reading a run stops at its first bad or missing page.
TEST_P(PageFileTest, PageRunsMatchSinglePagesAndStopAtTheFirstBadOne) {
  // Create runs again in each round and makes a new container with its own key, so stored bytes
  // can be compared only within one round.
  for (std::uint8_t encryption : {kEncryptionNone, kEncryptionCipher}) {
    SCOPED_TRACE(static_cast<int>(encryption));
    TPageFileManager& pm = c.Create("pw");
    ASSERT_TRUE(pm.AddPages(6));  // pages 1..6
    const std::size_t d = static_cast<std::size_t>(pm.PageDataSize());
    std::vector<std::vector<std::uint8_t>> clear(5, std::vector<std::uint8_t>(d));
    for (std::size_t p = 0; p < clear.size(); ++p)
      for (std::size_t i = 0; i < d; ++i) clear[p][i] = static_cast<std::uint8_t>(i * 13 + p);
    for (std::size_t p = 0; p < clear.size(); ++p) {
      TPageRecord rec;
      pm.NewPageBuffer(rec);
      rec.PageType = kPageTypeData;
      rec.EncryptionType = encryption;
      rec.Data = clear[p];
      ASSERT_TRUE(pm.WritePage(rec, static_cast<PageNo>(2 + p)));
    }
    // The reference image: the run below must reproduce it exactly, page headers included.
    const auto one_by_one = c.Bytes();

    TPageRecord proto;
    proto.PageType = kPageTypeData;
    proto.EncryptionType = encryption;
    // Zeros go over the pages first. Otherwise a run that wrote nothing would still match the
    // reference image.
    std::vector<std::vector<std::uint8_t>> zeros(5, std::vector<std::uint8_t>(d, 0));
    std::vector<std::span<const std::uint8_t>> out(zeros.begin(), zeros.end());
    ASSERT_EQ(pm.WritePageRun(2, out, proto), 5);  // overwrite, then write again as a run
    std::vector<std::span<const std::uint8_t>> run(clear.begin(), clear.end());
    ASSERT_EQ(pm.WritePageRun(2, run, proto), 5);
    EXPECT_EQ(c.Bytes(), one_by_one);
    // Unlike WritePage, a run must leave its input alone and encipher a copy. The byte checked is
    // 7 * 13 + 4 = 95.
    EXPECT_EQ(clear[4][7], static_cast<std::uint8_t>(7 * 13 + 4)) << "caller's bytes enciphered";

    std::vector<std::vector<std::uint8_t>> back(5, std::vector<std::uint8_t>(d));
    std::vector<std::span<std::uint8_t>> in(back.begin(), back.end());
    EXPECT_EQ(pm.ReadPageRun(2, in), 5);
    EXPECT_EQ(back, clear);

    auto bytes = one_by_one;
    // Page 4 is the third page of a run from page 2, so pages 2 and 3 are delivered and the count
    // is 2.
    bytes[PhysicalPageOffset(4) + 32 + 99] ^= 1;
    TPageFileManager& damaged = c.OpenImage(bytes, "pw");
    EXPECT_EQ(damaged.ReadPageRun(2, in), 2);
    EXPECT_EQ(damaged.LastError(), kErrPageChecksum);
    // Pages ahead of the bad one are filled in and may be used, even though the run as a whole
    // fell short.
    EXPECT_EQ(back[1], clear[1]);
    // Page 6 (never written: zeros) is the last of the file, 7 to 9 lie past it.
    EXPECT_EQ(damaged.ReadPageRun(6, std::span(in).first(4)), 1);
    EXPECT_EQ(damaged.LastError(), kErrPageHeaderRead);
  }
}

// Under a key a long run is read a few pages at a time; a bad page or the end
// of the file in a later stretch still stops the run exactly there.
TEST_P(PageFileTest, LongRunsUnderAKeyStopAtTheFirstBadPage) {
  TPageFileManager& pm = c.Create("pw");
  constexpr PageNo kPages = 40;
  ASSERT_TRUE(pm.AddPages(kPages));  // pages 1..40
  const std::size_t d = static_cast<std::size_t>(pm.PageDataSize());
  // One buffer each for pages 2 to 40, so index p stands for page p + 2.
  std::vector<std::vector<std::uint8_t>> clear(kPages - 1, std::vector<std::uint8_t>(d));
  for (std::size_t p = 0; p < clear.size(); ++p)
    for (std::size_t i = 0; i < d; ++i) clear[p][i] = static_cast<std::uint8_t>(i * 7 + p * 3);
  TPageRecord proto;
  proto.PageType = kPageTypeData;
  proto.EncryptionType = kEncryptionCipher;
  std::vector<std::span<const std::uint8_t>> run(clear.begin(), clear.end());
  ASSERT_EQ(pm.WritePageRun(2, run, proto), kPages - 1);  // pages 2..40
  std::vector<std::vector<std::uint8_t>> back(clear.size(), std::vector<std::uint8_t>(d));
  std::vector<std::span<std::uint8_t>> in(back.begin(), back.end());
  ASSERT_EQ(pm.ReadPageRun(2, in), kPages - 1);
  EXPECT_EQ(back, clear);

  auto bytes = c.Bytes();
  // Page 23 is index 21 of the run, so the 21 pages 2 to 22 come before it.
  bytes[PhysicalPageOffset(2 + 21) + 32 + 5] ^= 0x40;
  TPageFileManager& damaged = c.OpenImage(bytes, "pw");
  // The buffers still hold the good read from above; cleared, they can match again only if this
  // read fills them.
  for (auto& b : back) std::fill(b.begin(), b.end(), 0);
  EXPECT_EQ(damaged.ReadPageRun(2, in), 21);
  EXPECT_EQ(damaged.LastError(), kErrPageChecksum);
  // Index 20 is page 22, the last one before the damage.
  EXPECT_EQ(back[20], clear[20]);
  // From page 30 on, 11 pages lie in the file and the rest past its end.
  EXPECT_EQ(damaged.ReadPageRun(30, std::span(in).first(20)), 11);
  EXPECT_EQ(damaged.LastError(), kErrPageHeaderRead);
  // The eleventh page from 30 is page 40, the last in the file, whose clear data sits at index 40
  // - 2 = 38.
  EXPECT_EQ(back[10], clear[38]);
}

// A data length of 0 moves only the page header, so a link can be changed without reading,
// enciphering or rewriting the data.
TEST_P(PageFileTest, HeaderOnlyTransfers) {
  c.Create();
  auto data = WriteDataPage(1);
  TPageFileManager& pm = c.pm();
  TPageRecord head;  // no data buffer
  ASSERT_TRUE(pm.ReadPage(head, 1, false, {}, 0));
  EXPECT_TRUE(head.Data.empty());
  head.NextPageNo = 42;
  ASSERT_TRUE(pm.WritePage(head, 1, {}, 0));
  TPageRecord rec;
  pm.NewPageBuffer(rec);
  ASSERT_TRUE(pm.ReadPage(rec, 1, false));  // the data and its checksum are untouched
  EXPECT_EQ(rec.NextPageNo, 42);
  EXPECT_EQ(rec.Data, data);
  // An empty buffer is accepted only with that explicit zero length; asking for data without room
  // for it raises instead of setting an error code.
  TPageRecord nil;
  EXPECT_THROW(pm.ReadPage(nil, 1, false), Exception);
}

TEST_P(PageFileTest, EncipheredPagesNeedTheKeyAndRawReadsKeepThem) {
  c.Create("secret");
  TPageFileManager& pm = c.pm();
  // 32 characters and a closing zero byte, the same shape as the key built by hand in the next
  // test.
  ASSERT_EQ(pm.ContainerKey().size(), 33u);
  auto clear = WriteDataPage(1, kEncryptionCipher);
  auto plain = WriteDataPage(2, kEncryptionNone);
  TPageRecord rec;
  pm.NewPageBuffer(rec);
  ASSERT_TRUE(pm.ReadPage(rec, 1, false));
  EXPECT_EQ(rec.Data, clear);
  // A raw read hands over the stored bytes and leaves the type as enciphered, so the caller can
  // tell that they still need deciphering.
  ASSERT_TRUE(pm.ReadPage(rec, 1, true));
  EXPECT_NE(rec.Data, clear);
  EXPECT_EQ(rec.EncryptionType, kEncryptionCipher);
  // The type in each page's header decides, so a plain page reads correctly in a container that
  // has a key.
  ASSERT_TRUE(pm.ReadPage(rec, 2, false));
  EXPECT_EQ(rec.Data, plain);

  // Without the password the key is empty: reading fails to decipher and
  // writing fails to encipher.
  TPageFileManager& nokey = c.Reopen();
  EXPECT_FALSE(nokey.ReadPage(rec, 1, false));
  EXPECT_EQ(nokey.LastError(), kErrPageDecipher);
  rec.EncryptionType = kEncryptionCipher;
  EXPECT_FALSE(nokey.WritePage(rec, 1));
  EXPECT_EQ(nokey.LastError(), kErrPageEncipher);
  // A missing key is reported through LastError, but an encryption type that does not exist
  // raises.
  rec.EncryptionType = 5;
  EXPECT_THROW(nokey.WritePage(rec, 1), Exception);

  // Page 1 still reads as first written, so the refused writes above did not touch it.
  TPageFileManager& withkey = c.Reopen("secret");
  ASSERT_TRUE(withkey.ReadPage(rec, 1, false));
  EXPECT_EQ(rec.Data, clear);
}

TEST_P(PageFileTest, ANewContainerKeyReplacesTheKeptCipher) {
  TPageFileManager& pm = c.Create("secret");
  auto first = WriteDataPage(1, kEncryptionCipher);  // derives the kept cipher
  // A copy, since SetContainerKey is about to replace the manager's own key.
  const std::string old_key = pm.ContainerKey();
  const std::string new_key = std::string(32, '\x21') + '\0';
  pm.SetContainerKey(new_key);
  // Page 2 goes through WritePage and page 3 through WritePageRun, because both must drop the
  // cipher derived from the old key.
  auto single = WriteDataPage(2, kEncryptionCipher);
  ASSERT_TRUE(pm.AddPages(1));  // page 3
  TPageRecord proto;
  proto.PageType = kPageTypeData;
  proto.EncryptionType = kEncryptionCipher;
  const std::vector<std::uint8_t> run_clear(static_cast<std::size_t>(pm.PageDataSize()), 0x3C);
  const std::span<const std::uint8_t> run(run_clear);
  ASSERT_EQ(pm.WritePageRun(3, std::span(&run, 1), proto), 1);

  // What is stored deciphers under the key each page was written with.
  const std::pair<PageNo, const std::string*> written[] = {
      {1, &old_key}, {2, &new_key}, {3, &new_key}};
  const std::vector<std::uint8_t>* clear[] = {&first, &single, &run_clear};
  // Reads raw and deciphers with a cipher built here, so a stale cipher in the manager cannot hide
  // by undoing its own work.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    TPageRecord rec;
    pm.NewPageBuffer(rec);
    ASSERT_TRUE(pm.ReadPage(rec, written[i].first, true));
    TStringCipher(*written[i].second).Decipher(rec.Data);
    EXPECT_EQ(rec.Data, *clear[i]);
  }
  TPageRecord rec;
  pm.NewPageBuffer(rec);
  ASSERT_TRUE(pm.ReadPage(rec, 2, false));
  EXPECT_EQ(rec.Data, single);
  // A wrong key is not detected: the read succeeds and returns wrong bytes, so true from ReadPage
  // does not prove that the key fits.
  ASSERT_TRUE(pm.ReadPage(rec, 1, false));  // the checksum holds, the key does not
  EXPECT_NE(rec.Data, first);
}

// The password does not determine the container key. Equal passwords must still give different
// keys, password blocks and stored pages.
TEST(PageFileProtection, SamePasswordGivesDifferentMasterKeys) {
  ContainerFile a(Where::kMemory), b(Where::kMemory);
  a.Create("same");
  b.Create("same");
  EXPECT_EQ(a.pm().Header().EncryptionType, kEncryptionCipher);
  EXPECT_NE(a.pm().ContainerKey(), b.pm().ContainerKey());
  EXPECT_NE(a.pm().Header().PasswordBlock, b.pm().Header().PasswordBlock);
  std::vector<std::uint8_t> pages[2];
  for (int i = 0; i < 2; ++i) {
    ContainerFile& c = i == 0 ? a : b;
    ASSERT_TRUE(c.pm().AddPages(1));
    TPageRecord rec;
    c.pm().NewPageBuffer(rec);
    rec.EncryptionType = kEncryptionCipher;
    ASSERT_TRUE(c.pm().WritePage(rec, 1));
    pages[i] = rec.Data;  // enciphered in place
  }
  EXPECT_NE(pages[0], pages[1]);
}

TEST_P(PageFileTest, AddPagesGrowsByWholePages) {
  c.Create();
  TPageFileManager& pm = c.pm();
  // Adding no pages succeeds and leaves the count alone.
  ASSERT_TRUE(pm.AddPages(0));
  EXPECT_EQ(pm.Header().TotalPageCount, 1);
  ASSERT_TRUE(pm.AddPages(3));
  EXPECT_EQ(pm.Header().TotalPageCount, 4);
  // Growth also fills page 0 up to its full 4096 bytes: 280 + 4 * 4096 = 16664.
  EXPECT_EQ(c.Bytes().size(), 280u + 4 * 4096);
  EXPECT_EQ(c.Reopen().Header().TotalPageCount, 4);
  EXPECT_GT(c.pm().FreeSpace(), 0);  // room to grow: free memory or free disk
}

TEST_P(PageFileTest, ReadOnlyContainerNeverWritesItsHeader) {
  c.Create();
  auto before = c.Bytes();
  TPageFileManager& pm = c.Reopen({}, fmOpenRead | fmShareDenyNone);
  EXPECT_TRUE(pm.ReadOnly());
  // Header() gives access to the manager's own copy, so the change is really pending when
  // SaveHeader is called; on a read-only container the call must neither raise nor write.
  pm.Header().DirItemCount = 5;
  pm.SaveHeader();
  EXPECT_FALSE(pm.AddPages(1));
  EXPECT_EQ(c.Bytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Both, PageFileTest, ::testing::Values(Where::kDisk, Where::kMemory),
                         testing_container::WhereName);

}  // namespace
}  // namespace bp

namespace bp {
namespace {

// The first writer denies writing to others: a second writable open fails
// and says the notebook is in use; a read-only one still works.
TEST(PageFileSharing, DenyWriteKeepsOtherWritersOut) {
  testing_container::ContainerFile c(testing_container::Where::kDisk);
  c.Create();
  // The fixture's own manager must be closed first, or it would be the writer that shuts out the
  // open below.
  c.Close();
  auto first = TPageFileManager::Open(c.Path(), testing_container::Options());
  EXPECT_EQ(testing_container::ErrorText(
                [&] { TPageFileManager::Open(c.Path(), testing_container::Options()); }),
            "File note.bpn is in use by another program.");
  // Opened while the first writer is still alive, which is the case that must keep working.
  auto reader = TPageFileManager::Open(c.Path(), testing_container::Options({}, kOpenForReading));
  EXPECT_TRUE(reader->ReadOnly());
}

}  // namespace
}  // namespace bp

namespace bp {
namespace {

// Opening in memory loads the disk file; growth then stays in memory.
TEST(PageFileInMemory, OpensADiskContainerIntoMemory) {
  testing_container::ContainerFile c(testing_container::Where::kDisk);
  c.Create();
  ASSERT_TRUE(c.pm().AddPages(2));
  c.Close();
  auto pm = TPageFileManager::Open(c.Path(), testing_container::Options({}, fmOpenReadWrite, true));
  EXPECT_TRUE(pm->InMemory());
  // Page 0 and the two pages added on disk.
  EXPECT_EQ(pm->Header().TotalPageCount, 3);
  ASSERT_TRUE(pm->AddPages(5));
  // The copy in memory now has 8 pages, while the disk file keeps its 3: 280 + 3 * 4096 = 12568
  // bytes.
  EXPECT_EQ(DiskFileSize(c.Path()), 280 + 3 * 4096);
}

}  // namespace
}  // namespace bp
