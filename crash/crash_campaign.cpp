// crash_campaign: proves that a notebook survives being cut off at any
// moment. Each run forks a child that edits a fresh notebook with a seeded
// random workload (crash/workload.h), and
//   --mode kill      the parent ends it by SIGKILL at a random moment;
//   --mode fault     the child meets a failed or short write injected into
//                    the notebook's files or, in half of the runs, a failed
//                    or short write or a failed sync of its journal alone,
//                    and stops there;
//   --mode powercut  the child records every write, sync and change of names
//                    made to the notebook, its journal and their folder
//                    (testing/power_cut_file.h), and at a random operation
//                    produces several sets of files as a power cut there could
//                    leave them (everything kept, only what was synced, and
//                    seeded choices of the unsynced writes lost or torn and
//                    of the unsynced names lost) and stops.
// The parent then opens the notebook (each produced one, for a power cut): it
// must open without repair, with a cold journal, pass the same check as `bpn
// check`, and hold the state of the last completed flush or save, or a later
// state the child announced before it could have reached the disk.
//
//   crash_campaign [--runs N] [--seed S] [--mode kill|fault|powercut]
//                  [--workload tables|notes|mixed] [--window W] [--cuts K]
//                  [--jobs J] [--dir D] [--verbose]
//   --mode foreign   kills as in kill mode, then puts the hot journal left
//                    beside the previous run's notebook and beside a copy of
//                    this one taken earlier in the run: each must come out
//                    byte for byte unchanged, the journal set aside whole
//                    under its stamped name and the user told (runs one job).
//
// The last line is "N runs, N survived, N lost"; the exit code is 0 only
// when nothing was lost. --window bounds the moment of a kill (default 1500
// ms after the child starts) or of a power cut (default 3000 operations after
// the first committed state); --cuts is how many sets of files a power cut
// produces (default 4; a run survives only when all of them do); --jobs
// makes that many runs at a time (default 1); --dir is
// where the runs' files go (default a new folder in /tmp, in /dev/shm for
// power cuts); --verbose prints what the child of each run reported.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "container/huge_file.h"
#include "container/journal_format.h"
#include "container/journal_notices.h"
#include "container/page_file.h"
#include "container/rollback_journal.h"
#include "crash/workload.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/names.h"
#include "testing/fault_file.h"
#include "testing/power_cut_file.h"

namespace bp::crash {
namespace {

enum class Workload { kTables, kNotes, kMixed };
enum class Mode { kKill, kFault, kPowerCut, kForeign };

struct Options {
  int runs = 10;
  std::uint64_t seed = 1;
  Mode mode = Mode::kKill;
  Workload workload = Workload::kMixed;
  bool verbose = false;  // a line per run: what the child reported
  int window = 0;        // 0: the mode's default
  int cuts = 4;
  int jobs = 1;          // runs at the same time
  std::string dir;
};

constexpr int kKillWindowMs = 1500;
constexpr int kCutWindow = 3000;
constexpr const char* kCutLine = "CUT";
constexpr const char* kNotebookName = "notebook.bpn";

// Where the kills, faults or cuts landed in the notes workload.
struct FaultSpots {
  int compaction = 0;
  int password = 0;
  int save = 0;
  int no_journal = 0;  // the kill left no hot journal to move
  int set_aside = 0;   // a journal set aside, the notebook untouched
  int belonged = 0;    // the older copy was the very state the journal began from
};

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) bytes.clear();
  return bytes;
}

bool HotJournalBeside(const std::string& notebook) {
  return DecodeJournal(FileBytes(TRollbackJournal::PathFor(notebook))).Header.has_value();
}

