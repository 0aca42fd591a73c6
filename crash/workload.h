// The crash campaign's workloads: what the child of a run does to its
// notebook, what it reports on its pipe as it goes, and how the parent judges
// the notebook it finds afterwards against those reports.
//
//   tables  a table object with rows carrying BLOBs of 0 to 200 KB inserted,
//           edited and deleted, and table flushes. The child reports, for
//           every change, the digest of the table as it would be if that
//           change were flushed ("P <digest>"), and after every completed
//           flush the digest of what is now committed ("C <digest>").
//   notes   the notes model as the window drives it: items inserted, edited
//           (note bodies of 0 to 200 KB), moved, and deleted with their
//           subtrees (which stores the tree too), the tree saved
//           (SaveCurrent), and now and then the notebook closed, compacted
//           or given a new password (or none) and opened again. Note rows
//           reach the disk whenever their table flushes, the tree only when
//           it is stored, so the child reports "X <notes>" after every change
//           of the note rows, "S <tree> <notes>" when a store of the tree
//           starts, "C <tree> <notes>" when it is complete, and "K
//           <password>" when a change to that password starts. A stored tree
//           must never name a note row that is not there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bp::crash {

inline constexpr std::int32_t kMaxBlob = 200 * 1024;

// How the campaign follows the child's work.
struct WorkloadHooks {
  // Called once the notebook holds its first committed state: injected
  // faults and power cuts count from there.
  std::function<void()> armed;
  // Asked when an error ends the work: true when the campaign caused it (an
  // injected fault), which ends the child without complaint.
  std::function<bool()> caused;
};

// The children: edit `notebook` from its creation with a workload drawn from
// `seed`, reporting on `fd`, until killed or stopped by the campaign.
[[noreturn]] void RunTablesWorkload(const std::string& notebook, std::uint64_t seed, int fd,
                                    const WorkloadHooks& hooks);
[[noreturn]] void RunNotesWorkload(const std::string& notebook, std::uint64_t seed, int fd,
                                   const WorkloadHooks& hooks);

// The parent's judgement of the notebook a child left, given the lines it
// reported: opens for writing (a hot journal is rolled back), then as `bpn
// check` does. False with `why` when it does not open, is damaged, or holds
// a state the reports rule out. `last_work` is what the notes child last
// named ("save", "compact", "password") since its last complete state.
bool CheckTables(const std::string& notebook, const std::vector<std::string>& lines,
                 std::string& why);
bool CheckNotes(const std::string& notebook, const std::vector<std::string>& lines,
                std::string& why, std::string& last_work);

// Shared by the workloads.
using Rows = std::map<std::int64_t, std::uint32_t>;
std::uint32_t RowCrc(std::int64_t id, const std::string& text,
                     const std::vector<std::uint8_t>& blob);
std::string Digest(const Rows& rows);
void Report(int fd, const std::string& line);
bool JournalStillHot(const std::string& notebook, std::string& why);

}  // namespace bp::crash
