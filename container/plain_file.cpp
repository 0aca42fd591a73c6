/*
 * Implements the flag changes and exact transfers shared by plain files, and the two stores behind
 * them: a disk file and a byte vector. The shared part is written on the virtual Open, Close,
 * Read, Write and Seek. Each store keeps its own 64-bit position, which Open sets to 0 and
 * transfers advance by the bytes moved. The flags act only when a file is opened, which is why
 * changing one on an open file goes through Reopen.
 */
#include "container/plain_file.h"

#include <algorithm>
#include <cstring>

#include "platform/errors.h"

namespace bp {

void TAbstractFile::SetExclusive(bool value) {
  if (exclusive_ == value) return;
  // Stored before Reopen, because TDiskFile::Open reads it to choose the sharing mode.
  exclusive_ = value;
  if (IsOpen()) Reopen();
}

void TAbstractFile::SetReadOnly(bool value) {
  if (read_only_ == value) return;
  read_only_ = value;
  if (IsOpen()) Reopen();
}

void TAbstractFile::Reopen() {
  // An unlinked temporary file cannot be found again; its open keeps its flags.
  if (delete_on_close_) return;
  // Taken before closing, since Open puts the position back to 0. The open below must not create,
  // as that would empty the file; if it fails, the file stays closed.
  std::int32_t position = GetPosition();
  Close();
  if (!Open(false)) throw Exception("Cannot open file \"" + name_ + "\"");
  SetPosition(position);
}

void TAbstractFile::ReadBuffer(void* buffer, std::int32_t count) {
  // A short read has already moved the position: at 9 of 11 bytes, asking for 5 reads 2, throws
  // and leaves the position at 11.
  if (count != 0 && Read(buffer, count) != count)
    throw Exception("TAbstractFile.ReadBuffer - Stream read error");
}

void TAbstractFile::WriteBuffer(const void* buffer, std::int32_t count) {
  // The zero check matters: TDiskFile::Write with a count of 0 cuts or extends the file at the
  // position, while WriteBuffer with 0 leaves it alone.
  if (count != 0 && Write(buffer, count) != count)
    throw Exception("TAbstractFile.WriteBuffer - Stream write error");
}

// --- TDiskFile ---------------------------------------------------------------

bool TDiskFile::Open(bool create) {
  // The old handle goes first; otherwise it would still be held during the new open and an
  // exclusive hold could get in its way.
  file_.reset();
  position_ = 0;
  FileOpenOptions o;
  o.create = create ? FileCreate::kCreateAlways : FileCreate::kOpenExisting;
  // Creating needs write access, so read_only_ takes effect only when an existing file is opened.
  o.access = read_only_ && !create ? FileAccess::kRead : FileAccess::kReadWrite;
  o.share = exclusive_ ? FileShare::kExclusive : FileShare::kDenyNone;
  o.delete_on_close = delete_on_close_;
  o.random_access = true;
  file_ = OpenDiskFile(path_, o);
  return file_ != nullptr;
}

void TDiskFile::SetSize(std::int32_t size) {
  if (!file_ || size < 0 || !file_->SetSize(size))
    throw Exception("TDiskFile.SetSize - cannot set the size of file \"" + name_ + "\"");
}

std::int32_t TDiskFile::GetSize() {
  if (!file_) return 0;
  std::int64_t size = file_->Size();
  return size < 0 ? 0 : static_cast<std::int32_t>(size);
}

void TDiskFile::Flush() {
  if (file_ && !file_->Flush())
    throw Exception("TDiskFile.Flush - cannot flush file \"" + name_ + "\" to disk.");
}

std::int32_t TDiskFile::Read(void* buffer, std::int32_t count) {
  if (!file_ || count <= 0) return 0;
  std::int64_t n =
      file_->ReadAt(position_, std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), count));
  if (n <= 0) return 0;
  position_ += n;
  return static_cast<std::int32_t>(n);
}

std::int32_t TDiskFile::Write(const void* buffer, std::int32_t count) {
  if (!file_ || count < 0) return 0;
  if (count == 0) {
    // Writing nothing sets the end of the file at the current position.
    file_->SetSize(position_);
    return 0;
  }
  // The position moves only after the whole block is written; a failed write returns 0 and leaves
  // it where it was.
  if (!file_->WriteAt(position_, std::span<const std::uint8_t>(
                                     static_cast<const std::uint8_t*>(buffer), count)))
    return 0;
  position_ += count;
  return count;
}

std::int32_t TDiskFile::Seek(std::int32_t offset, int origin) {
  // Base 0 serves kSeekFromBeginning. With 11 bytes, -5 from the end gives 6, and -20 is clamped
  // to 0. A position past the end is allowed.
  std::int64_t base = 0;
  if (origin == kSeekFromCurrent) base = position_;
  if (origin == kSeekFromEnd) base = file_ ? file_->Size() : 0;
  position_ = std::max<std::int64_t>(0, base + offset);
  return static_cast<std::int32_t>(position_);
}

// --- TMemoryFile -------------------------------------------------------------

bool TMemoryFile::Open(bool create) {
  if (!create)
    throw Exception("TMemoryFile.Open - File cannot be open, only creation is available.");
  // Creating again empties the buffer, which TMemoryPlainFileSystem::OpenFile relies on to
  // truncate.
  data_.clear();
  position_ = 0;
  open_ = true;
  return true;
}

void TMemoryFile::SetSize(std::int32_t size) {
  if (size < 0) throw Exception("TMemoryFile.SetSize - invalid size");
  // Growing fills with zeros. The position is not moved, so after a shrink it can lie past the
  // end, where Read returns 0.
  data_.resize(static_cast<std::size_t>(size));
}

std::int32_t TMemoryFile::Read(void* buffer, std::int32_t count) {
  if (count <= 0 || position_ >= static_cast<std::int64_t>(data_.size())) return 0;
  // The check above keeps this unsigned subtraction from wrapping when the position is past the
  // end.
  std::size_t n = std::min<std::size_t>(count, data_.size() - static_cast<std::size_t>(position_));
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += static_cast<std::int64_t>(n);
  return static_cast<std::int32_t>(n);
}

std::int32_t TMemoryFile::Write(const void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  // Writing 3 bytes at position 8 of a 5-byte buffer gives end 11; resize zeroes bytes 5 to 7. It
  // must run before the copy, as it may move the storage.
  std::size_t end = static_cast<std::size_t>(position_) + static_cast<std::size_t>(count);
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ += count;
  return count;
}

std::int32_t TMemoryFile::Seek(std::int32_t offset, int origin) {
  std::int64_t base = 0;
  if (origin == kSeekFromCurrent) base = position_;
  if (origin == kSeekFromEnd) base = static_cast<std::int64_t>(data_.size());
  position_ = std::max<std::int64_t>(0, base + offset);
  return static_cast<std::int32_t>(position_);
}

}  // namespace bp