// Puts `journal` beside a copy of `notebook` bytes and opens it for writing.
// The bytes must come out the same, the journal set aside whole under its
// stamped name with the user told; or, when `may_belong` (a copy of the same
// notebook, which may be the very state the journal began from), the
// journal may have been applied, but then it changed nothing either.
bool ForeignCase(const std::string& dir, const char* what,
                 const std::vector<std::uint8_t>& notebook,
                 const std::vector<std::uint8_t>& journal, bool may_belong, FaultSpots& spots,
                 std::string& why) {
  const std::string path = dir + "/beside.bpn";
  const std::string journal_path = TRollbackJournal::PathFor(path);
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().string().rfind(journal_path, 0) == 0 || e.path().string() == path)
      std::filesystem::remove(e.path());
  if (!WriteWholeFile(path, notebook) || !WriteWholeFile(journal_path, journal))
    throw Exception("cannot write " + path);
  TakeJournalNotices();
  try {
    TContainerOptions options;
    options.mode = kOpenForWriting;
    TPageFileManager::Open(path, options).reset();
  } catch (const std::exception& e) {
    why = std::string(what) + ": does not open: " + e.what();
    return false;
  }
  if (FileBytes(path) != notebook) {
    why = std::string(what) + ": the notebook changed";
    return false;
  }
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().string().rfind(journal_path + ".foreign-", 0) == 0)
      aside.push_back(e.path().string());
  const auto notices = TakeJournalNotices();
  if (aside.empty() && may_belong && !HotJournalBeside(path) && notices.empty()) {
    ++spots.belonged;
    return true;
  }
  if (aside.size() != 1 || FileBytes(aside[0]) != journal || FileExists(journal_path)) {
    why = std::string(what) + ": the journal was not set aside whole";
    return false;
  }
  if (notices.size() != 1 || notices[0].find(BaseName(aside[0])) == std::string::npos) {
    why = std::string(what) + ": the user was not told";
    return false;
  }
  ++spots.set_aside;
  return true;
}

void RemoveRunFiles(const std::string& notebook) {
  for (const char* suffix : {"", "-journal", "_new", "_new-journal"})
    std::filesystem::remove(notebook + suffix);
}

// The lines the child sent, complete ones only.
std::vector<std::string> Lines(const std::string& received) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = received.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(received.substr(at, end - at));
  return lines;
}

// The child of a power-cut run: records everything from the notebook's
// creation, and `cut_after` operations after the first committed state
// writes each image into run/cut<k>/ and ends.
[[noreturn]] void PowerCutChild(const std::string& run_dir, std::uint64_t seed, int fd,
                                bool notes, std::int64_t cut_after,
                                const std::vector<std::uint64_t>& image_seeds) {
  PowerCutRecorder recorder;
  SetPartFileOpener([&recorder](const std::string& path, const FileOpenOptions& options,
                                int* error) { return recorder.Open(path, options, error); });
  SetDiskNameObserver([&recorder](DiskNameChange change, const std::string& path,
                                  const std::string& to) { recorder.NameChanged(change, path, to); });
  const auto cut = [&] {
    for (std::size_t k = 0; k < image_seeds.size(); ++k) {
      const std::string dir = run_dir + "/cut" + std::to_string(k);
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      if (ec || !recorder.Produce(dir, image_seeds[k])) _exit(4);
    }
    Report(fd, kCutLine);
    _exit(0);
  };
  WorkloadHooks hooks;
  hooks.armed = [&] { recorder.CutBefore(recorder.Operations() + cut_after, cut); };
  const std::string notebook = run_dir + "/live/" + kNotebookName;
  std::filesystem::create_directories(run_dir + "/live");
  if (notes) RunNotesWorkload(notebook, seed, fd, hooks);
  RunTablesWorkload(notebook, seed, fd, hooks);
}

