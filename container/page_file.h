// TPageFileManager: the lowest layer of the container. It owns the container
// header, turns page numbers into positions of the part chain, reads and
// writes single pages with their page header, checksum and encipherment, and
// grows the file by whole pages. Layouts: container/page_format.h.
//
// Life cycle: Create makes a new container and Open opens an existing one;
// both raise on failure. The object is then open until it is destroyed,
// which closes the part chain. The in-memory header is the
// authority while open and is written through by SaveHeader on every change
// (never on a read-only container).
//
// Errors (container_errors.h): Create, Open and LoadHeader raise
// EContainerError with a fixed text and a code that says what went wrong:
// kErrContainerMissing, kErrAccessDenied, kErrLocked (another program holds
// the notebook for writing), kErrCorruptHeader, kErrBeingChanged (the header
// stayed torn while another program held the notebook for writing). Page
// operations return bool and leave LastError() (the kErrPage* codes, and
// kErrBeingChanged for a page that stayed unreadable while another program
// wrote); they do not raise for bad page contents.
//
// Write groups: BeginWriteGroup .. EndWriteGroup bracket a change that must
// reach the disk whole or not at all. Inside a group on a disk notebook, a
// write to a page that existed when the group began (the header page
// included) is held in memory instead of going to the file, and reads of
// that page see the held bytes. Pages appended in the group are written
// straight away: the journal records the size to cut back to. The outermost
// EndWriteGroup then, in this order, copies the stored bytes of every held
// page as the file has them to the rollback journal beside the notebook
// (container/rollback_journal.h), makes the journal durable, writes the held
// pages, makes the notebook durable and makes the journal cold. So no page
// that existed is overwritten before its old bytes are durable, and a group
// costs three syncs however many pages it changes. When the held bytes pass
// kGroupHoldLimit the same steps (but the last two) run early for the pages
// held so far; those pages are then written in place for the rest of the
// group. Groups nest; only the outermost one commits. When only the
// journal cannot be made cold at the end, the group is over all the same
// (the notebook holds it whole; an open may still undo it whole) but is
// reported not durable; the next group journals afresh, and writes no free
// page in place until its own journal has replaced the one left hot. The group's states,
// the call behind each transition and what holds in each:
// container/page_write_group.h.
//
// A group in which a write failed (or that was ended as failed, or whose
// pages could not be written or synced) does not commit: its held pages and its journal
// stay and the next groups carry on with them, so the failed group's writes
// and the caller's mending of them become durable together, or are undone
// together by the next open (or lost with the process). Only a group opened
// as mending commits them (the callers of TWriteGroup, which rewrite what
// failed); the groups of the file system's single operations and Flush do
// not, so that a later unrelated operation never makes a half-written change
// durable.
//
// Pages that are free in the last committed state hold nothing a rollback
// must bring back: when the free-space maps hand one out inside a group
// (NoteAllocated) it is written in place, without its old bytes going to the
// journal. Pages freed inside a group (NoteFreed) are the opposite: their
// committed bytes are still live until the group commits, so the maps keep
// them back until the group ends (the group-end hook) and, should they be
// handed out before a commit, they are journalled like any other page. A
// file rewritten whole in a group (an index file) thus lands on pages that
// cost no journal copy.
// In-memory and read-only containers keep no journal; for them groups only
// nest. A build without the journal (BP_JOURNAL off) keeps none either: its
// writes go to the file in place and its groups only nest.
//
// Open rolls back a hot journal before anything reads the notebook, once it
// has proved the journal belongs to the notebook as it is (InspectJournal). A
// read-only open cannot: it refuses with kErrHotJournal (kErrBeingChanged when
// a writer in another program holds the notebook). A foreign journal is
// never applied nor deleted: an open for writing renames it aside
// (ForeignJournalPath) and posts a journal notice; a read-only open, like a
// torn journal, leaves it be. JournalNote() names what was found.
// Every page a group saves in the journal carries the digests of each
// version the group writes over it, written to the journal before the page:
// a page saved by an early flush is held again when rewritten, and a write
// that fails part way has the page's torn bytes recorded as one more
// version.
//
// Keys are byte strings: the container key is the 33-byte master key string
// of a protected container, empty otherwise. An empty key argument of
// ReadPage/WritePage means the container key.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "container/container_options.h"
#include "container/container_types.h"
#include "container/huge_file.h"
#include "container/page_format.h"
#include "container/page_write_group.h"

