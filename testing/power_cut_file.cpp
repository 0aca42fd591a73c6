/*
 * Records writes, size changes, syncs and name changes of the files opened through it, then builds
 * folders as a power cut could have left them. Each file is a node with durable bytes and a list
 * of pending changes; paths map to nodes in a current and a durable table. A flush moves a node's
 * pending changes into its durable bytes, and a folder sync does the same for names. Produce
 * starts from the durable state and replays a seeded choice of what is still pending.
 */
#include "testing/power_cut_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/names.h"

namespace bp {

namespace {

constexpr std::int64_t kSector = 512;

// A folder named as the program names it ("dir/", "dir", "" for the current
// one), in one form.
std::string FolderKey(const std::string& folder) {
  // The current folder becomes "." whether given as "" or ".", and "dir/" loses its slash; the
  // length test keeps the root "/" whole.
  std::string key = std::filesystem::path(folder.empty() ? "." : folder).lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// Bytes only grow here: a write past the end zero-fills the gap, and one inside leaves the tail
// alone.
void Apply(std::vector<std::uint8_t>& bytes, std::int64_t offset,
           std::span<const std::uint8_t> data) {
  const auto end = static_cast<std::size_t>(offset) + data.size();
  if (bytes.size() < end) bytes.resize(end);
  std::copy(data.begin(), data.end(), bytes.begin() + offset);
}

}  // namespace

// The real file is changed first and the change recorded only if that succeeded, so the record
// never holds a write that the program saw fail. It keeps a reference to the recorder, which must
// therefore outlive every file it opened.
class PowerCutRecorder::RecordingFile : public File {
 public:
  RecordingFile(PowerCutRecorder& recorder, int node, std::unique_ptr<File> inner)
      : recorder_(recorder), node_(node), inner_(std::move(inner)) {}

  std::int64_t ReadAt(std::int64_t offset, std::span<std::uint8_t> buf) override {
    return inner_->ReadAt(offset, buf);
  }
  std::int64_t ReadAtV(std::int64_t offset,
                       std::span<const std::span<std::uint8_t>> pieces) override {
    return inner_->ReadAtV(offset, pieces);
  }
  bool WriteAt(std::int64_t offset, std::span<const std::uint8_t> data) override {
    if (!inner_->WriteAt(offset, data)) return false;
    recorder_.Record(node_, {false, offset, {data.begin(), data.end()}});
    return true;
  }
  // A gathered write is one write to the disk: it is recorded as one, and
  // only as far as it went.
  std::int64_t WriteAtV(std::int64_t offset,
                        std::span<const std::span<const std::uint8_t>> pieces) override {
    const std::int64_t written = inner_->WriteAtV(offset, pieces);
    if (written <= 0) return written;
    Change change{false, offset, {}};
    change.bytes.reserve(static_cast<std::size_t>(written));
    // Pieces of 300 and 500 bytes with 400 written record all of the first and 100 bytes of the
    // second.
    for (const auto& piece : pieces) {
      const std::size_t room = static_cast<std::size_t>(written) - change.bytes.size();
      if (room == 0) break;
      const std::size_t take = std::min(room, piece.size());
      change.bytes.insert(change.bytes.end(), piece.begin(), piece.begin() + take);
    }
    recorder_.Record(node_, std::move(change));
    return written;
  }
  std::int64_t Size() override { return inner_->Size(); }
  bool SetSize(std::int64_t size) override {
    if (!inner_->SetSize(size)) return false;
    // For a resize, the offset field carries the new size.
    recorder_.Record(node_, {true, size, {}});
    return true;
  }
  // The record decides what a cut keeps, so the disk is not made to sync:
  // the program runs at the speed of the page cache.
  bool Flush() override {
    recorder_.Count();
    recorder_.Synced(node_);
    return true;
  }
  void StartWriteBack(std::int64_t offset, std::int64_t length) override {
    inner_->StartWriteBack(offset, length);
  }
  bool Writable() const override { return inner_->Writable(); }
  int LastError() const override { return inner_->LastError(); }