// One run; with `skip` only its random choices are drawn, so that parallel
// jobs draw the same runs as one job would.
bool OneRun(const Options& o, int run, std::mt19937_64& rng, FaultSpots& spots, bool skip) {
  const bool power_cut = o.mode == Mode::kPowerCut;
  const bool fault = o.mode == Mode::kFault;
  const std::string run_dir = o.dir + "/run" + std::to_string(run);
  const std::string notebook =
      power_cut ? run_dir + "/live/" + kNotebookName : o.dir + "/run" + std::to_string(run) + ".bpn";
  const std::uint64_t seed = rng();
  FaultPlan plan;
  if (fault) {
    const auto target = rng() % 4;
    if (target == 0) {
      // The journal's own writes: the one failure that decides whether the
      // notebook is touched at all.
      plan.only_files_ending = std::string(kJournalSuffix);
      plan.fail_write_no = 1 + static_cast<std::int64_t>(rng() % 60);
      if (rng() % 2) plan.fail_after_bytes = static_cast<std::int64_t>(rng() % (1 << 20));
    } else if (target == 1) {
      // A journal that cannot be made durable.
      plan.only_files_ending = std::string(kJournalSuffix);
      plan.fail_flush_no = 1 + static_cast<std::int64_t>(rng() % 30);
    } else {
      plan.fail_write_no = 1 + static_cast<std::int64_t>(rng() % 400);
      // Half of the faults tear the write instead of refusing it.
      if (rng() % 2) plan.fail_after_bytes = static_cast<std::int64_t>(rng() % (4 << 20));
    }
  }
  const int window = o.window > 0 ? o.window : power_cut ? kCutWindow : kKillWindowMs;
  const auto kill_after =
      std::chrono::milliseconds(20 + rng() % static_cast<unsigned>(std::max(window - 19, 1)));
  const bool notes =
      o.workload == Workload::kNotes || (o.workload == Workload::kMixed && rng() % 2);
  const auto workload = notes ? RunNotesWorkload : RunTablesWorkload;
  std::int64_t cut_after = 0;
  std::vector<std::uint64_t> image_seeds;
  if (power_cut) {
    cut_after = 1 + static_cast<std::int64_t>(rng() % static_cast<unsigned>(window));
    // Everything kept and only the synced first, then seeded choices.
    for (int k = 0; k < o.cuts; ++k) image_seeds.push_back(k < 2 ? k : 2 + rng() % (1u << 30));
  }
  if (skip) return true;
  RemoveRunFiles(notebook);
  int fds[2];
  if (::pipe(fds) != 0) throw Exception("pipe failed");
  std::cout.flush();
  const pid_t child = ::fork();
  if (child < 0) throw Exception("fork failed");
  if (child == 0) {
    ::close(fds[0]);
    if (power_cut) PowerCutChild(run_dir, seed, fds[1], notes, cut_after, image_seeds);
    if (!fault) workload(notebook, seed, fds[1], {});
    FaultInjector injector;
    SetPartFileOpener(
        [&injector](const std::string& path, const FileOpenOptions& options, int* error) {
          return injector.Wrap(OpenDiskFile(path, options, error), path);
        });
    WorkloadHooks hooks;
    hooks.armed = [&] { injector.SetPlan(plan); };
    hooks.caused = [&] { return injector.Fired(); };
    workload(notebook, seed, fds[1], hooks);
  }
  ::close(fds[1]);
  std::string received;
  std::vector<std::uint8_t> older;  // a copy taken on the way, as a backup would
  if (o.mode == Mode::kForeign) {
    const auto copy_at = kill_after * static_cast<int>(rng() % 100) / 100;
    std::this_thread::sleep_for(copy_at);
    // Only a copy of a notebook between changes: a torn copy is no backup.
    if (!HotJournalBeside(notebook)) {
      older = FileBytes(notebook);
      if (HotJournalBeside(notebook)) older.clear();
    }
    std::this_thread::sleep_for(kill_after - copy_at);
    ::kill(child, SIGKILL);
  } else if (o.mode == Mode::kKill) {
    std::this_thread::sleep_for(kill_after);
    ::kill(child, SIGKILL);
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  const char* kind = notes ? "notes" : "tables";
  const bool killed = o.mode == Mode::kKill || o.mode == Mode::kForeign;
  if (!killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    std::cout << "run " << run << " (" << kind << "): the workload failed on its own\n";
    return false;
  }
  std::vector<std::string> lines = Lines(received);
  if (power_cut) {
    if (lines.empty() || lines.back() != kCutLine) {
      std::cout << "run " << run << " (" << kind << "): the workload ended before the cut\n";
      return false;
    }
    lines.pop_back();
  }
  if (o.verbose) {
    std::map<std::string, int> kinds;
    for (const std::string& line : lines) {
      // "W" lines are counted by what they name, the others by their letter.
      ++kinds[line.rfind("W ", 0) == 0 ? line : line.substr(0, 1)];
    }
    std::cout << "run " << run << " (" << kind << "):";
    if (power_cut) std::cout << " cut after " << cut_after << " operations;";
    if (fault) {
      std::cout << " " << (plan.only_files_ending.empty() ? "any file" : "journal");
      if (plan.fail_write_no) std::cout << " write " << plan.fail_write_no << " fails";
      if (plan.fail_after_bytes >= 0) std::cout << " or tears at byte " << plan.fail_after_bytes;
      if (plan.fail_flush_no) std::cout << " sync " << plan.fail_flush_no << " fails";
      std::cout << ";";
    }
    for (const auto& [k, count] : kinds) std::cout << " " << k << "=" << count;
    std::cout << "\n";
  }
  std::vector<std::string> notebooks;
  if (power_cut) {
    for (int k = 0; k < o.cuts; ++k)
      notebooks.push_back(run_dir + "/cut" + std::to_string(k) + "/" + kNotebookName);
  } else {
    notebooks.push_back(notebook);
  }
  bool ok = true;
  std::string last_work;
  if (o.mode == Mode::kForeign) {
    const std::vector<std::uint8_t> journal = FileBytes(TRollbackJournal::PathFor(notebook));
    const std::string bystander = o.dir + "/bystander.bpn";
    std::string why;
    if (!DecodeJournal(journal).Header) {
      ++spots.no_journal;
    } else {
      if (FileExists(bystander))
        ok = ForeignCase(o.dir, "beside another notebook", FileBytes(bystander), journal, false,
                         spots, why);
      if (ok && !older.empty())
        ok = ForeignCase(o.dir, "beside an older copy", older, journal, true, spots, why);
    }
    if (!ok) std::cout << "run " << run << " (" << kind << "): " << why << "\n";
  }
  for (std::size_t k = 0; k < notebooks.size(); ++k) {
    std::string why;
    last_work.clear();
    const bool survived = notes ? CheckNotes(notebooks[k], lines, why, last_work)
                                : CheckTables(notebooks[k], lines, why);
    if (!survived) {
      std::cout << "run " << run << " (" << kind << ")";
      if (power_cut) std::cout << " files " << k << " (seed " << image_seeds[k] << ")";
      std::cout << ": " << why << "\n";
      ok = false;
    }
  }
  if (last_work == "compact") ++spots.compaction;
  if (last_work == "password") ++spots.password;
  if (last_work == "save") ++spots.save;
  // The next run's journals go beside this notebook, mended and checked.
  if (ok && o.mode == Mode::kForeign && FileExists(notebook) && !HotJournalBeside(notebook))
    WriteWholeFile(o.dir + "/bystander.bpn", FileBytes(notebook));
  if (!ok) return false;
  if (power_cut)
    std::filesystem::remove_all(run_dir);
  else
    RemoveRunFiles(notebook);
  return true;
}

constexpr const char* kUsage =
    "usage: crash_campaign [--runs N] [--seed S] [--mode kill|fault|powercut|foreign]\n"
    "                      [--workload tables|notes|mixed] [--window W] [--cuts K]\n"
    "                      [--jobs J] [--dir D] [--verbose]\n";

int Usage() {
  std::cerr << kUsage;
  return 2;
}

}  // namespace
}  // namespace bp::crash