namespace bp {

class TStringCipher;

class TPageFileManager {
 public:
  // Creates the container `fileName`, replacing any file of that name, with
  // the options' geometry; a password protects it (EncryptionType 1 and a
  // password block from password, question and answer).
  static std::unique_ptr<TPageFileManager> Create(const std::string& fileName,
                                                  const TContainerOptions& options);
  // Opens the existing container `fileName` with options.mode. The header's
  // page and extent sizes replace the options'. For a protected container the
  // password yields the container key (callers check it beforehand).
  static std::unique_ptr<TPageFileManager> Open(const std::string& fileName,
                                                const TContainerOptions& options);
  // Opens the container held by a closed, prepared part chain (for instance
  // memory parts given by TESFSHugeFile::AdoptMemoryParts) with
  // options.password and options.mode; the geometry comes from the header.
  static std::unique_ptr<TPageFileManager> Open(std::unique_ptr<TESFSHugeFile> file,
                                                const TContainerOptions& options);
  // Opens `fileName` for a repair only (see header_salvage.cpp): a header
  // whose signature or checksum fails is accepted when it agrees with the
  // file, a damaged part header of a one-part file is passed over, and the
  // manager never writes to the file (it is read-only for everything but
  // renaming and deleting it). `mended` tells whether the stored header was
  // not used as it stands. Raises as Open does when no header
  // fits the file.
  static std::unique_ptr<TPageFileManager> OpenForRepair(const std::string& fileName,
                                                         const std::string& password, bool& mended);

 private:
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  // Use Create or Open; the passkey keeps construction to them.
  TPageFileManager(Passkey, std::unique_ptr<TESFSHugeFile> file, const std::string& fileName,
                   const TContainerOptions& options);
  ~TPageFileManager();
  TPageFileManager(const TPageFileManager&) = delete;
  TPageFileManager& operator=(const TPageFileManager&) = delete;

  void LoadHeader();
  void SaveHeader();

  FilePos PageOffset(PageNo pageNo) const;
  std::int32_t PageDataSize() const;
  void NewPageBuffer(TPageRecord& page) const;

  // dataLength < 0 means PageDataSize(); 0 transfers the page header alone.
  // ReadPage verifies the checksum of the stored bytes, then deciphers them by
  // the page's stored EncryptionType unless raw. WritePage enciphers
  // page.Data in place by page.EncryptionType, stores the checksum and writes.
  // Page 0 (the container header) and negative numbers are refused with
  // kErrPageHeaderRead / kErrPageHeaderWrite.
  bool ReadPage(TPageRecord& page, PageNo pageNo, bool raw, const std::string& key = {},
                std::int32_t dataLength = -1);
  // With raw set WritePage stores page.Data as it is (already enciphered by
  // page.EncryptionType, e.g. copied from another container with the same
  // key) and only checksums it.
  bool WritePage(TPageRecord& page, PageNo pageNo, const std::string& key = {},
                 std::int32_t dataLength = -1, bool raw = false);

  // Runs of consecutive pages, each run one transfer of the part file instead
  // of one per page. Every page carries its whole data area:
  // data[i].size() must be PageDataSize(), for page first + i.
  //
  // ReadPageRun reads each page's header and data (straight into data[i]),
  // verifies the checksum and deciphers by the page's stored EncryptionType,
  // as ReadPage does. It returns how many pages from the first on were read
  // good; LastError() says why the next one was not.
  std::int32_t ReadPageRun(PageNo first, std::span<const std::span<std::uint8_t>> data,
                           const std::string& key = {});
  // WritePageRun stores data[i] (clear bytes, left as they are; enciphering
  // works on a kept scratch copy) under the header fields of `proto`
  // (NextPageNo, PageType, EncryptionType, ChecksumType). It returns how many
  // pages from the first on were written in full; LastError() as WritePage.
  std::int32_t WritePageRun(PageNo first, std::span<const std::span<const std::uint8_t>> data,
                            const TPageRecord& proto, const std::string& key = {});

  // In-place encipherment. Type 0 does nothing; type 1 is the string-keyed
  // cipher under `key` (an empty key fails). EncodeBuffer raises
  // "TPageFileManager.EncodeBuffer - Unknown encryption type" for other types,
  // DecodeBuffer returns false.
  bool EncodeBuffer(std::span<std::uint8_t> buffer, const std::string& key,
                    std::uint8_t encryptionType);
  bool DecodeBuffer(std::span<std::uint8_t> buffer, const std::string& key,
                    std::uint8_t encryptionType);
  // The same from one buffer into another of the same size.
  bool DecodeBuffer(std::span<const std::uint8_t> from, std::span<std::uint8_t> to,
                    const std::string& key, std::uint8_t encryptionType);

  // Grows the file by `count` pages; false (header unchanged) on failure.
  bool AddPages(std::int32_t count);
  // Bytes available for growth: free memory for an in-memory container, free
  // disk space of the file's drive otherwise.
  std::int64_t FreeSpace() const;

