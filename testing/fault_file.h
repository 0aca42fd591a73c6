// Fault injection for code that writes through bp::File: a FaultInjector
// wraps any number of files and counts the writes and bytes that pass through
// all of them together, then makes them fail as its plan says. A test runs an
// operation once without faults to learn how many writes it makes, then again
// failing at chosen points.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/file.h"

namespace bp {

struct FaultPlan {
  // The n-th WriteAt (counted from 1 over all wrapped files) fails without
  // writing, and so does every later one. 0: never.
  std::int64_t fail_write_no = 0;
  // With fail_write_no: only that one write fails, the later ones succeed
  // (a passing fault, e.g. an interrupted transfer).
  bool only_once = false;
  // Writes succeed until this many bytes have gone through; the write that
  // crosses the limit stores only the bytes below it (a torn write) and
  // fails, as do all later ones. Negative: no limit.
  std::int64_t fail_after_bytes = -1;
  // Every Flush fails (the data stays written).
  bool fail_flush = false;
  // A disk that holds no more: SetSize to more than this many bytes fails
  // and changes nothing. Negative: no limit.
  std::int64_t max_size = -1;
};

class FaultInjector {
 public:
  explicit FaultInjector(FaultPlan plan = {});

  // A file that passes everything to `inner` but follows the plan. The
  // wrapped files share this injector's counters (and keep them alive). A
  // null inner gives null.
  std::unique_ptr<File> Wrap(std::unique_ptr<File> inner);

  // Follows `plan` from now on, counting afresh (faults already made stay).
  void SetPlan(const FaultPlan& plan);

  std::int64_t Writes() const { return state_->writes; }
  std::int64_t BytesWritten() const { return state_->bytes; }
  // Flushes (syncs) asked for, whether or not they were made to fail.
  std::int64_t Flushes() const { return state_->flushes; }
  // True once any write or flush was made to fail.
  bool Fired() const { return state_->fired; }

  struct State {
    FaultPlan plan;
    std::int64_t writes = 0;
    std::int64_t bytes = 0;
    std::int64_t flushes = 0;
    bool failing = false;
    bool fired = false;
    // Decides the fate of a write of `size` bytes: how many bytes to store
    // (all of them when it succeeds) and whether it succeeds.
    bool AllowWrite(std::int64_t size, std::int64_t& store);
    bool AllowFlush();
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace bp