 private:
  PowerCutRecorder& recorder_;
  int node_;
  std::unique_ptr<File> inner_;
};

std::unique_ptr<File> PowerCutRecorder::Open(const std::string& path,
                                             const FileOpenOptions& options, int* error) {
  const bool creates = options.create == FileCreate::kCreateAlways;
  const bool known = names_.count(path) != 0;
  // A file met for the first time is taken as durable as it is now.
  std::vector<std::uint8_t> found;
  // The old content has to be read before the open below, since kCreateAlways would empty the file
  // first.
  const bool existed = !known && FileExists(path) && ReadWholeFile(path, found);
  auto inner = OpenDiskFile(path, options, error);
  if (!inner) return nullptr;
  // A plain read handle changes nothing, so it is returned unwrapped and the file gets no node.
  if (options.access == FileAccess::kRead && !creates && !options.delete_on_close)
    return inner;
  int node;
  if (known) {
    node = names_.at(path);
  } else if (existed) {
    node = NewNode(std::move(found));
    names_[path] = durable_names_[path] = node;
  } else {
    node = NewNode({});
    Count();
    names_[path] = node;
    pending_names_.push_back({NameOp::kCreate, path, {}, node});
  }
  // Emptying an existing file is itself a pending change: until a flush, a cut may bring the old
  // bytes back.
  if (creates && (known || existed)) Record(node, {true, 0, {}});
  if (options.delete_on_close) NameChanged(DiskNameChange::kDeleted, path, {});
  return std::make_unique<RecordingFile>(*this, node, std::move(inner));
}

// Paths that were never recorded are ignored and do not advance the operation count.
void PowerCutRecorder::NameChanged(DiskNameChange change, const std::string& path,
                                   const std::string& to) {
  switch (change) {
    case DiskNameChange::kDeleted: {
      const auto it = names_.find(path);
      if (it == names_.end()) return;
      Count();
      pending_names_.push_back({NameOp::kDelete, path, {}, it->second});
      names_.erase(it);
      return;
    }
    case DiskNameChange::kRenamed: {
      const auto it = names_.find(path);
      if (it == names_.end()) return;
      Count();
      const int node = it->second;
      pending_names_.push_back({NameOp::kRename, path, to, node});
      names_.erase(it);
      // This may replace another file's entry. That file's node stays in nodes_, where durable
      // names and pending changes can still refer to it by index.
      names_[to] = node;
      return;
    }
    case DiskNameChange::kFolderSynced:
      Count();
      FolderSynced(path);
      return;
  }
}

// The count is compared for equality, so a number that has already been passed never fires.
void PowerCutRecorder::CutBefore(std::int64_t at, std::function<void()> cut) {
  cut_at_ = at;
  cut_ = std::move(cut);
}

// Callers count before they touch the name tables or pending lists, so a Produce run from inside
// the callback sees the state without the current operation.
void PowerCutRecorder::Count() {
  if (++operations_ == cut_at_ && cut_) {
    // Once only, even when the cut returns.
    const auto cut = std::move(cut_);
    // A moved-from std::function has no specified state, so it is emptied explicitly. Running the
    // local copy also lets the callback call CutBefore again without destroying itself.
    cut_ = nullptr;
    cut();
  }
}

// Nodes are named by index, which stays valid as the vector grows and lets a file keep its
// identity through renames.
int PowerCutRecorder::NewNode(std::vector<std::uint8_t> durable) {
  nodes_.push_back({std::move(durable), {}});
  return static_cast<int>(nodes_.size() - 1);
}

void PowerCutRecorder::Record(int node, Change change) {
  Count();
  nodes_[static_cast<std::size_t>(node)].pending.push_back(std::move(change));
}

void PowerCutRecorder::Synced(int node) {
  Node& n = nodes_[static_cast<std::size_t>(node)];
  // Order matters: 10 bytes written at 0 and then a resize to 4 leave 4 bytes, while the reverse
  // order would leave 10.
  for (const Change& c : n.pending) {
    if (c.resize)
      n.durable.resize(static_cast<std::size_t>(c.offset));
    else
      Apply(n.durable, c.offset, c.bytes);
  }
  n.pending.clear();
}

void PowerCutRecorder::FolderSynced(const std::string& folder) {
  // The folder's names become what the program sees now; the changes of
  // other folders' names stay pending.
  const std::string key = FolderKey(folder);
  const auto here = [&](const std::string& path) { return FolderKey(FolderOf(path)) == key; };
  // Clearing the folder's entries first makes deleted and renamed-away names vanish; copying the
  // current ones alone would leave them.
  std::erase_if(durable_names_, [&](const auto& entry) { return here(entry.first); });
  for (const auto& [path, node] : names_)
    if (here(path)) durable_names_[path] = node;
  // A rename leaves the list only when both its names lie in this folder.
  std::erase_if(pending_names_, [&](const NameChangeRecord& r) {
    return here(r.path) && (r.op != NameOp::kRename || here(r.to));
  });
}

// The same record and seed give the same result. Seed 0 keeps every pending change, seed 1 drops
// them all, and other seeds draw from the generator.
bool PowerCutRecorder::Produce(const std::string& folder, std::uint64_t seed) const {
  std::mt19937_64 rng(seed);
  enum class Keep { kAll, kNone, kSome };
  const auto choose = [&]() {
    if (seed == 0) return Keep::kAll;
    if (seed == 1) return Keep::kNone;
    switch (rng() % 4) {
      case 0:
        return Keep::kAll;
      case 1:
        return Keep::kNone;
      default:
        return Keep::kSome;
    }
  };
  // The names: the synced ones, then each later change kept or lost.
  std::map<std::string, int> names = durable_names_;
  // One choice covers all names, while each file's bytes get their own below, so new names can
  // appear with old contents and the reverse.
  const Keep name_keep = choose();
  for (const NameChangeRecord& r : pending_names_) {
    if (name_keep == Keep::kNone || (name_keep == Keep::kSome && rng() % 2)) continue;
    switch (r.op) {
      case NameOp::kCreate:
        names[r.path] = r.node;
        break;
      case NameOp::kDelete:
        // The node must match because an earlier change may have been lost. If b was renamed over
        // a and a then deleted, losing only the rename leaves a as the old file, which this delete
        // must not remove.
        if (const auto it = names.find(r.path); it != names.end() && it->second == r.node)
          names.erase(it);
        break;
      case NameOp::kRename:
        // A rename whose file never got its first name is lost with it.
        if (const auto it = names.find(r.path); it != names.end() && it->second == r.node) {
          names.erase(it);
          names[r.to] = r.node;
        }
        break;
    }
  }
  // The bytes: the synced ones, then each later change kept, lost, or (a
  // write) torn into sectors of which some are kept.
  std::map<int, std::vector<std::uint8_t>> contents;
  for (const auto& [path, node] : names) {
    // Two names can lead to one node, for instance when a rename into another folder is lost after
    // that folder was synced; both then get the same bytes.
    if (contents.count(node)) continue;
    const Node& n = nodes_[static_cast<std::size_t>(node)];
    std::vector<std::uint8_t> bytes = n.durable;
    const Keep keep = choose();
    for (const Change& c : n.pending) {
      if (keep == Keep::kNone) break;
      const int fate = keep == Keep::kAll ? 0 : static_cast<int>(rng() % 3);  // kept, lost, torn
      if (fate == 1) continue;
      if (c.resize) {
        // A resize cannot be torn, so that fate is settled by a coin toss.
        if (fate == 0 || rng() % 2) bytes.resize(static_cast<std::size_t>(c.offset));
        continue;
      }
      if (fate == 0) {
        Apply(bytes, c.offset, c.bytes);
        continue;
      }
      const std::int64_t end = c.offset + static_cast<std::int64_t>(c.bytes.size());
      for (std::int64_t at = c.offset; at < end;) {
        // Pieces end at sector boundaries of the file, not of the write: 1000 bytes at offset 300
        // split at 512 and 1024 and end at 1300. A dropped piece leaves what was there before.
        const std::int64_t upto = std::min(end, (at / kSector + 1) * kSector);
        if (rng() % 2)
          Apply(bytes, at,
                std::span(c.bytes).subspan(static_cast<std::size_t>(at - c.offset),
                                           static_cast<std::size_t>(upto - at)));
        at = upto;
      }
    }
    contents[node] = std::move(bytes);
  }
  for (const auto& [path, node] : names) {
    // Only the base name is kept, so files from different folders land side by side in the output
    // folder.
    const std::string out = folder + "/" + BaseName(path);
    FileOpenOptions o;
    o.create = FileCreate::kCreateAlways;
    o.access = FileAccess::kReadWrite;
    auto f = OpenDiskFile(out, o);
    const auto& bytes = contents.at(node);
    // An empty file is still created, just not written. A failure stops here and leaves the files
    // already produced in place.
    if (!f || (!bytes.empty() && !f->WriteAt(0, bytes))) return false;
  }
  return true;
}

}  // namespace bp
