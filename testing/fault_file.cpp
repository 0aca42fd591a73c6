/*
 * Each wrapped file asks one shared State about a write or flush before the inner file sees it.
 * State does the counting and picks the outcome, and FaultFile carries it out and reports EIO for
 * the faults it makes there. Reads and size queries go straight through.
 */
#include "testing/fault_file.h"

#include <cerrno>

namespace bp {

namespace {

class FaultFile : public File {
 public:
  FaultFile(std::shared_ptr<FaultInjector::State> state, std::unique_ptr<File> inner)
      : state_(std::move(state)), inner_(std::move(inner)) {}

  std::int64_t ReadAt(std::int64_t offset, std::span<std::uint8_t> buf) override {
    return inner_->ReadAt(offset, buf);
  }
  bool WriteAt(std::int64_t offset, std::span<const std::uint8_t> data) override {
    std::int64_t store = 0;
    // The count is taken before the inner write, so a write the inner file itself refuses still
    // counts, and its error comes from the inner LastError.
    const bool ok = state_->AllowWrite(static_cast<std::int64_t>(data.size()), store);
    if (store > 0 && !inner_->WriteAt(offset, data.first(static_cast<std::size_t>(store))))
      return false;
    if (!ok) error_ = EIO;
    return ok;
  }
  std::int64_t Size() override { return inner_->Size(); }
  bool SetSize(std::int64_t size) override {
    if (state_->plan.max_size >= 0 && size > state_->plan.max_size) {
      state_->fired = true;
      return false;
    }
    return inner_->SetSize(size);
  }
  bool Flush() override {
    if (!state_->AllowFlush()) {
      error_ = EIO;
      return false;
    }
    return inner_->Flush();
  }
  bool Writable() const override { return inner_->Writable(); }
  int LastError() const override { return error_ != 0 ? error_ : inner_->LastError(); }

 private:
  std::shared_ptr<FaultInjector::State> state_;
  std::unique_ptr<File> inner_;
  int error_ = 0;
};

}  // namespace

FaultInjector::FaultInjector(FaultPlan plan) : state_(std::make_shared<State>()) {
  state_->plan = plan;
}

// State is overwritten in place, not replaced, because wrapped files hold the same pointer and
// must see the new plan.
void FaultInjector::SetPlan(const FaultPlan& plan) {
  *state_ = State{};
  state_->plan = plan;
}

std::unique_ptr<File> FaultInjector::Wrap(std::unique_ptr<File> inner) {
  if (!inner) return nullptr;
  return std::make_unique<FaultFile>(state_, std::move(inner));
}

bool FaultInjector::State::AllowWrite(std::int64_t size, std::int64_t& store) {
  store = 0;
  ++writes;
  // In this mode the byte limit is not consulted and failing stays unset, which lets later writes
  // through.
  if (plan.only_once && plan.fail_write_no > 0) {
    if (writes != plan.fail_write_no) {
      store = size;
      bytes += size;
      return true;
    }
    fired = true;
    return false;
  }
  if (!failing && plan.fail_write_no > 0 && writes >= plan.fail_write_no) failing = true;
  // With a limit of 100 and 80 bytes gone, a write of 30 stores 20 and fails; one of 20 still
  // succeeds.
  if (!failing && plan.fail_after_bytes >= 0 && bytes + size > plan.fail_after_bytes) {
    store = plan.fail_after_bytes - bytes;
    bytes += store;
    failing = true;
  }
  if (failing) {
    fired = true;
    return false;
  }
  store = size;
  bytes += size;
  return true;
}

bool FaultInjector::State::AllowFlush() {
  ++flushes;
  if (!plan.fail_flush) return true;
  fired = true;
  return false;
}

}  // namespace bp