  bool RenameFile(const std::string& newName);
  bool DeleteFile();
  // Makes the notebook durable; inside a write group the group's end does it.
  bool Flush();

  // The memory held pages may take (old and new bytes) past which a group
  // journals and writes them before it ends, so that a large change does not
  // have to fit in memory.
  static constexpr std::int64_t kGroupHoldLimit = 4 << 20;
  // How much of a stream of consecutive runs written in a group is started
  // towards the disk at a time (see NoteStreamed).
  static constexpr std::int64_t kWriteBackStep = 2 << 20;
  // False in a build without the rollback journal (BP_JOURNAL off).
  static bool JournalBuilt();
  // `mends` false: a group that cannot commit a failed group carried into
  // it (see the class comment), for the file system's single operations.
  // `owner` names who opened the group (a table, say); see UndoCarriedGroup.
  void BeginWriteGroup(bool mends = true, const void* owner = nullptr);
  // Ends the innermost group; `ok` false marks the whole group failed. True
  // when the outermost group committed (or an inner one ended well).
  bool EndWriteGroup(bool ok = true);
  bool InWriteGroup() const { return group_.Open(); }
  // A failed group is carried, waiting for its owner to mend it.
  bool CarryingFailure() const { return group_.Carrying(); }
  const void* CarriedOwner() const { return group_.CarriedOwner(); }
  // Outside any group, undoes the failed group being carried: the pages it
  // overwrote get their journalled bytes back, the pages it held are
  // dropped, the file is cut back to its size and made durable, the journal
  // goes cold and the header is read again. So another owner's change can
  // commit without making the failed one's half-written pages durable. The
  // layers above must load again what they keep of the maps and the
  // directory. False (the failure stays carried) when the undo could not be
  // completed.
  bool UndoCarriedGroup();
  // True when this write group's writes of existing pages are held back for
  // the journal (see the class comment).
  bool Holding() const { return group_.Holding(); }
  // True when this holding group overwrote pages that existed, so that its
  // end journals and syncs them whatever else it adds.
  bool GroupOverwrites() const { return Holding() && group_.Overwrites(); }
  // The free-space maps handed out `pages` (see the class comment); outside
  // a holding group it does nothing.
  void NoteAllocated(std::span<const PageNo> pages);
  // The free-space maps freed `pages` in a holding group.
  void NoteFreed(std::span<const PageNo> pages);
  // Runs once as the outermost group ends, before it commits, while writes
  // still belong to it; false fails the group. The free-space maps release
  // the pages they kept back here. The owner of the hook clears it before it
  // goes away.
  void SetGroupEndHook(std::function<bool()> hook) { group_end_hook_ = std::move(hook); }
  // What the open found in the journal, empty when nothing: a rollback it
  // made, or a torn or foreign journal it left alone.
  const std::string& JournalNote() const { return journal_note_; }
  // The state of `fileName`'s journal as an open would judge it, in words;
  // empty when there is none to speak of; `hot` (when given) receives whether
  // it holds an unfinished change. For checks and reports.
  // `foreign` tells a journal that does not belong to the notebook.
  static std::string DescribeJournal(const std::string& fileName, bool* hot = nullptr,
                                     bool* foreign = nullptr);
  void SetInMemory(bool inMemory);

  TContainerHeader& Header() { return header_; }
  const TContainerHeader& Header() const { return header_; }
  const std::string& FileName() const { return file_name_; }
  bool InMemory() const { return in_memory_; }
  bool ReadOnly() const { return read_only_; }
  bool Exclusive() const { return exclusive_; }
  const std::string& ContainerKey() const { return container_key_; }
  // Replaces the container key; the cipher derived from the old one is wiped.
  void SetContainerKey(std::string key);
  const std::string& Password() const { return password_; }
  std::int32_t LastError() const { return last_error_; }
  // The logical size of the part chain.
  FilePos ContainerSize() const { return file_->Size(); }
  // Whoever writes through it leaves the notebook to be synced again.
  TESFSHugeFile& PhysicalFile() {
    unsynced_ = true;
    return *file_;
  }

