/*
 * Presents a single-file container as a plain file system, turning file calls into calls on
 * container handles. Each TESFSFile holds at most one handle and borrows the container, which the
 * file system owns together with the open files. The files must therefore be destroyed before the
 * container.
 */
#include "container/esfs_plain_file_system.h"

#include "platform/errors.h"

namespace bp {

// --- TESFSFile ---------------------------------------------------------------

bool TESFSFile::Open(bool create) {
  // Releases an earlier handle first, since the assignment below would otherwise lose it.
  Close();
  // Creating ignores the read-only and exclusive settings; they shape the mode only when an
  // existing file is opened.
  std::uint16_t mode =
      create ? fmCreate
             : static_cast<std::uint16_t>((read_only_ ? fmOpenRead : fmOpenReadWrite) |
                                          (exclusive_ ? fmShareExclusive : fmShareDenyNone));
  handle_ = container_.FileOpen(name_, mode);
  return handle_ >= 0;
}

void TESFSFile::Close() {
  if (handle_ < 0) return;
  container_.FileClose(handle_);
  handle_ = -1;
}

// Flushes the whole container, not just this file, and does so even when the file is closed.
void TESFSFile::Flush() {
  // A flush the system could not complete must not pass for a durable one:
  // the caller decides what the unsaved changes become.
  if (!container_.Flush())
    throw Exception("TESFSFile.Flush - cannot flush file \"" + name_ + "\" to disk.");
}

void TESFSFile::SetSize(std::int32_t size) {
  // Success means the container reports exactly the requested size; a different result raises.
  if (handle_ < 0 || size < 0 || container_.FileSetSize(handle_, size) != size)
    throw Exception("TESFSFile.SetSize - cannot set the size of file \"" + name_ + "\"");
}

std::int32_t TESFSFile::GetSize() {
  if (handle_ < 0) return 0;
  return static_cast<std::int32_t>(container_.FileGetSize(handle_));
}

std::int32_t TESFSFile::Read(void* buffer, std::int32_t count) {
  if (handle_ < 0) return 0;
  return container_.FileRead(handle_, buffer, count);
}

std::int32_t TESFSFile::Write(const void* buffer, std::int32_t count) {
  // A refused write returns 0 instead of raising, so callers must compare the result with count.
  if (handle_ < 0 || read_only_) return 0;
  return container_.FileWrite(handle_, buffer, count);
}

std::int32_t TESFSFile::Seek(std::int32_t offset, int origin) {
  if (handle_ < 0) return 0;
  return static_cast<std::int32_t>(container_.FileSeek(handle_, offset, origin));
}

// --- TESFSPlainFileSystem ----------------------------------------------------

TESFSPlainFileSystem::TESFSPlainFileSystem(std::unique_ptr<TESingleFileSystem> container)
    : TAbstractPlainFileSystem(container->FileName(), kStoreContainer),
      container_(std::move(container)) {}

TESFSPlainFileSystem::~TESFSPlainFileSystem() {
  // Files hold handles of the container: close them while it still exists.
  files_.clear();
}

TAbstractFile* TESFSPlainFileSystem::OpenFile(const std::string& name, bool create, bool exclusive,
                                              bool read_only) {
  // One name can have only one open file object here, whatever sharing is asked for.
  if (FindOpenFile(name))
    throw Exception("TESFSPlainFileSystem.OpenFile - File \"" + name + "\" is already open.");
  auto file = std::make_unique<TESFSFile>(name, this, *container_);
  file->SetExclusive(exclusive);
  file->SetReadOnly(read_only || container_->ReadOnly());
  if (create) {
    // A read-only container would otherwise hand back the old file unchanged.
    if (container_->ReadOnly() || !file->Open(true))
      throw Exception("Cannot create file \"" + name + "\"");
  } else if (!file->Open(false)) {
    // Falls back to reading only, keeping the requested sharing: a failed fmOpenReadWrite with
    // fmShareExclusive is retried as fmOpenRead with fmShareExclusive. The caller then gets a file
    // whose Write returns 0.
    file->SetReadOnly(true);
    if (!file->Open(false)) throw Exception("Cannot open file \"" + name + "\"");
  }
  return Adopt(std::move(file));
}

void TESFSPlainFileSystem::ListFiles(const std::string& ext, std::vector<std::string>& names) {
  TSearchRec rec;
  // The attribute value 63 includes the folder bit (16), so folders come back too and are skipped
  // in the loop.
  for (std::int32_t r = container_->FindFirst("\\*" + ext, 63, rec); r == kFindOk;
       r = container_->FindNext(rec)) {
    if (rec.Attr & kAttrDirectory) continue;
    // Names are returned without the extension: with ".dat", "orders.dat" becomes "orders". The
    // suffix test also keeps the subtraction from going below zero.
    if (EndsWithNoCase(rec.Name, ext))
      AddNameOnce(names, rec.Name.substr(0, rec.Name.size() - ext.size()));
  }
  container_->FindClose(rec);
}

}  // namespace bp
