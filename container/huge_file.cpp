/*
 * Presents a chain of part files, on disk or in memory, as one byte stream. Open and create calls
 * build the part list, after which Locate maps each stream position to a part and an offset behind
 * that part's header. Reads and writes share one position and one block cache: reads may fill the
 * cache, while writes go to the parts first and then patch the cached copy. Parts link by name
 * through their headers, and every part but the last must have the full part size, because Locate
 * finds a part by division alone. Growing, shrinking, renaming and deleting all have to keep those
 * links and sizes true.
 */
#include "container/huge_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/errors.h"
#include "platform/names.h"

namespace bp {

namespace {

// Signed copy of the header size, so that offset arithmetic and comparisons with file results stay
// in signed 64-bit values.
constexpr std::int64_t kHeader = static_cast<std::int64_t>(kPartHeaderSize);
// A chain longer than this is taken for a loop in the part names.
constexpr std::size_t kMaxParts = 4096;
// 2 MB: the hot pages of a table's records and index while staying small
// beside the rest of the program.
std::int64_t g_read_cache_bytes = 2 << 20;
// Scatter reads up to this long go through the read cache.
constexpr std::int64_t kCachedRunBytes = 4 * TBlockCache::kBlockSize;

// A next-part name read from a file must stay in the folder of the chain:
// anything that could point elsewhere ends the chain as corrupt.
bool SafePartName(const std::string& name) {
  // An empty name also gives false, so RenameFile and DeleteDiskChain can use this one test both
  // for the end of a chain and for a name they must not follow.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

// Replaces every case-insensitive occurrence of `from` in `s` by `to`.
std::string ReplaceAllNoCase(const std::string& s, const std::string& from, const std::string& to) {
  // An empty pattern would match at every index without moving i forward, and the loop below would
  // never end.
  if (from.empty()) return s;
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    bool hit = i + from.size() <= s.size();
    for (std::size_t j = 0; hit && j < from.size(); ++j)
      hit = AsciiLower(s[i + j]) == AsciiLower(from[j]);
    // Scanning resumes after the matched text and never looks at what was inserted, so a
    // replacement that contains the pattern is not replaced again. With "Data.bp1", from "data.bp"
    // and to "x.bp", the first seven characters match and the result is "x.bp1".
    if (hit) {
      out += to;
      i += from.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Returns the bytes actually read: a negative size or result counts as zero, and a short read
// shortens the vector, so callers see no padding.
std::vector<std::uint8_t> ReadAll(File& f) {
  std::int64_t size = f.Size();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  std::int64_t got = f.ReadAt(0, bytes);
  bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
  return bytes;
}

// Holds the process-wide opener in a function-local static, which is built on first use and so
// does not depend on the order in which other globals are initialised. An empty opener means plain
// disk files.
PartFileOpener& CurrentPartOpener() {
  static PartFileOpener opener;
  return opener;
}

// A read that does not deliver the full header fails here, before any decoding, so a file shorter
// than a header is simply no part.
bool HeaderAt(File& f, std::int64_t offset, PartHeader& header) {
  std::array<std::uint8_t, kPartHeaderSize> buf{};
  if (f.ReadAt(offset, buf) != kHeader) return false;
  return DecodePartHeader(buf, header);
}

}  // namespace

std::unique_ptr<File> OpenPartFile(const std::string& path, const FileOpenOptions& options,
                                   int* error) {
  const PartFileOpener& opener = CurrentPartOpener();
  return opener ? opener(path, options, error) : OpenDiskFile(path, options, error);
}

// Hands back the opener that was in force, so that a caller can put it back afterwards. It affects
// opening only: the rename, delete and existence calls here do not pass through it.
PartFileOpener SetPartFileOpener(PartFileOpener opener) {
  PartFileOpener previous = std::move(CurrentPartOpener());
  CurrentPartOpener() = std::move(opener);
  return previous;
}

// A negative part size selects the default. The size matters for creating, since opening an
// existing chain replaces it with the one in the first header. The cache gets the global size as
// it stands now, so a later SetReadCacheBytes does not resize this object's cache.
TESFSHugeFile::TESFSHugeFile(std::string fileName, std::int64_t maxPartSize, bool inMemory,
                             bool exclusive, bool readOnly, bool denyWrite)
    : file_name_(std::move(fileName)),
      max_part_size_(maxPartSize < 0 ? kDefaultMaxPartSize
                                     : static_cast<std::uint64_t>(maxPartSize)),
      in_memory_(inMemory),
      exclusive_(exclusive),
      read_only_(readOnly),
      deny_write_(denyWrite),
      cache_(g_read_cache_bytes) {}

TESFSHugeFile::~TESFSHugeFile() = default;

std::unique_ptr<File> TESFSHugeFile::OpenPart(const std::string& path, bool create, int* error) {
  FileOpenOptions o;
  o.create = create ? FileCreate::kCreateAlways : FileCreate::kOpenExisting;
  // A part being created must receive its header, so creation asks for write access even when the
  // object is read-only. Exclusive sharing takes precedence over denying only writers.
  o.access = read_only_ && !create ? FileAccess::kRead : FileAccess::kReadWrite;
  o.share = exclusive_    ? FileShare::kExclusive
            : deny_write_ ? FileShare::kDenyWrite
                          : FileShare::kDenyNone;
  o.random_access = true;
  if (create) o.created = created_;
  return OpenPartFile(path, o, error);
}

// Maps a stream position to part index, physical offset and bytes left in that part. Cap() is the
// payload of one part, and base_, the bytes ahead of the first header, uses up some of the first
// part's share. With Cap() 100 and base_ 30, position 80 becomes 110: part 1, offset kHeader + 10,
// room 90. The index can equal parts_.size() when the position is at the end of a full chain, so
// callers check it.
TESFSHugeFile::TPlace TESFSHugeFile::Locate(std::int64_t p) const {
  const std::int64_t k = (p + base_) / Cap();
  const std::int64_t in_part = p + base_ - k * Cap();
  return {static_cast<std::size_t>(k), kHeader + in_part, Cap() - in_part};
}

bool TESFSHugeFile::InternalOpen(bool create) {
  if (open_) throw Exception("TESFSHugeFile.InternalOpen - File is already open.");
  if (!parts_.empty() && !in_memory_)
    throw Exception("TESFSHugeFile.InternalOpen - File was not closed.");
  // The limits keep the payload per part positive, since Locate divides by it, and keep the size
  // within range once it is cast to a signed value.
  if (max_part_size_ <= kPartHeaderSize + 8 ||
      max_part_size_ > static_cast<std::uint64_t>(INT64_MAX / 2)) {
    return false;
  }
  position_ = 0;
  cache_.Clear();
  // Creating over an old disk chain removes its later parts as well, not just the first file. A
  // new chain always starts with base_ 0, and its first part exists as soon as the header is
  // written.
  if (create) {
    if (in_memory_) {
      parts_.clear();
    } else {
      DeleteDiskChain();
    }
    base_ = 0;
    size_ = 0;
    if (!AddPart()) {
      parts_.clear();
      return false;
    }
    open_ = true;
    return true;
  }
  if (in_memory_ && parts_.empty() && !FileExists(file_name_))
    throw Exception("TESFSMemoryFile.Open - File cannot be open, only creation is available.");
  if (!OpenChain()) {
    // Memory parts stay after a failed open because they may be the sole copy of the data; disk
    // parts are only handles and are dropped.
    if (!in_memory_) parts_.clear();
    return false;
  }
  open_ = true;
  return true;
}

// Falls back to treating the file as a single part when the ordinary open fails. The part header
// is then not read at all: the data is taken to start right behind it, with no prefix. The file
// must fit the default part size, so that Locate places every position inside it in part 0.
bool TESFSHugeFile::OpenForRepair() {
  if (in_memory_) return InternalOpen(false);
  if (InternalOpen(false)) return true;
  parts_.clear();
  std::unique_ptr<File> f = OpenPart(file_name_, false, nullptr);
  if (!f) return false;
  const std::int64_t size = f->Size();
  if (size < kHeader || static_cast<std::uint64_t>(size) > kDefaultMaxPartSize) return false;
  max_part_size_ = kDefaultMaxPartSize;
  base_ = 0;
  position_ = 0;
  parts_.push_back({file_name_, std::move(f)});
  ComputeSize();
  open_ = true;
  return true;
}

std::int64_t TESFSHugeFile::FindBaseOffset(File& file) {
  // A plain container starts right at its part header; look there first so
  // that an ordinary open never scans the whole file.
  std::int64_t size = file.Size();
  // Requires both the part signature and the container signature behind it, so that marker bytes
  // occurring by chance in a prefix are not taken for the start of a container.
  auto valid_at = [&](std::int64_t pos) {
    if (size - pos < kHeader + 8) return false;
    std::vector<std::uint8_t> buf(kPartHeaderSize + 8);
    if (file.ReadAt(pos, buf) != static_cast<std::int64_t>(buf.size())) return false;
    return std::memcmp(buf.data(), kPartSignature.data(), 8) == 0 &&
           std::memcmp(buf.data() + kPartHeaderSize, kContainerSignature.data(), 8) == 0;
  };
  if (valid_at(0)) return 0;
  const std::size_t marker = kBaseMarker.size();
  // Each chunk reads marker - 1 bytes into the next step, so a marker lying across a step boundary
  // is still seen whole. The inner loop stops at kBaseSearchStep, which leaves starts in the
  // overlap to the next chunk.
  std::vector<std::uint8_t> chunk(kBaseSearchStep + marker - 1);
  for (std::int64_t start = 0; start < size; start += kBaseSearchStep) {
    std::int64_t got = file.ReadAt(start, chunk);
    if (got < static_cast<std::int64_t>(marker)) break;
    for (std::int64_t i = 0; i + static_cast<std::int64_t>(marker) <= got &&
                             i < static_cast<std::int64_t>(kBaseSearchStep);
         ++i) {
      if (std::memcmp(chunk.data() + i, kBaseMarker.data(), marker) == 0 &&
          valid_at(start + i + static_cast<std::int64_t>(marker))) {
        return start + i + static_cast<std::int64_t>(marker);
      }
    }
  }
  // Zero also means that nothing was found; the caller's header check at that offset then decides
  // whether the file is a part.
  return 0;
}

bool TESFSHugeFile::OpenChain() {
  open_error_ = 0;
  // A memory file that was closed or adopted still has its parts, so the walk checks those instead
  // of loading from disk. They are matched to the chain by order, not by name.
  const bool reuse = in_memory_ && !parts_.empty();
  std::set<std::string> seen;
  std::string name = file_name_;
  for (std::size_t k = 0;; ++k) {
    // A base name met twice means that the chain loops. The part limit ends a chain of ever new
    // names.
    if (k >= kMaxParts || !seen.insert(BaseName(name)).second) return false;
    if (!reuse) {
      std::unique_ptr<File> f;
      if (in_memory_) {
        std::vector<std::uint8_t> bytes;
        if (!ReadWholeFile(name, bytes)) {
          // Only a failure on the first part sets open_error_, so a broken later link leaves it at
          // 0.
          if (k == 0) open_error_ = FileExists(name) ? EACCES : ENOENT;
          return false;
        }
        f = NewMemoryFile(std::move(bytes));
      } else {
        int error = 0;
        f = OpenPart(name, false, &error);
        if (!f) {
          if (k == 0) open_error_ = error;
          return false;
        }
      }
      parts_.push_back({name, std::move(f)});
    } else if (k >= parts_.size()) {
      return false;  // the chain names a part that is not there
    }
    File& f = *parts_[k].file;
    std::int64_t at = 0;
    if (k == 0) at = base_ = FindBaseOffset(f);
    PartHeader header;
    if (!HeaderAt(f, at, header)) return false;
    if (k == 0) {
      // The first header's part size rules the whole chain and must be in place before Cap() is
      // used. A prefix that filled the first part's payload would leave no room for data there,
      // hence the base_ check.
      max_part_size_ = header.max_part_size;
      if (max_part_size_ <= kPartHeaderSize + 8 ||
          max_part_size_ > static_cast<std::uint64_t>(INT64_MAX / 2) || base_ >= Cap()) {
        return false;
      }
    }
    std::int64_t fsize = f.Size();
    if (fsize < at + kHeader || static_cast<std::uint64_t>(fsize) > max_part_size_) return false;
    if (header.next_part_name.empty()) {
      // Parts kept in memory beyond the end of the chain are dropped, so that ComputeSize does not
      // count them.
      if (reuse) parts_.resize(k + 1);
      break;
    }
    // A part with a successor must be exactly full, or the positions Locate computes for later
    // parts would be shifted.
    if (static_cast<std::uint64_t>(fsize) != max_part_size_ ||
        !SafePartName(header.next_part_name)) {
      return false;
    }
    name = FolderOf(file_name_) + header.next_part_name;
    if (reuse && k + 1 < parts_.size()) parts_[k + 1].name = name;
  }
  ComputeSize();
  return true;
}

void TESFSHugeFile::ComputeSize() {
  std::int64_t total = 0;
  // Each part contributes its size less one header; the prefix before the first header is taken
  // off once, at the end.
  for (auto& p : parts_) total += p.file->Size() - kHeader;
  size_ = std::max<std::int64_t>(total - base_, 0);
}

void TESFSHugeFile::Close() {
  cache_.Clear();
  // Memory parts outlive closing so that the file can be opened again from them. Disk parts must
  // go, because InternalOpen throws if it finds any.
  if (!in_memory_) parts_.clear();
  open_ = false;
  position_ = 0;
}

std::string TESFSHugeFile::NextFreePartName() const {
  // Numbering starts at the current part count and skips names in use: with one part, "a.bp" is
  // followed by "a.bp1", or by "a.bp2" if that is taken.
  for (std::size_t n = parts_.size();; ++n) {
    std::string candidate = file_name_ + std::to_string(n);
    bool taken = in_memory_ ? std::any_of(parts_.begin(), parts_.end(),
                                          [&](const Part& p) { return p.name == candidate; })
                            : FileExists(candidate);
    if (!taken) return candidate;
  }
}

bool TESFSHugeFile::WritePartHeader(std::size_t k, const PartHeader& header) {
  auto bytes = EncodePartHeader(header);
  return parts_[k].file->WriteAt(k == 0 ? base_ : 0, bytes);
}

bool TESFSHugeFile::ReadPartHeader(std::size_t k, PartHeader& header) {
  return HeaderAt(*parts_[k].file, k == 0 ? base_ : 0, header);
}

bool TESFSHugeFile::AddPart() {
  if (read_only_) return false;
  std::string name = parts_.empty() ? file_name_ : NextFreePartName();
  std::unique_ptr<File> f = in_memory_ ? NewMemoryFile() : OpenPart(name, true, nullptr);
  if (!f) return false;
  parts_.push_back({name, std::move(f)});
  std::size_t k = parts_.size() - 1;
  PartHeader header;
  header.max_part_size = max_part_size_;
  // The new part gets its own header before the previous part is linked to it, so a link is not
  // written to a part that has no header.
  if (!WritePartHeader(k, header)) {
    if (!in_memory_) DeleteDiskFile(name);
    parts_.pop_back();
    return false;
  }
  if (k > 0) {
    header.next_part_name = BaseName(name);
    if (!WritePartHeader(k - 1, header)) return false;
  }
  return true;
}

void TESFSHugeFile::DeleteLastPartFile() {
  // The first part cannot be deleted this way. For the others, pop_back closes the handle before
  // the file is removed, and the new last part then gets a header without a next name.
  if (parts_.size() < 2) throw Exception("TESFSHugeFile.DeleteLastPartFile - No parts to delete.");
  std::string name = parts_.back().name;
  parts_.pop_back();
  if (!in_memory_) DeleteDiskFile(name);
  PartHeader header;
  header.max_part_size = max_part_size_;
  WritePartHeader(parts_.size() - 1, header);
}

std::int64_t TESFSHugeFile::ReadCacheBytes() { return g_read_cache_bytes; }
void TESFSHugeFile::SetReadCacheBytes(std::int64_t bytes) {
  g_read_cache_bytes = std::max<std::int64_t>(bytes, 0);
}

// Serves whole blocks from the cache and moves position_ along. Starting exactly at the end
// returns 0, while starting beyond it throws. Any block that cannot be cached hands the rest of
// the request to ReadParts, so the result is still one total.
std::int64_t TESFSHugeFile::Read(std::uint8_t* buffer, std::int64_t count) {
  if (position_ > size_) throw Exception("TESFSHugeFile.Read - Stream read error.");
  if (!ReadCacheActive() || cache_.CapacityBlocks() == 0) return ReadParts(buffer, count);
  constexpr std::int64_t kBlock = TBlockCache::kBlockSize;
  const std::int64_t todo = std::min(std::max<std::int64_t>(count, 0), size_ - position_);
  std::int64_t done = 0;
  while (done < todo) {
    const std::int64_t block = position_ / kBlock;
    // Only whole blocks inside the file are kept; the tail goes to the parts.
    if ((block + 1) * kBlock > size_) return done + ReadParts(buffer + done, todo - done);
    const std::int64_t in_block = position_ - block * kBlock;
    const std::int64_t n = std::min(todo - done, kBlock - in_block);
    const std::uint8_t* bytes = cache_.Find(block);
    if (bytes == nullptr) {
      std::uint8_t* slot = cache_.Reserve(block);
      const std::int64_t at = position_;
      // ReadParts reads at position_, so it is moved to the start of the block for the fill and
      // then put back. A short fill has to drop the reserved slot, or later reads would find
      // incomplete bytes there.
      position_ = block * kBlock;
      const std::int64_t got = ReadParts(slot, kBlock);
      position_ = at;
      if (got != kBlock) {
        cache_.Drop(block * kBlock, kBlock);
        return done + ReadParts(buffer + done, todo - done);
      }
      bytes = slot;
    }
    std::memcpy(buffer + done, bytes + in_block, static_cast<std::size_t>(n));
    done += n;
    position_ += n;
  }
  return done;
}

// Crosses part boundaries piece by piece: with Cap() 100 and base_ 0, 30 bytes at position 90 come
// as 10 from part 0 and 20 from part 1. A short read from a part ends the loop, since going on
// would leave a hole in the buffer.
std::int64_t TESFSHugeFile::ReadParts(std::uint8_t* buffer, std::int64_t count) {
  std::int64_t todo = std::min(std::max<std::int64_t>(count, 0), size_ - position_);
  std::int64_t done = 0;
  while (done < todo) {
    auto [k, offset, room] = Locate(position_);
    if (k >= parts_.size()) break;
    std::int64_t n = std::min(todo - done, room);
    std::int64_t got = parts_[k].file->ReadAt(
        offset, std::span<std::uint8_t>(buffer + done, static_cast<std::size_t>(n)));
    if (got <= 0) break;
    done += got;
    position_ += got;
    if (got < n) break;
  }
  return done;
}

std::int64_t TESFSHugeFile::Write(const std::uint8_t* buffer, std::int64_t count) {
  if (read_only_ || count <= 0) return 0;
  const std::int64_t at = position_;
  const std::int64_t done = WriteParts(buffer, count);
  // The start is saved beforehand because WriteParts moves position_. Only the bytes known to be
  // written are patched into cached blocks.
  cache_.Patch(at, buffer, done);
  // What a failed write left in the file is unknown: forget it.
  if (done < count) cache_.Drop(at + done, count - done);
  return done;
}

std::int64_t TESFSHugeFile::WriteParts(const std::uint8_t* buffer, std::int64_t count) {
  // Writing beyond the end first grows the file to the position, which fills the parts in between
  // to their full size.
  if (position_ > size_ && !SetSize(position_)) return 0;
  std::int64_t done = 0;
  while (done < count) {
    auto [k, offset, room] = Locate(position_);
    // Reached when the position lies exactly at the end of a full last part. SetSize adds no empty
    // part at such a boundary, so the next one is created here with the first byte that needs it.
    while (k >= parts_.size()) {
      if (!AddPart()) return done;
    }
    std::int64_t n = std::min(count - done, room);
    if (!parts_[k].file->WriteAt(
            offset, std::span<const std::uint8_t>(buffer + done, static_cast<std::size_t>(n)))) {
      break;
    }
    done += n;
    position_ += n;
    size_ = std::max(size_, position_);
  }
  return done;
}

std::int64_t TESFSHugeFile::ReadAtV(std::int64_t at,
                                    std::span<const std::span<std::uint8_t>> pieces) {
  std::int64_t total = 0;
  for (const auto& p : pieces) total += static_cast<std::int64_t>(p.size());
  // A few pages come through the cache; a long run would only push the hot
  // blocks out, so it goes straight to the part file.
  const bool cached = ReadCacheActive() && total <= kCachedRunBytes;
  // The direct path needs the whole run inside the file and inside one part. It may pass by cached
  // blocks because writes go to the parts as well. Everything else goes through Seek and Read,
  // which split at part boundaries and throw for a start before or beyond the file.
  if (!cached && at >= 0 && at + total <= size_) {
    auto [k, offset, room] = Locate(at);
    if (k < parts_.size() && total <= room) {
      const std::int64_t got = std::max<std::int64_t>(parts_[k].file->ReadAtV(offset, pieces), 0);
      position_ = at + got;
      return got;
    }
  }
  Seek(at, 0);
  std::int64_t done = 0;
  for (const auto& p : pieces) {
    const std::int64_t n = static_cast<std::int64_t>(p.size());
    const std::int64_t got = Read(p.data(), n);
    done += got;
    if (got < n) break;
  }
  return done;
}

std::int64_t TESFSHugeFile::WriteAtV(std::int64_t at,
                                     std::span<const std::span<const std::uint8_t>> pieces) {
  std::int64_t total = 0;
  for (const auto& p : pieces) total += static_cast<std::int64_t>(p.size());
  // A start equal to size_ is accepted, so appending within the last part takes the direct path. A
  // start beyond it goes to Write, which fills the gap first.
  if (!read_only_ && at >= 0 && at <= size_) {
    auto [k, offset, room] = Locate(at);
    if (k < parts_.size() && total <= room) {
      const std::int64_t done = std::max<std::int64_t>(parts_[k].file->WriteAtV(offset, pieces), 0);
      std::int64_t piece_at = at;
      for (const auto& p : pieces) {
        // Works out how much of each piece reached the file. With two pieces of 4096 bytes and
        // 5000 written, the first is patched in full and the second for 904 bytes; pieces after
        // the stop get 0.
        const std::int64_t n = std::min<std::int64_t>(
            static_cast<std::int64_t>(p.size()), std::max<std::int64_t>(at + done - piece_at, 0));
        cache_.Patch(piece_at, p.data(), n);
        piece_at += static_cast<std::int64_t>(p.size());
      }
      if (done < total) cache_.Drop(at + done, total - done);
      position_ = at + done;
      size_ = std::max(size_, position_);
      return done;
    }
  }
  Seek(at, 0);
  std::int64_t done = 0;
  for (const auto& p : pieces) {
    const std::int64_t n = static_cast<std::int64_t>(p.size());
    const std::int64_t wrote = Write(p.data(), n);
    done += wrote;
    if (wrote < n) break;
  }
  return done;
}

void TESFSHugeFile::ReadBuffer(std::uint8_t* buffer, std::int64_t count) {
  // All or nothing for the caller, although a short read has already moved position_. A zero count
  // does not reach Read and so cannot throw, even beyond the end.
  if (count != 0 && Read(buffer, count) != count)
    throw Exception("TESFSAbstractFile.ReadBuffer - Stream read error");
}

void TESFSHugeFile::WriteBuffer(const std::uint8_t* buffer, std::int64_t count) {
  if (count != 0 && Write(buffer, count) != count)
    throw Exception("TESFSAbstractFile.WriteBuffer - Stream write error");
}

std::int64_t TESFSHugeFile::Seek(std::int64_t offset, int origin) {
  std::int64_t target = offset;
  if (origin == 1) target = position_ + offset;
  if (origin == 2) target = size_ + offset;
  // Only an absolute negative offset throws; relative seeks that land before the start are clamped
  // to 0. Positions beyond the end are allowed: Read then throws and Write grows the file.
  if (origin == 0 && offset < 0)
    throw Exception("TESFSHugeFile.Seek - Offset < 0 from file beginning.");
  position_ = std::max<std::int64_t>(target, 0);
  return position_;
}

bool TESFSHugeFile::SetSize(std::int64_t size) {
  if (!open_ || read_only_ || size < 0) return false;
  // Only whole blocks inside the file are cached, so growth leaves them be.
  if (size < size_) cache_.DropFrom(size);
  // Rounds up to the parts needed, with at least one to carry the header. With Cap() 100 and base_
  // 0, size 250 needs 3 parts and leaves 50 payload bytes in the last; size 200 needs exactly 2.
  std::size_t n =
      static_cast<std::size_t>(std::max<std::int64_t>((size + base_ + Cap() - 1) / Cap(), 1));
  if (n > kMaxParts) return false;
  while (parts_.size() > n) DeleteLastPartFile();
  while (parts_.size() < n) {
    // The last part is stretched to full size before it gets a successor, as OpenChain rejects a
    // linked part of any other length.
    if (!parts_.back().file->SetSize(static_cast<std::int64_t>(max_part_size_))) return false;
    if (!AddPart()) return false;
  }
  std::int64_t last = kHeader + size + base_ - static_cast<std::int64_t>(n - 1) * Cap();
  if (!parts_.back().file->SetSize(last)) return false;
  size_ = size;
  return true;
}

bool TESFSHugeFile::Flush() {
  bool ok = true;
  // Flush stands before ok in the expression so that every part is flushed even after one has
  // failed.
  for (auto& p : parts_) ok = p.file->Flush() && ok;
  return ok;
}

void TESFSHugeFile::StartWriteBack(std::int64_t at, std::int64_t length) {
  if (!open_ || in_memory_ || read_only_ || at < 0) return;
  // The range is cut to the file's end and split at part boundaries. No result is reported, so
  // callers needing certainty about the data use Flush.
  const std::int64_t end = std::min(at + length, size_);
  while (at < end) {
    const auto [k, offset, room] = Locate(at);
    if (k >= parts_.size()) return;
    const std::int64_t n = std::min(end - at, room);
    parts_[k].file->StartWriteBack(offset, n);
    at += n;
  }
}

// Only the base name of newName counts; the chain stays in its folder. Later parts are renamed by
// replacing the old base name inside theirs, so "a.bp1" becomes "b.bp1" when "a.bp" becomes
// "b.bp".
bool TESFSHugeFile::RenameFile(const std::string& newName) {
  const std::string old_base = BaseName(file_name_);
  const std::string new_base = BaseName(newName);
  const std::string dir = FolderOf(file_name_);
  if (in_memory_) {
    if (parts_.empty()) throw Exception("TESFSHugeFile.RenameFile - No memory files exist.");
    for (std::size_t k = 0; k < parts_.size(); ++k) {
      parts_[k].name = dir + ReplaceAllNoCase(BaseName(parts_[k].name), old_base, new_base);
      if (k + 1 < parts_.size()) {
        PartHeader header;
        header.max_part_size = max_part_size_;
        // The next part still has its old name at this point and is renamed in the following
        // round, so the header computes the same new name in advance.
        header.next_part_name = ReplaceAllNoCase(BaseName(parts_[k + 1].name), old_base, new_base);
        WritePartHeader(k, header);
      }
    }
    file_name_ = dir + new_base;
    return true;
  }
  // On disk: close, rename part by part while fixing the next names, reopen.
  const bool was_open = open_;
  const std::int64_t pos = position_;
  Close();
  std::string cur = file_name_;
  std::string renamed = dir + new_base;
  bool ok = true;
  for (std::size_t k = 0; k < kMaxParts; ++k) {
    if (!RenameDiskFile(cur, renamed)) {
      ok = k > 0;  // a missing later part leaves the chain as it was found
      break;
    }
    // Updated as soon as the first file has moved, so that the reopening below looks for the name
    // that now exists. If that first rename fails, the old name is kept and reopened.
    if (k == 0) file_name_ = renamed;
    FileOpenOptions o;
    o.access = FileAccess::kReadWrite;
    auto f = OpenPartFile(renamed, o);
    if (!f) break;
    std::int64_t at = k == 0 ? FindBaseOffset(*f) : 0;
    PartHeader header;
    if (!HeaderAt(*f, at, header) || !SafePartName(header.next_part_name)) break;
    // The old name is kept to find the next file on disk, while the header already receives the
    // new one.
    std::string next = header.next_part_name;
    header.next_part_name = ReplaceAllNoCase(next, old_base, new_base);
    if (!f->WriteAt(at, EncodePartHeader(header))) {
      ok = false;
      break;
    }
    cur = dir + next;
    renamed = dir + header.next_part_name;
  }
  if (was_open && InternalOpen(false)) position_ = pos;
  return ok;
}

void TESFSHugeFile::DeleteDiskChain() {
  std::string cur = file_name_;
  std::set<std::string> seen;
  for (std::size_t k = 0; k < kMaxParts && seen.insert(cur).second; ++k) {
    std::string next;
    {
      // The next name must be read before the file is deleted, and this block closes the handle
      // before DeleteDiskFile runs. The first file is deleted even if it has no valid part header.
      FileOpenOptions o;
      auto f = OpenPartFile(cur, o);
      if (!f) return;
      PartHeader header;
      const bool is_part = HeaderAt(*f, k == 0 ? FindBaseOffset(*f) : 0, header);
      // A later "part" that is no part is some other file a damaged header
      // happens to name: it is not the chain's to delete.
      if (k > 0 && !is_part) return;
      if (is_part && SafePartName(header.next_part_name)) next = header.next_part_name;
    }
    DeleteDiskFile(cur);
    if (next.empty()) return;
    cur = FolderOf(file_name_) + next;
  }
}

bool TESFSHugeFile::Delete() {
  cache_.Clear();
  if (in_memory_) {
    parts_.clear();
    open_ = false;
    return true;
  }
  // Closing first releases the part handles. Success is judged by the first file alone: it must
  // have existed and be gone afterwards.
  Close();
  if (!FileExists(file_name_)) return false;
  DeleteDiskChain();
  return !FileExists(file_name_);
}

void TESFSHugeFile::SetInMemory(bool inMemory) {
  if (inMemory == in_memory_) return;
  cache_.Clear();
  if (inMemory) {
    // Each part is copied whole, with its header and any prefix, so base_, size_ and position_
    // stay valid and an open file can go on being used.
    for (auto& p : parts_) p.file = NewMemoryFile(ReadAll(*p.file));
    in_memory_ = true;
    return;
  }
  for (auto& p : parts_) {
    auto bytes = ReadAll(*p.file);
    auto f = OpenPart(p.name, true, nullptr);
    if (!f || !f->WriteAt(0, bytes))
      throw Exception("TESFSAbstractFile.WriteBuffer - Stream write error");
    p.file = std::move(f);
  }
  in_memory_ = false;
  // A closed disk file must hold no parts, so the handles just made are released unless the file
  // is open.
  if (!open_) parts_.clear();
}

void TESFSHugeFile::AdoptMemoryParts(
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> parts) {
  // Parts must come in chain order. The first takes this object's file name, the others keep their
  // base names in its folder. Nothing is checked here and the file stays closed: InternalOpen
  // afterwards walks the headers and sets base_ and size_.
  if (open_) throw Exception("TESFSHugeFile.InternalOpen - File is already open.");
  in_memory_ = true;
  parts_.clear();
  for (auto& [name, bytes] : parts) {
    std::string full = parts_.empty() ? file_name_ : FolderOf(file_name_) + BaseName(name);
    parts_.push_back({full, NewMemoryFile(std::move(bytes))});
  }
}

std::vector<std::uint8_t> TESFSHugeFile::MemoryPartBytes(int k) const {
  // Returns the part with its header. An index out of range throws from at(), and so does a
  // negative one, which turns into a huge unsigned value.
  return ReadAll(*parts_.at(static_cast<std::size_t>(k)).file);
}

}  // namespace bp
