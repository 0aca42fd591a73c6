// The page file's write groups and its side of the rollback journal: saving
// pages before they are overwritten, committing a group, and rolling back an
// unfinished one when the notebook opens.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "container/container_errors.h"
#include "container/journal_notices.h"
#include "container/page_file.h"
#include "container/part_format.h"
#include "container/rollback_journal.h"
#include "platform/file.h"
#include "platform/names.h"
#include "protection/crc.h"

namespace bp {

namespace {

bool Keeps(bool in_memory, bool read_only) { return !in_memory && !read_only; }

#ifndef BP_JOURNAL
#define BP_JOURNAL 1
#endif
constexpr bool kJournalBuilt = BP_JOURNAL != 0;
#ifndef BP_SKIP_JOURNAL_SYNC
#define BP_SKIP_JOURNAL_SYNC 0
#endif
// Only a deliberately broken build leaves the sync out (see CMakeLists.txt).
constexpr bool kJournalSynced = BP_SKIP_JOURNAL_SYNC == 0;

std::string FindingText(TJournalFinding finding, const std::string& notebook) {
  const std::string name = BaseName(notebook);
  switch (finding) {
    case TJournalFinding::kHot:
      return "The journal of " + name + " holds an unfinished change.";
    case TJournalFinding::kTorn:
      return "The journal of " + name + " is torn; it was ignored.";
    case TJournalFinding::kForeign:
      return "The journal beside " + name +
             " belongs to another notebook or to another copy of it; it was not applied.";
    case TJournalFinding::kNone:
      break;
  }
  return {};
}

}  // namespace

bool TPageFileManager::JournalBuilt() { return kJournalBuilt; }

bool TPageFileManager::GroupSane() const {
  const char* why = nullptr;
  if (group_.CheckInvariants(header_.PageSize, &why)) return true;
  std::fprintf(stderr, "write group of %s: %s\n", file_name_.c_str(), why);
  return false;
}

void TPageFileManager::BeginWriteGroup(bool mends, const void* owner) {
  group_.Begin(mends, owner, kJournalBuilt && Keeps(in_memory_, read_only_) && !file_->InMemory(),
               file_ ? file_->Size() : 0);
  assert(GroupSane());
}

bool TPageFileManager::EndWriteGroup(bool ok) {
  if (!group_.Open()) return false;
  if (!ok) group_.Fail();
  if (group_.Depth() == 1 && group_.Holding() && group_end_hook_ && !in_group_end_hook_) {
    // What the hook writes still belongs to this group.
    in_group_end_hook_ = true;
    const bool hooked = group_end_hook_();
    in_group_end_hook_ = false;
    if (!hooked) group_.Fail();
  }
  const TPageWriteGroup::Ending ending = group_.End(true);
  bool committed = false;
  switch (ending) {
    case TPageWriteGroup::Ending::kInner:
      committed = !group_.Failed();
      break;
    case TPageWriteGroup::Ending::kDone:
      committed = true;
      break;
    case TPageWriteGroup::Ending::kFailed:
      break;
    case TPageWriteGroup::Ending::kCommit:
      // The notebook first: once the journal is cold the change cannot be
      // undone.
      if (!WriteHeldPages() || !SyncFile()) {
        group_.Carry();
        break;
      }
      unsynced_ = false;
      // The notebook holds the whole change, durably. A journal that cannot
      // be made cold may yet undo it, whole, at the next open: the change is
      // not reported durable, but the group is over. Carried on, its pages
      // would be written in place behind a journal that may be blank.
      committed = journal_->Invalidate();
      group_.Committed();
      break;
  }
  assert(GroupSane());
  return committed;
}

bool TPageFileManager::UndoCarriedGroup() {
  if (!CarryingFailure()) return false;
  if (group_.JournalHot()) {
    TJournalImage image;
    const auto read = [this](std::int64_t at, std::span<std::uint8_t> out) {
      return ReadStream(at, out);
    };
    if (InspectJournal(file_name_, read, image) != TJournalFinding::kHot) return false;
    const TJournalHeader& h = *image.Header;
    try {
      for (const TJournalRecord& r : image.Records) {
        if (r.Data.empty()) continue;  // a later version: nothing to put back
        file_->Seek(static_cast<std::int64_t>(r.Page) * h.PageSize, 0);
        file_->WriteBuffer(r.Data.data(), static_cast<std::int64_t>(r.Data.size()));
      }
    } catch (const Exception&) {
      return false;
    }
    unsynced_ = true;
    if (file_->Size() > h.OriginalSize && !file_->SetSize(h.OriginalSize)) return false;
    // The restored pages must be on the disk before the journal goes cold.
    // Then the undo is done: a journal that cannot be made cold would only
    // put the same bytes back.
    if (!file_->Flush()) return false;
    journal_->Invalidate();
  } else {
    // Nothing that existed was overwritten: only growth to take back (and a
    // journal header whose write was reported failed, should it be whole).
    const FilePos size = group_.StartSize();
    if (file_->Size() > size && !file_->SetSize(size)) return false;
    if (!file_->Flush()) return false;
    if (journal_) journal_->Invalidate();
  }
  unsynced_ = false;
  group_.Undone();
  assert(GroupSane());
  LoadHeader();
  return true;
}

void TPageFileManager::NoteAllocated(std::span<const PageNo> pages) {
  if (!Holding()) return;
  // A journal an earlier group could not make cold may still be applied by
  // an open, to pages that were not free then: until this group's journal
  // replaces it, no page is written in place, however free.
  if (!group_.JournalHot() && journal_ && journal_->Hot()) return;
  const PageNo existing = group_.ExistingPages(header_.PageSize);
  for (PageNo p : pages) {
    // Pages past the group's start size are written in place anyway.
    if (p <= 0 || p >= existing) continue;
    if (group_.Freed(p)) continue;  // committed bytes still live
    if (group_.Held().count(p) != 0) continue;
    if (group_.Mark(p) != TPageWriteGroup::kPageHeldBack) continue;
    group_.SetMark(p, TPageWriteGroup::kPageAllocated);
  }
}

void TPageFileManager::NoteFreed(std::span<const PageNo> pages) {
  if (!Holding()) return;
  for (PageNo p : pages)
    if (p > 0) group_.NoteFreed(p);
}

void TPageFileManager::FailGroup() { group_.Fail(); }

std::int64_t TPageFileManager::WriteInPlace(FilePos at, std::span<const std::uint8_t> bytes) {
  const std::span<const std::uint8_t> piece = bytes;
  return file_->WriteAtV(at, std::span(&piece, 1));
}

std::int64_t TPageFileManager::GroupWrite(FilePos at,
                                          std::span<const std::span<const std::uint8_t>> pieces) {
  // Appends (the usual case for new records and BLOBs) go to the file as
  // they came, without a copy.
  unsynced_ = true;
  if (at >= group_.StartSize()) return file_->WriteAtV(at, pieces);
  // One piece (a single page's write) is used as it is; only a gathered
  // write is joined.
  std::vector<std::uint8_t> joined;
  std::span<const std::uint8_t> bytes;
  if (pieces.size() == 1) {
    bytes = pieces[0];
  } else {
    for (const auto& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
    bytes = joined;
  }
  const std::int64_t page_size = header_.PageSize;
  const auto total = static_cast<std::int64_t>(bytes.size());
  const PageNo existing = group_.ExistingPages(header_.PageSize);
  // A page saved by an earlier flush of the group is held again, so that
  // the digests of its next version reach the journal before it does.
  auto in_place = [&](PageNo p) {
    return p >= existing || group_.Mark(p) == TPageWriteGroup::kPageAllocated;
  };
  std::int64_t done = 0;
  while (done < total) {
    const FilePos pos = at + done;
    const auto page = static_cast<PageNo>(pos / page_size);
    if (in_place(page)) {
      // As many following pages as are written in place go in one write.
      PageNo last = page;
      while ((last + 1) * page_size < at + total && in_place(last + 1)) ++last;
      const std::int64_t length = std::min((last + 1) * page_size, at + total) - pos;
      const std::int64_t written = WriteInPlace(
          pos, bytes.subspan(static_cast<std::size_t>(done), static_cast<std::size_t>(length)));
      if (written != length) return done + std::max<std::int64_t>(written, 0);
      done += length;
      continue;
    }
    const std::int64_t page_at = page * page_size;
    const std::int64_t length = std::min(page_at + page_size, at + total) - pos;
    bool added = false;
    TPageWriteGroup::THeldPage& held = group_.Hold(page, added);
    if (added && group_.Mark(page) == TPageWriteGroup::kPageSaved) {
      // Its old bytes are in the journal already; its bytes now are what
      // the group wrote, needed only when this write covers part of it.
      held.Saved = true;
      const std::int64_t now_length =
          std::min(page_size, std::max<FilePos>(file_->Size() - page_at, 0));
      if (pos != page_at || length < now_length) {
        held.Now.resize(static_cast<std::size_t>(now_length));
        file_->Seek(page_at, 0);
        if (now_length <= 0 || file_->Read(held.Now.data(), now_length) != now_length) {
          group_.Release(page);
          last_error_ = kErrPageHeaderWrite;
          return done;
        }
      }
    } else if (added) {
      // The old bytes as the file has them: what the journal must keep.
      const std::int64_t old_length = std::min(
          {page_size, group_.StartSize() - page_at, std::max<FilePos>(file_->Size() - page_at, 0)});
      held.Old.resize(static_cast<std::size_t>(std::max<std::int64_t>(old_length, 0)));
      file_->Seek(page_at, 0);
      if (old_length <= 0 || file_->Read(held.Old.data(), old_length) != old_length) {
        group_.Release(page);
        last_error_ = kErrPageHeaderWrite;
        return done;
      }
      // A write of the whole page needs nothing of the old bytes.
      if (pos != page_at || length < old_length) held.Now = held.Old;
    }
    const auto offset = static_cast<std::size_t>(pos - page_at);
    if (held.Now.size() < offset + static_cast<std::size_t>(length))
      held.Now.resize(offset + static_cast<std::size_t>(length));
    std::memcpy(held.Now.data() + offset, bytes.data() + done, static_cast<std::size_t>(length));
    done += length;
  }
  // A large change does not stay in memory: its held pages go out early,
  // journal first, as at the group's end.
  if (group_.HeldBytes(header_.PageSize) > kGroupHoldLimit && !WriteHeldPages()) return 0;
  return done;
}

void TPageFileManager::OverlayHeld(FilePos at,
                                   std::span<const std::span<std::uint8_t>> pieces) const {
  std::int64_t total = 0;
  for (const auto& piece : pieces) total += static_cast<std::int64_t>(piece.size());
  if (total == 0) return;
  const std::int64_t page_size = header_.PageSize;
  const auto& held = group_.Held();
  auto it = held.lower_bound(static_cast<PageNo>(at / page_size));
  std::size_t index = 0;
  FilePos piece_at = at;  // stream position of pieces[index]
  for (; it != held.end(); ++it) {
    const FilePos page_at = static_cast<FilePos>(it->first) * page_size;
    if (page_at >= at + total) break;
    const std::vector<std::uint8_t>& now = it->second.Now;
    FilePos from = std::max(page_at, at);
    const FilePos to = std::min(page_at + static_cast<FilePos>(now.size()), at + total);
    while (from < to) {
      while (piece_at + static_cast<FilePos>(pieces[index].size()) <= from) {
        piece_at += static_cast<FilePos>(pieces[index].size());
        ++index;
      }
      const std::span<std::uint8_t> piece = pieces[index];
      const FilePos piece_end = piece_at + static_cast<FilePos>(piece.size());
      const FilePos upto = std::min(to, piece_end);
      std::memcpy(piece.data() + (from - piece_at), now.data() + (from - page_at),
                  static_cast<std::size_t>(upto - from));
      from = upto;
    }
  }
}

bool TPageFileManager::StartJournal() {
  if (group_.JournalHot()) return true;
  if (!journal_)
    journal_ =
        std::make_unique<TRollbackJournal>(file_name_, header_.EncryptionType != kEncryptionNone);
  TJournalHeader h;
  h.PageSize = header_.PageSize;
  h.OriginalSize = group_.StartSize();
  // The notebook's identity as the file holds it: the header page may be
  // held with new counts, but the fields the tag covers never change.
  const auto head = group_.Held().find(0);
  h.NotebookTag = head != group_.Held().end() && head->second.Old.size() >= kContainerHeaderSize
                      ? NotebookTag(head->second.Old)
                      : NotebookTag(EncodeContainerHeader(header_));
  // Nothing of this group has reached the old pages yet: the header the
  // file holds is the one the group began with.
  std::vector<std::uint8_t> start(kContainerHeaderSize);
  if (ReadStream(0, start) != static_cast<std::int64_t>(kContainerHeaderSize)) {
    FailGroup();
    last_error_ = kErrPageHeaderWrite;
    return false;
  }
  h.StartHeaderCrc = Crc32(start);
  // The first directory page as the file holds it (the header names it;
  // the one on disk, should the group have moved it).
  const PageNo dir =
      DecodeContainerHeader(std::span(start).first<kContainerHeaderSize>()).FirstDirPageNo;
  if (dir > 0 && static_cast<std::int64_t>(dir + 1) * header_.PageSize <= group_.StartSize()) {
    std::vector<std::uint8_t> page(static_cast<std::size_t>(header_.PageSize));
    if (ReadStream(static_cast<std::int64_t>(dir) * header_.PageSize, page) ==
        static_cast<std::int64_t>(page.size())) {
      h.IdentityPageNo = dir;
      h.IdentityPageCrc = Crc32(page);
    }
  }
  h.UnitPhase =
      static_cast<std::uint32_t>((file_->BaseOffset() + kPartHeaderSize) % kJournalUnitSize);
  // Hot only once its header is written: a group that failed here writes
  // it afresh when it is mended, rather than append its pages behind a
  // torn header (an open would ignore that journal and keep the notebook's
  // torn pages).
  if (!journal_->Start(h)) {
    FailGroup();
    last_error_ = kErrPageHeaderWrite;
    return false;
  }
  group_.JournalStarted();  // from here the file may change under the group
  return true;
}

bool TPageFileManager::WriteHeldPages() {
  const auto& held_pages = group_.Held();
  if (held_pages.empty()) return true;
  auto fail = [this] {
    FailGroup();
    last_error_ = kErrPageHeaderWrite;
    return false;
  };
  if (!StartJournal()) return fail();
  std::vector<TJournalPage> saved;
  saved.reserve(held_pages.size());
  for (const auto& [page, held] : held_pages)
    saved.push_back({page, held.Saved ? std::span<const std::uint8_t>() : held.Old, held.Now});
  if (!journal_->Append(saved) || (kJournalSynced && !journal_->MakeDurable())) return fail();
  const std::int64_t page_size = header_.PageSize;
  std::vector<std::span<const std::uint8_t>> run;
  for (auto it = held_pages.begin(); it != held_pages.end();) {
    // Neighbouring held pages leave in one write.
    auto end = it;
    run.clear();
    PageNo next = it->first;
    while (end != held_pages.end() && end->first == next &&
           static_cast<std::int64_t>(end->second.Now.size()) == page_size) {
      run.emplace_back(end->second.Now);
      ++end;
      ++next;
    }
    if (run.empty()) {
      run.emplace_back(it->second.Now);
      end = std::next(it);
    }
    std::int64_t length = 0;
    for (const auto& piece : run) length += static_cast<std::int64_t>(piece.size());
    if (file_->WriteAtV(static_cast<FilePos>(it->first) * page_size, run) != length) {
      // A write that failed part way left a page part new, part old: the
      // journal learns what the file now holds, or a rollback could not
      // prove the journal its own.
      std::vector<std::vector<std::uint8_t>> now;
      std::vector<TJournalPage> torn;
      now.reserve(run.size());
      for (auto p = it; p != end; ++p) {
        const FilePos at = static_cast<FilePos>(p->first) * page_size;
        std::vector<std::uint8_t> bytes(
            static_cast<std::size_t>(std::clamp<FilePos>(file_->Size() - at, 0, page_size)));
        if (bytes.empty() || ReadStream(at, bytes) != static_cast<std::int64_t>(bytes.size()))
          continue;
        now.push_back(std::move(bytes));
        torn.push_back({p->first, {}, now.back()});
      }
      if (journal_->Append(torn)) journal_->MakeDurable();
      // The pages of the failed write stay held, so the next attempt
      // journals (the same old bytes) and writes them again.
      return fail();
    }
    // Written over with their old bytes durable in the journal, these pages
    // are written in place for the rest of the group.
    while (it != end) {
      const PageNo page = (it++)->first;
      group_.SetMark(page, TPageWriteGroup::kPageSaved);
      group_.Release(page);
    }
  }
  return true;
}

void TPageFileManager::CloseJournal() {
  if (journal_) journal_->Close();
  journal_.reset();
}

std::int64_t TPageFileManager::ReadStream(std::int64_t at, std::span<std::uint8_t> out) {
  const std::int64_t size = file_->Size();
  if (at >= size || out.empty()) return 0;
  const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(out.size()), size - at);
  try {
    file_->Seek(at, 0);
    return file_->Read(out.data(), n);
  } catch (const Exception&) {
    return -1;
  }
}

bool TPageFileManager::RecoverJournal() {
  journal_note_.clear();
  journal_head_.clear();
  if (in_memory_ || file_->InMemory()) return true;
  TJournalImage image;
  const auto read = [this](std::int64_t at, std::span<std::uint8_t> out) {
    return ReadStream(at, out);
  };
  const TJournalFinding finding = InspectJournal(file_name_, read, image);
  if (finding == TJournalFinding::kForeign && !read_only_ && !header_only_) {
    // Not ours: never applied, never deleted. Set aside, it can no longer be
    // mistaken for ours, nor be overwritten by our next group.
    const std::string aside = ForeignJournalPath(file_name_);
    if (RenameDiskFile(TRollbackJournal::PathFor(file_name_), aside)) {
      journal_note_ = "A journal beside " + BaseName(file_name_) +
                      " that belongs to another notebook or to another copy of it was not "
                      "applied and was set aside as " +
                      BaseName(aside) + "; the notebook was opened as it is.";
      PostJournalNotice(journal_note_);
      return true;
    }
  }
  // A writer in another program may be in the middle of a change, its
  // pages caught half-written: wait for it as for a hot journal.
  if (finding == TJournalFinding::kForeign && read_only_ && !writers_kept_out_ &&
      WrittenElsewhere())
    return false;
  if (finding != TJournalFinding::kHot) {
    journal_note_ = FindingText(finding, file_name_);
    if (finding == TJournalFinding::kForeign && !header_only_) PostJournalNotice(journal_note_);
    return true;
  }
  if (header_only_) {
    // The probe asks what the notebook is (its password, its geometry): the
    // answer is the header the rollback will restore, when the group saved
    // it; the file's may be the page whose write the group left torn.
    for (const TJournalRecord& r : image.Records)
      if (r.Page == 0 && r.Data.size() >= kContainerHeaderSize) {
        journal_head_.assign(r.Data.begin(), r.Data.begin() + kContainerHeaderSize);
        break;
      }
    return true;
  }
  if (read_only_) {
    // A writer in another program may be in the middle of a change: wait
    // for it like for a torn header.
    if (!writers_kept_out_ && WrittenElsewhere()) return false;
    throw EContainerError(container_text::HotJournal(file_name_), kErrHotJournal);
  }
  const TJournalHeader& h = *image.Header;
  for (const TJournalRecord& r : image.Records) {
    if (r.Data.empty()) continue;  // a later version: nothing to put back
    file_->Seek(static_cast<std::int64_t>(r.Page) * h.PageSize, 0);
    file_->WriteBuffer(r.Data.data(), static_cast<std::int64_t>(r.Data.size()));
  }
  if (file_->Size() > h.OriginalSize && !file_->SetSize(h.OriginalSize))
    throw EContainerError(container_text::CorruptedHeader(file_name_), kErrCorruptHeader);
  // The restored notebook must be on the disk before the journal goes cold,
  // or a second crash could leave neither.
  if (!file_->Flush())
    throw EContainerError(container_text::CorruptedHeader(file_name_), kErrCorruptHeader);
  TRollbackJournal journal(file_name_, false);
  TJournalHeader cold = h;
  if (!journal.Start(cold) || !journal.Invalidate())
    throw EContainerError(container_text::CorruptedHeader(file_name_), kErrCorruptHeader);
  journal.Close();
  journal_note_ = "An unfinished change to " + BaseName(file_name_) + " was undone.";
  return true;
}

std::string TPageFileManager::DescribeJournal(const std::string& fileName, bool* hot,
                                              bool* foreign) {
  // The container header follows the part header of the first part (every
  // notebook this program makes starts its chain at offset 0); when it is not
  // there the journal's own copy of it identifies the notebook.
  auto f = OpenDiskFile(fileName, FileOpenOptions{});
  const auto read = [&f](std::int64_t at, std::span<std::uint8_t> out) -> std::int64_t {
    if (!f) return -1;
    return f->ReadAt(static_cast<std::int64_t>(kPartHeaderSize) + at, out);
  };
  TJournalImage image;
  const TJournalFinding finding = InspectJournal(fileName, read, image);
  if (hot) *hot = finding == TJournalFinding::kHot;
  if (foreign) *foreign = finding == TJournalFinding::kForeign;
  return FindingText(finding, fileName);
}

}  // namespace bp
