// TWriteGroup: one change of several writes to a table store, made durable
// whole or not at all (on a notebook, through its rollback journal; on other
// stores it only brackets). Groups nest; the outermost one commits.
//
//   TWriteGroup group(store);
//   ... write the rows and files of the change ...
//   if (!group.Commit()) ... the change is not durable; see the store's error
//
// A group destroyed without Commit (an exception left the change half done)
// ends as failed: on a notebook it stays undoable until a later group
// commits, and an open after a crash undoes it.
#pragma once

#include <utility>

#include "container/plain_file_system.h"

namespace bp {

class TWriteGroup {
 public:
  // `mends` false: the group only brackets its own writes and does not
  // commit what an earlier failed group left half done (see
  // container/page_file.h).
  // `owner` (a table) mends only its own failed group; another owner's
  // failed group is undone before this one starts.
  explicit TWriteGroup(TAbstractPlainFileSystem& store, bool mends = true,
                       const void* owner = nullptr)
      : store_(&store) {
    store.BeginWriteGroup(mends, owner);
  }
  ~TWriteGroup() {
    if (store_) store_->EndWriteGroup(false);
  }
  TWriteGroup(const TWriteGroup&) = delete;
  TWriteGroup& operator=(const TWriteGroup&) = delete;

  // Ends the group; false when its changes could not be made durable.
  bool Commit() { return std::exchange(store_, nullptr)->EndWriteGroup(true); }

 private:
  TAbstractPlainFileSystem* store_;
};

}  // namespace bp