int main(int argc, char** argv) {
  using namespace bp::crash;
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--verbose") {
      o.verbose = true;
      continue;
    }
    if (a == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 >= argc) return Usage();
    const std::string v = argv[++i];
    if (a == "--runs") {
      o.runs = std::stoi(v);
    } else if (a == "--seed") {
      o.seed = std::stoull(v);
    } else if (a == "--mode" &&
               (v == "kill" || v == "fault" || v == "powercut" || v == "foreign")) {
      o.mode = v == "kill"    ? Mode::kKill
               : v == "fault" ? Mode::kFault
               : v == "foreign" ? Mode::kForeign
                                : Mode::kPowerCut;
    } else if (a == "--workload" && (v == "tables" || v == "notes" || v == "mixed")) {
      o.workload = v == "tables"  ? Workload::kTables
                   : v == "notes" ? Workload::kNotes
                                  : Workload::kMixed;
    } else if (a == "--window") {
      o.window = std::stoi(v);
    } else if (a == "--cuts" && std::stoi(v) >= 1) {
      o.cuts = std::stoi(v);
    } else if (a == "--jobs" && std::stoi(v) >= 1) {
      o.jobs = std::stoi(v);
    } else if (a == "--dir") {
      o.dir = v;
    } else {
      return Usage();
    }
  }
  // Each foreign run puts its journal beside the previous run's notebook.
  if (o.mode == Mode::kForeign) o.jobs = 1;
  std::string made;
  if (o.dir.empty()) {
    // A power cut's files come from the record, not from what the disk
    // kept, so they may as well live in memory, where the syncs of the
    // child and of the checks cost nothing.
    const bool in_memory = o.mode == Mode::kPowerCut && bp::DirectoryExists("/dev/shm");
    std::string pattern = std::string(in_memory ? "/dev/shm" : "/tmp") + "/crash_campaign.XXXXXX";
    if (!::mkdtemp(pattern.data())) return 2;
    o.dir = made = pattern;
  }
  // Each job goes through every run's choices and makes every jobs-th run;
  // it sends back its counts.
  int survived = 0;
  FaultSpots spots;
  std::vector<std::pair<pid_t, int>> jobs;
  for (int job = 0; job < o.jobs; ++job) {
    int fds[2];
    if (::pipe(fds) != 0) return 2;
    std::cout.flush();
    const pid_t pid = ::fork();
    if (pid < 0) return 2;
    if (pid > 0) {
      ::close(fds[1]);
      jobs.emplace_back(pid, fds[0]);
      continue;
    }
    ::close(fds[0]);
    std::mt19937_64 rng(o.seed);
    int counts[7] = {};
    for (int run = 0; run < o.runs; ++run) {
      try {
        FaultSpots here;
        if (OneRun(o, run, rng, here, run % o.jobs != job) && run % o.jobs == job) ++counts[0];
        counts[1] += here.compaction;
        counts[2] += here.password;
        counts[3] += here.save;
        counts[4] += here.no_journal;
        counts[5] += here.set_aside;
        counts[6] += here.belonged;
      } catch (const std::exception& e) {
        std::cout << "run " << run << ": " << e.what() << "\n";
      }
      std::cout.flush();
    }
    _exit(::write(fds[1], counts, sizeof counts) == sizeof counts ? 0 : 3);
  }
  for (const auto& [pid, fd] : jobs) {
    int counts[7] = {};
    const bool got = ::read(fd, counts, sizeof counts) == sizeof counts;
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!got) continue;
    survived += counts[0];
    spots.compaction += counts[1];
    spots.password += counts[2];
    spots.save += counts[3];
    spots.no_journal += counts[4];
    spots.set_aside += counts[5];
    spots.belonged += counts[6];
  }
  if (!made.empty()) std::filesystem::remove_all(made);
  const char* what = o.mode == Mode::kFault      ? "faults"
                     : o.mode == Mode::kPowerCut ? "cuts"
                                                 : "kills";
  std::cout << what << " met during a compaction: " << spots.compaction
            << ", during a change of password: " << spots.password
            << ", during a notes save: " << spots.save << "\n";
  if (o.mode == Mode::kForeign)
    std::cout << "foreign journals: " << spots.set_aside
              << " set aside with the notebook unchanged, " << spots.belonged
              << " found to belong to an older copy (applied, nothing changed), "
              << spots.no_journal << " kills left no hot journal\n";
  std::cout << o.runs << " runs, " << survived << " survived, " << (o.runs - survived) << " lost"
            << std::endl;
  return survived == o.runs ? 0 : 1;
}
