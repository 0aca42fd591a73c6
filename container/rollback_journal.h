// TRollbackJournal: the writer's side of a notebook's rollback journal
// (layout: container/journal_format.h). The page file owns one per writable
// disk container and drives it through the states of a write group:
//
//   closed  -> cold     Start opens (or creates) the file on the first write
//                       of a group, with the notebook's permissions
//   cold    -> hot      Start writes a header with a new salt
//   hot     -> hot      Append adds the stored bytes of pages; MakeDurable
//                       syncs what was written since the last sync (and, the
//                       first time, the folder entry of a new journal file)
//   hot     -> cold     Invalidate overwrites the header with zeros and syncs
//   any     -> closed   Close; a cold journal file is deleted
//
// Every failing call returns false; the caller must then not write the
// notebook (a page it would overwrite may not be saved). Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "container/container_types.h"
#include "container/journal_format.h"
#include "platform/file.h"

namespace bp {

// One page as TRollbackJournal::Append takes it: the stored bytes it had
// when the group began (empty when an earlier record saved them) and the
// bytes the group is about to write over them.
struct TJournalPage {
  PageNo Page = 0;
  std::span<const std::uint8_t> Stored;
  std::span<const std::uint8_t> Now;
};

class TRollbackJournal {
 public:
  // `notebook` is the notebook's file name; `privateFile` gives the journal
  // mode 0600 whatever the notebook's (a protected notebook).
  TRollbackJournal(std::string notebook, bool privateFile);
  ~TRollbackJournal();
  TRollbackJournal(const TRollbackJournal&) = delete;
  TRollbackJournal& operator=(const TRollbackJournal&) = delete;

  static std::string PathFor(const std::string& notebook) {
    return notebook + std::string(kJournalSuffix);
  }
  const std::string& Path() const { return path_; }

  bool Start(const TJournalHeader& header);
  // Appends a record per page, all in as few transfers as the file allows;
  // every page's Now must be non-empty.
  bool Append(std::span<const TJournalPage> pages);
  bool MakeDurable();
  bool Invalidate();
  bool Hot() const { return hot_; }
  // Closes the file; deletes it unless it is still hot.
  void Close();

 private:
  bool OpenFile();

  std::string notebook_;
  std::string path_;
  bool private_ = false;
  std::unique_ptr<File> file_;
  std::int64_t end_ = 0;  // where the next record goes
  bool hot_ = false;
  bool unsynced_ = false;
  // The file was created by this object and its folder not synced since.
  bool folder_unsynced_ = false;
  std::uint32_t salt_ = 0;
  TJournalHeader header_;  // of the group under way
};

// What an open found in a notebook's journal file.
enum class TJournalFinding {
  kNone,     // no journal file, or a cold one
  kHot,      // a valid journal of this notebook: its group did not end
  kTorn,     // bytes that are not a valid header: its group never wrote the notebook
  kForeign,  // a valid journal that does not belong to the notebook as it is
};

// Reads `length` bytes of the notebook's container stream from `at` into
// `out`; returns how many it could (fewer at the end of the stream).
using TStreamReader = std::function<std::int64_t(std::int64_t at, std::span<std::uint8_t> out)>;

// Reads the journal of `notebook` and judges it against the notebook as
// `read` shows it. A journal belongs to the notebook only when everything a
// rollback would change is explained by it: every byte of every page it
// would put back is still the old byte or one the group wrote (unit by unit,
// so a write torn between sectors still counts), and the container header,
// when the group saved no copy of it, is the one the group began with.
// Anything else (another notebook's journal, an older copy of this notebook
// beside a newer journal) is kForeign. A journal of the earlier version
// carries no digests and is judged by its notebook tag alone.
// `image` receives the decoded journal.
TJournalFinding InspectJournal(const std::string& notebook, const TStreamReader& read,
                               TJournalImage& image);

// The name a foreign journal of `notebook` is set aside under, stamped with
// the local time (and a number when that name is taken).
std::string ForeignJournalPath(const std::string& notebook);

}  // namespace bp
