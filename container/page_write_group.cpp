/*
 * Steps a write group through its states and keeps the page bookkeeping that belongs to them.
 * Begin and End count the nesting, and only the outermost pair opens and closes the group; after
 * kCommit the caller does the writing and answers with Committed or Carry. A failed group that
 * holds pages back is carried, with its pages, marks and journal flag intact, until a later group
 * commits it or Undone drops it.
 */
#include "container/page_write_group.h"

#include <algorithm>
#include <cassert>

namespace bp {

// Inner calls only raise the depth, and their arguments are ignored. A resuming group brings its
// own mends and owner but keeps holds_, start_size_ and carried_owner_: if the failed group began
// at 10 pages and the file now has 20, the size to cut back to is still 10.
void TPageWriteGroup::Begin(bool mends, const void* owner, bool holds, FilePos size) {
  if (depth_++ > 0) return;
  assert(state_ == State::kIdle || state_ == State::kCarried);
  mends_ = mends;
  owner_ = owner;
  if (state_ == State::kCarried) {
    // The failed group goes on, with its held pages, its journal and the
    // size to cut back to: what it wrote is undone or committed with this.
    state_ = State::kResumed;
    return;
  }
  state_ = State::kOpen;
  holds_ = holds;
  start_size_ = size;
  carried_owner_ = owner;  // should this group fail
}

// The failed state sticks: a later End(true) does not clear it, so one failed inner group fails
// the outermost.
void TPageWriteGroup::Fail() {
  if (state_ == State::kOpen || state_ == State::kResumed) state_ = State::kFailed;
}

TPageWriteGroup::Ending TPageWriteGroup::End(bool ok) {
  assert(depth_ > 0);
  if (!ok) Fail();
  if (--depth_ > 0) return Ending::kInner;
  const bool failed = state_ == State::kFailed;
  if (!holds_) {
    // Written in place: nothing to commit, carry or undo.
    state_ = State::kIdle;
    return failed ? Ending::kFailed : Ending::kDone;
  }
  // A failed group is committed only by a group whose caller mends what
  // failed; a single operation of the file system does not.
  if (failed || (state_ == State::kResumed && !mends_)) {
    state_ = State::kCarried;
    return Ending::kFailed;
  }
  // A hot journal is enough to need a commit even with no page held, since pages may have been
  // written and released before the end.
  if (!Overwrites()) {
    // Nothing existing was overwritten: the group has nothing to undo and
    // nothing to make durable beyond what the callers flush themselves.
    ForgetPages();
    state_ = State::kIdle;
    return Ending::kDone;
  }
  state_ = State::kCommitting;
  return Ending::kCommit;
}

void TPageWriteGroup::Committed() {
  // The caller must have released each held page by now; they are not dropped here, unlike in
  // Undone.
  assert(state_ == State::kCommitting && held_.empty());
  ForgetPages();
  journal_hot_ = false;
  state_ = State::kIdle;
}

void TPageWriteGroup::Carry() {
  assert(state_ == State::kCommitting);
  state_ = State::kCarried;
}

void TPageWriteGroup::Undone() {
  assert(state_ == State::kCarried);
  held_.clear();
  ForgetPages();
  journal_hot_ = false;
  carried_owner_ = nullptr;
  state_ = State::kIdle;
}

void TPageWriteGroup::JournalStarted() {
  // A group can reach its commit with pages held and the journal still cold, so the call is
  // allowed then too.
  assert(Holding() || state_ == State::kCommitting);
  journal_hot_ = true;
}

TPageWriteGroup::THeldPage& TPageWriteGroup::Hold(PageNo page, bool& added) {
  // An entry already there is left untouched, so holding a page again keeps the old bytes stored
  // the first time.
  auto [it, inserted] = held_.try_emplace(page);
  added = inserted;
  return it->second;
}

void TPageWriteGroup::SetMark(PageNo page, std::uint8_t mark) {
  const auto i = static_cast<std::size_t>(page);
  if (marks_.size() <= i) marks_.resize(i + 1, kPageHeldBack);
  // A page is listed only at its first mark; going from kPageAllocated to kPageSaved adds no
  // second entry, which CheckInvariants would report as a mismatch. The mark passed in must
  // therefore not be kPageHeldBack.
  if (marks_[i] == kPageHeldBack) marked_.push_back(page);
  marks_[i] = mark;
}

void TPageWriteGroup::NoteFreed(PageNo page) {
  const auto i = static_cast<std::size_t>(page);
  if (freed_.size() <= i) freed_.resize(i + 1, 0);
  // A page freed twice in one group is listed once.
  if (freed_[i]) return;
  freed_[i] = 1;
  freed_list_.push_back(page);
}

void TPageWriteGroup::ForgetPages() {
  for (PageNo p : marked_) marks_[static_cast<std::size_t>(p)] = kPageHeldBack;
  marked_.clear();
  for (PageNo p : freed_list_) freed_[static_cast<std::size_t>(p)] = 0;
  freed_list_.clear();
}

bool TPageWriteGroup::CheckInvariants(std::int32_t pageSize, const char** why) const {
  auto broken = [why](const char* what) {
    if (why) *why = what;
    return false;
  };
  const bool open = state_ == State::kOpen || state_ == State::kResumed || state_ == State::kFailed;
  if (depth_ < 0) return broken("the depth is negative");
  if ((depth_ > 0) != open) return broken("the depth and the state disagree");
  if (state_ == State::kIdle &&
      (!held_.empty() || journal_hot_ || !marked_.empty() || !freed_list_.empty()))
    return broken("an idle group keeps pages or a hot journal");
  if (state_ != State::kIdle && !holds_ &&
      (!held_.empty() || journal_hot_ || !marked_.empty() || !freed_list_.empty() ||
       state_ == State::kResumed || state_ == State::kCarried || state_ == State::kCommitting))
    return broken("a group that keeps no journal holds pages or carries a failure");
  std::size_t marks = 0;
  for (std::uint8_t m : marks_) marks += m != kPageHeldBack;
  if (marks != marked_.size()) return broken("the marked pages and their list differ");
  for (PageNo p : marked_)
    if (p < 0 || Mark(p) == kPageHeldBack) return broken("a listed page has no mark");
  if (static_cast<std::size_t>(std::count(freed_.begin(), freed_.end(), std::uint8_t{1})) !=
      freed_list_.size())
    return broken("the freed pages and their list differ");
  // A group begun at 40960 bytes with 4096-byte pages has existing pages 0 to 9, so a held page 10
  // is reported below.
  const PageNo existing = ExistingPages(pageSize);
  for (const auto& [page, held] : held_) {
    if (page < 0 || page >= existing) return broken("a page the group appended is held");
    if (Mark(page) == kPageAllocated) return broken("a page written in place is held");
    if (held.Saved && !held.Old.empty()) return broken("a saved page keeps its old bytes");
    if (held.Old.size() > static_cast<std::size_t>(pageSize) ||
        held.Now.size() > static_cast<std::size_t>(pageSize))
      return broken("a held page is larger than a page");
  }
  return true;
}

}  // namespace bp
