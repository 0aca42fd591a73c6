// The page file's write groups and its side of the rollback journal: saving
// pages before they are overwritten, committing a group, and rolling back an
// unfinished one when the notebook opens.
#include <algorithm>

#include "container/container_errors.h"
#include "container/page_file.h"
#include "container/part_format.h"
#include "container/rollback_journal.h"
#include "platform/file.h"
#include "platform/names.h"

namespace bp {

namespace {

bool Keeps(bool in_memory, bool read_only) { return !in_memory && !read_only; }

std::string FindingText(TJournalFinding finding, const std::string& notebook) {
  const std::string name = BaseName(notebook);
  switch (finding) {
    case TJournalFinding::kHot:
      return "The journal of " + name + " holds an unfinished change.";
    case TJournalFinding::kTorn:
      return "The journal of " + name + " is torn; it was ignored.";
    case TJournalFinding::kForeign:
      return "The journal of " + name + " belongs to another notebook; it was ignored.";
    case TJournalFinding::kNone:
      break;
  }
  return {};
}

}  // namespace

void TPageFileManager::BeginWriteGroup() {
  if (group_depth_++ > 0) return;
  group_failed_ = false;
  // A group carried over from a failed one goes on with its journal: what
  // the failed one wrote is undone with it, or committed with it.
  if (group_carried_) return;
  group_started_ = false;
  group_size_ = file_ ? file_->Size() : 0;
}

bool TPageFileManager::EndWriteGroup(bool ok) {
  if (group_depth_ == 0) return false;
  if (!ok) group_failed_ = true;
  if (--group_depth_ > 0) return !group_failed_;
  const bool failed = group_failed_;
  group_failed_ = false;
  if (!group_started_) return !failed;
  // The notebook first: once the journal is cold the change cannot be undone.
  if (failed || !file_->Flush() || !journal_->Invalidate()) {
    group_carried_ = true;
    return false;
  }
  for (PageNo p : journalled_list_) journalled_[static_cast<std::size_t>(p)] = 0;
  journalled_list_.clear();
  group_started_ = false;
  group_carried_ = false;
  return true;
}

void TPageFileManager::FailGroup() {
  if (group_depth_ > 0) group_failed_ = true;
}

bool TPageFileManager::JournalPages(PageNo first, std::int32_t count) {
  if (!Keeps(in_memory_, read_only_) || file_->InMemory()) return true;
  if (!group_started_) {
    if (!journal_)
      journal_ =
          std::make_unique<TRollbackJournal>(file_name_, header_.EncryptionType != kEncryptionNone);
    TJournalHeader h;
    h.PageSize = header_.PageSize;
    h.OriginalSize = group_size_;
    h.NotebookTag = NotebookTag(EncodeContainerHeader(header_));
    group_started_ = true;  // from here the file may change under the group
    if (!journal_->Start(h)) {
      FailGroup();
      last_error_ = kErrPageHeaderWrite;
      return false;
    }
  }
  const std::int64_t page_size = header_.PageSize;
  const PageNo existing = static_cast<PageNo>((group_size_ + page_size - 1) / page_size);
  const PageNo end = std::min<PageNo>(first + std::max(count, 0), existing);
  if (first < end && journalled_.size() < static_cast<std::size_t>(existing))
    journalled_.resize(static_cast<std::size_t>(existing), 0);
  for (PageNo p = std::max(first, 0); p < end; ++p) {
    std::uint8_t& done = journalled_[static_cast<std::size_t>(p)];
    if (done) continue;
    const std::int64_t at = p * page_size;
    const std::int64_t length =
        std::min({page_size, group_size_ - at, std::max<std::int64_t>(file_->Size() - at, 0)});
    journal_scratch_.resize(static_cast<std::size_t>(length));
    bool saved = length > 0;
    if (saved) {
      file_->Seek(at, 0);
      saved = file_->Read(journal_scratch_.data(), length) == length &&
              journal_->Append(p, journal_scratch_);
    }
    if (!saved) {
      FailGroup();
      last_error_ = kErrPageHeaderWrite;
      return false;
    }
    done = 1;
    journalled_list_.push_back(p);
  }
  if (!journal_->MakeDurable()) {
    FailGroup();
    last_error_ = kErrPageHeaderWrite;
    return false;
  }
  return true;
}

void TPageFileManager::CloseJournal() {
  if (journal_) journal_->Close();
  journal_.reset();
}

bool TPageFileManager::RecoverJournal() {
  journal_note_.clear();
  if (in_memory_ || file_->InMemory()) return true;
  std::vector<std::uint8_t> head;
  if (file_->Size() >= static_cast<FilePos>(kContainerHeaderSize)) {
    head.resize(kContainerHeaderSize);
    file_->Seek(0, 0);
    if (file_->Read(head.data(), kContainerHeaderSize) != kContainerHeaderSize) head.clear();
  }
  TJournalImage image;
  const TJournalFinding finding = InspectJournal(file_name_, head, image);
  if (finding != TJournalFinding::kHot) {
    journal_note_ = FindingText(finding, file_name_);
    return true;
  }
  if (header_only_) return true;
  if (read_only_) {
    // A writer in another program may be in the middle of a change: wait
    // for it like for a torn header.
    if (!writers_kept_out_ && WrittenElsewhere()) return false;
    throw EContainerError(container_text::HotJournal(file_name_), kErrHotJournal);
  }
  const TJournalHeader& h = *image.Header;
  for (const TJournalRecord& r : image.Records) {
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

std::string TPageFileManager::DescribeJournal(const std::string& fileName) {
  // The container header follows the part header of the first part (every
  // notebook this program makes starts its chain at offset 0); when it is not
  // there the journal's own copy of it identifies the notebook.
  std::vector<std::uint8_t> head(kContainerHeaderSize);
  auto f = OpenDiskFile(fileName, FileOpenOptions{});
  if (!f || f->ReadAt(static_cast<std::int64_t>(kPartHeaderSize), head) !=
                static_cast<std::int64_t>(kContainerHeaderSize))
    head.clear();
  TJournalImage image;
  return FindingText(InspectJournal(fileName, head, image), fileName);
}

}  // namespace bp