 private:
  void CreateNew(const TContainerOptions& options);
  // Syncs the notebook's bytes and, the first time after it was created,
  // the folder entry that names it.
  bool SyncFile();
  bool ReadPageOnce(TPageRecord& page, PageNo pageNo, bool raw, const std::string& key,
                    std::int32_t dataLength);
  void OpenExisting();
  // How many of a run's `count` pages were transferred whole, with the last
  // error set by where the first short page fell short.
  std::int32_t FinishRun(std::int64_t transferred, std::int32_t count, std::int32_t headerError,
                         std::int32_t dataError);
  // One try at opening the chain and loading the header. Raises when the
  // file itself cannot be opened (missing, refused, locked).
  enum class OpenOutcome { kOpened, kChainInvalid, kHeaderInvalid, kJournalBusy };
  OpenOutcome TryOpenExisting();
  // True when another program holds this disk container for writing, so
  // that a failed check may be a read of half-written bytes.
  bool WrittenElsewhere() const;
  void DeriveContainerKey();
  // The cipher of `key`: the one derived from the container key, kept while
  // that key stands, or else the shared cache's (see protection/cipher.h).
  const TStringCipher& CipherFor(const std::string& key);
  // Wipes the container key and the cipher derived from it.
  void ForgetContainerKey();
  // A read-only manager over an open chain with a header found for it.
  static std::unique_ptr<TPageFileManager> Adopt(std::unique_ptr<TESFSHugeFile> file,
                                                 const TContainerHeader& header,
                                                 const std::string& password);

  // A write of the gathered `pieces` at stream position `at` inside a group:
  // held for pages that existed when the group began and have not gone to
  // the journal yet, written in place for the others. The bytes accepted,
  // counted from `at` (short when a write to the file fell short).
  std::int64_t GroupWrite(FilePos at, std::span<const std::span<const std::uint8_t>> pieces);
  std::int64_t WriteInPlace(FilePos at, std::span<const std::uint8_t> bytes);
  // Lays the held pages over bytes just read from [at, ...) into `pieces`.
  void OverlayHeld(FilePos at, std::span<const std::span<std::uint8_t>> pieces) const;
  // Journals the old bytes of every held page, makes the journal durable,
  // then writes the held pages in place. False (group failed, last error
  // set) when any step fails; the pages not yet written stay held.
  bool WriteHeldPages();
  // Makes the journal hot for this group (its header, not yet synced): the
  // size to cut back to is then on record before the file grows. False
  // (group failed) when the journal cannot be written.
  bool StartJournal();
  // A write inside a group failed: the group cannot commit.
  void FailGroup();
  // The group's invariants, for asserts (see TPageWriteGroup).
  bool GroupSane() const;
  // A run of `bytes` from `at` went out inside a group. Once a stream of
  // consecutive runs has passed kWriteBackStep, the bytes behind it are
  // started towards the disk, so that the group's sync at its end finds
  // little left to write.
  void NoteStreamed(FilePos at, std::int64_t bytes);
  // Reads the container stream for InspectJournal.
  std::int64_t ReadStream(std::int64_t at, std::span<std::uint8_t> out);
  // Rolls a hot journal back, or refuses to open; see the class comment.
  // False when the open should wait for a writer in another program.
  bool RecoverJournal();
  void CloseJournal();

  std::unique_ptr<TESFSHugeFile> file_;
  bool header_only_ = false;
  // A header-only open beside a hot journal: the header the rollback of the
  // next writable open will put back (the file's own may be torn).
  std::vector<std::uint8_t> journal_head_;
  std::unique_ptr<class TRollbackJournal> journal_;
  // The write group under way, or the failed one carried.
  TPageWriteGroup group_;
  std::function<bool()> group_end_hook_;
  // The hook is running: a group it opens and ends does not run it again.
  bool in_group_end_hook_ = false;
  // The stream of consecutive runs written in a group: [streamed_from_,
  // streamed_to_) not yet started towards the disk.
  FilePos streamed_from_ = 0;
  FilePos streamed_to_ = 0;
  // Written since the notebook was last made durable: Flush syncs only then.
  bool unsynced_ = true;
  // A notebook created here whose name may not be on the disk yet.
  bool name_unsynced_ = false;
  std::string journal_note_;
  std::string file_name_;
  bool in_memory_ = false;
  TContainerHeader header_;
  bool read_only_ = false;
  bool exclusive_ = false;
  std::string container_key_;
  // Derived from container_key_ on first use: a protected container derives
  // its key schedules once, not per page.
  std::unique_ptr<TStringCipher> container_cipher_;
  std::int32_t last_error_ = kErrNone;
  std::string password_;
  // Read-only, yet holding the file against writers (a repair's source):
  // a failed checksum is damage, not another program's half-done write.
  bool writers_kept_out_ = false;
  // A page header and its data as one transfer (see ReadPage, WritePage).
  std::vector<std::uint8_t> io_buffer_;
  // Page headers and enciphered data of a run, kept between runs.
  std::vector<std::uint8_t> run_headers_;
  std::vector<std::uint8_t> run_cipher_;
  // Where a run of pages under a key is read before it is deciphered.
  static constexpr std::size_t kStagedPages = 16;
  std::vector<std::uint8_t> run_stage_;
};

}  // namespace bp
