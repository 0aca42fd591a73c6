// TPageWriteGroup: the page file's record of the write group under way (what
// a group does with the notebook's pages: container/page_file.h). It keeps
// the group's state and its bookkeeping: how deep the groups nest, who opened
// the outermost one, the pages held back in memory, the pages whose old
// bytes need no copy in the journal, and the pages freed since the last
// commit. It does no I/O: the page file reads, writes, journals and syncs,
// and tells this object what it did.
//
// States, and the call behind each transition:
//
//   idle       -> open        Begin, outermost, with no failed group carried
//   carried    -> resumed     Begin, outermost: this group goes on with the
//                             failed one's held pages and hot journal
//   open       -> failed      Fail (a write of the group failed), or End(false)
//   resumed    -> failed      at any depth, or the end hook failed
//   open       -> idle        End, outermost, with nothing to make durable
//   resumed    -> idle        (nothing held, journal cold), or on a store
//   failed     -> idle        that keeps no journal (there its writes went in
//                             place and a failure is only reported)
//   open       -> committing  End, outermost, with pages to make durable (a
//   resumed    -> committing  resumed group only when it mends)
//   committing -> idle        Committed: the held pages are written and the
//                             notebook synced (the journal made cold, or
//                             reported not to be: then an open may undo the
//                             change whole, but the group is over)
//   failed     -> carried     End, outermost: the group cannot commit; its
//   resumed    -> carried     held pages and journal stay (a resumed group
//   committing -> carried     that does not mend; Carry: the held pages
//                             could not be written or the notebook synced)
//   carried    -> idle        Undone: the file was put back as the journal had
//                             it, the held pages dropped
//
// Begin and End of inner groups change only the depth. Beside the state the
// journal is hot for the group or cold (JournalStarted makes it hot;
// Committed and Undone make it cold); only a holding group makes it hot.
// CheckInvariants says what holds between calls; the page file asserts it at
// every transition in debug builds. Not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "container/container_types.h"

namespace bp {

class TPageWriteGroup {
 public:
  enum class State : std::uint8_t { kIdle, kOpen, kResumed, kFailed, kCommitting, kCarried };
  // What the page file must do after End.
  enum class Ending : std::uint8_t {
    kInner,   // an inner group ended: the outermost goes on (failed or not)
    kDone,    // the outermost group ended well; nothing left to do
    kFailed,  // the outermost group ended failed (now idle or carried)
    kCommit,  // write the held pages, sync, make the journal cold; then
              // Committed, or Carry when any of it failed
  };

  // A page held back: its stored bytes as the file has them and as the
  // group left them. A page whose old bytes an earlier flush of the group
  // already journalled (Saved) keeps no Old: the journal gets only the
  // digests of its new version before it is written again.
  struct THeldPage {
    std::vector<std::uint8_t> Old;
    std::vector<std::uint8_t> Now;
    bool Saved = false;
  };
  // What Mark says of a page that existed when the group began.
  static constexpr std::uint8_t kPageHeldBack = 0;   // held before it is overwritten
  static constexpr std::uint8_t kPageAllocated = 1;  // free when the group began: written in place
  static constexpr std::uint8_t kPageSaved = 2;      // old bytes durable in the journal

  State GetState() const { return state_; }
  std::int32_t Depth() const { return depth_; }
  bool Open() const { return depth_ > 0; }
  // The outermost group of a writable disk notebook with the journal built:
  // its writes of existing pages are held back.
  bool Holding() const { return depth_ > 0 && holds_; }
  bool Failed() const { return state_ == State::kFailed; }
  // No group is open and a failed one waits to be mended or undone.
  bool Carrying() const { return state_ == State::kCarried; }
  // Who opened the failed group carried; nullptr when none is carried.
  const void* CarriedOwner() const { return Carrying() ? carried_owner_ : nullptr; }
  bool JournalHot() const { return journal_hot_; }
  // The stream's size when the group (or the failed one it resumed) began.
  FilePos StartSize() const { return start_size_; }
  // The pages that existed when the group began (page 0, the header, too).
  PageNo ExistingPages(std::int32_t pageSize) const {
    return static_cast<PageNo>((start_size_ + pageSize - 1) / pageSize);
  }
  // Something this group must undo or make durable: pages held or the
  // journal hot.
  bool Overwrites() const { return !held_.empty() || journal_hot_; }

  // Opens a group. For the outermost one, `mends` says whether it may
  // commit a failed group it resumes, `owner` who opens it, `holds` whether
  // it holds pages back and `size` the stream's size now (both ignored when
  // resuming: they stay the failed group's).
  void Begin(bool mends, const void* owner, bool holds, FilePos size);
  // A write of the open group failed; outside an open group it does nothing
  // (a commit's failure is reported by Carry).
  void Fail();
  // Ends the innermost group; `ok` false fails it.
  Ending End(bool ok);
  // The outcome of kCommit.
  void Committed();
  void Carry();
  // The carried group was undone.
  void Undone();
  // The journal was made hot for this group.
  void JournalStarted();

  // Pages held back, by number.
  const std::map<PageNo, THeldPage>& Held() const { return held_; }
  // The held page `page`, added empty when it was not held (`added`).
  THeldPage& Hold(PageNo page, bool& added);
  // No longer held (written, or its bytes could not be read).
  void Release(PageNo page) { held_.erase(page); }
  // The memory the held pages take, old and new bytes counted whole.
  std::int64_t HeldBytes(std::int32_t pageSize) const {
    return 2 * static_cast<std::int64_t>(held_.size()) * pageSize;
  }

  std::uint8_t Mark(PageNo page) const {
    const auto i = static_cast<std::size_t>(page);
    return i < marks_.size() ? marks_[i] : kPageHeldBack;
  }
  // Sets the mark of a page that has none (kPageAllocated) or overrides it
  // (kPageSaved).
  void SetMark(PageNo page, std::uint8_t mark);
  bool Freed(PageNo page) const {
    const auto i = static_cast<std::size_t>(page);
    return i < freed_.size() && freed_[i] != 0;
  }
  void NoteFreed(PageNo page);

  // The invariants below hold between calls; false names none, the first
  // one broken goes to `why` when given.
  bool CheckInvariants(std::int32_t pageSize, const char** why = nullptr) const;

 private:
  // Clears the marks and the freed pages: a commit or undo ends what they
  // described.
  void ForgetPages();

  State state_ = State::kIdle;
  std::int32_t depth_ = 0;
  bool holds_ = false;
  bool mends_ = true;
  bool journal_hot_ = false;
  const void* owner_ = nullptr;          // of the outermost group open
  const void* carried_owner_ = nullptr;  // of the failed group carried
  FilePos start_size_ = 0;
  std::map<PageNo, THeldPage> held_;
  // Marks of pages (see Mark) and freed pages as bitmaps over the page
  // numbers, each with the list of those set, to clear them cheaply.
  std::vector<std::uint8_t> marks_;
  std::vector<PageNo> marked_;
  std::vector<std::uint8_t> freed_;
  std::vector<PageNo> freed_list_;
};

}  // namespace bp
