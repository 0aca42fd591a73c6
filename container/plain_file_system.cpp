/*
 * Implements the list of owned files that every plain file system has, and the disk, memory and
 * temporary stores on top of it. For the disk store the list holds just the files now open, and
 * the folder decides what exists. For memory and temporary stores the list is itself the
 * directory: a file stays in it through CloseFile and leaves on DeleteFile or with the file
 * system. The temporary store inherits all of this from the memory store and replaces only how
 * files are opened. Names in the list are compared without regard to case.
 */
#include "container/plain_file_system.h"

#include <algorithm>
#include <filesystem>

#include "platform/errors.h"
#include "platform/names.h"

namespace bp {

bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
  // The length test comes first because the subtraction is unsigned: a 2-character name against
  // ".dat" would wrap around and make substr throw.
  return s.size() >= suffix.size() && SameTextNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// The first spelling wins: with "t1" in the list, "T1" is not added.
void AddNameOnce(std::vector<std::string>& names, const std::string& name) {
  for (const auto& n : names)
    if (SameTextNoCase(n, name)) return;
  names.push_back(name);
}

// --- TAbstractPlainFileSystem ------------------------------------------------

TAbstractFile* TAbstractPlainFileSystem::FindOpenFile(const std::string& name) const {
  // In memory and temporary stores this also finds files the caller has closed, as they stay
  // listed.
  for (const auto& f : files_)
    if (SameTextNoCase(f->Name(), name)) return f.get();
  return nullptr;
}

TAbstractFile* TAbstractPlainFileSystem::Adopt(std::unique_ptr<TAbstractFile> file) {
  files_.push_back(std::move(file));
  // Points to the heap object, so it survives growth of the vector.
  return files_.back().get();
}

void TAbstractPlainFileSystem::Forget(TAbstractFile* file) {
  auto it =
      std::find_if(files_.begin(), files_.end(), [file](const auto& f) { return f.get() == file; });
  if (it != files_.end()) files_.erase(it);
}

void TAbstractPlainFileSystem::CloseFile(TAbstractFile* file) {
  if (!file) return;
  // Close comes before Forget, which destroys the file; the caller's pointer is dead afterwards.
  file->Close();
  Forget(file);
}

// --- TDiskPlainFileSystem ----------------------------------------------------

TDiskPlainFileSystem::TDiskPlainFileSystem(const std::string& folder, TStoreMode store_mode)
    : TAbstractPlainFileSystem(folder, store_mode) {
  // TPFSManager counts on this separator when it compares locations. An empty location stays
  // empty, so names resolve against the current directory and not the root.
  if (!location_.empty() && location_.back() != '/') location_ += '/';
}

std::string TDiskPlainFileSystem::FullName(const std::string& name) const {
  return location_ + name;
}

TAbstractFile* TDiskPlainFileSystem::OpenFile(const std::string& name, bool create, bool exclusive,
                                              bool read_only) {
  // The list ignores case, so "X.dat" is refused while "x.dat" is open, even where the disk tells
  // them apart.
  if (FindOpenFile(name))
    throw Exception("TDiskPlainFileSystem.OpenFile - File \"" + name + "\" is already open.");
  auto file = std::make_unique<TDiskFile>(name, FullName(name), this);
  // The file is still closed here, so the setters only store the flags for Open to read.
  file->SetExclusive(exclusive);
  file->SetReadOnly(read_only);
  if (create) {
    if (!file->Open(true)) throw Exception("Cannot create file \"" + name + "\"");
  } else if (!file->Open(false)) {
    // Held by another writer: read it without holding it, as a reader cannot
    // keep others from writing.
    file->SetExclusive(false);
    // The caller can see this fallback through ReadOnly() on the returned file. It also serves a
    // file that may be read but not written.
    file->SetReadOnly(true);
    if (!file->Open(false)) throw Exception("Cannot open file \"" + name + "\"");
  }
  // Listed only after a successful open; a throw above frees the file and leaves the name free for
  // another try.
  return Adopt(std::move(file));
}

bool TDiskPlainFileSystem::DeleteFile(const std::string& name) {
  if (FindOpenFile(name)) return false;
  return DeleteDiskFile(FullName(name));
}

bool TDiskPlainFileSystem::RenameFile(const std::string& old_name, const std::string& new_name) {
  if (FindOpenFile(old_name)) return false;
  return RenameDiskFile(FullName(old_name), FullName(new_name));
}

bool TDiskPlainFileSystem::FileExists(const std::string& name) {
  return bp::FileExists(FullName(name));
}

void TDiskPlainFileSystem::ListFiles(const std::string& ext, std::vector<std::string>& names) {
  std::error_code ec;
  // With the error code, a folder that cannot be opened yields an empty loop instead of an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator(location_, ec)) {
    if (!e.is_regular_file(ec)) continue;
    std::string n = e.path().filename().string();
    // "t1.dat" with ext ".dat" gives "t1". Results are appended to what names already holds.
    if (EndsWithNoCase(n, ext)) AddNameOnce(names, n.substr(0, n.size() - ext.size()));
  }
}

// --- TMemoryPlainFileSystem --------------------------------------------------

TAbstractFile* TMemoryPlainFileSystem::OpenFile(const std::string& name, bool create,
                                                bool exclusive, bool read_only) {
  if (TAbstractFile* f = FindOpenFile(name)) {
    // Creating over a listed file empties it but keeps the same object, so earlier pointers stay
    // good. The exclusive and read_only arguments are not applied to a file found here.
    if (!f->IsOpen() || create) f->Open(true);
    f->SetPosition(0);
    return f;
  }
  auto file = std::make_unique<TMemoryFile>(name, this);
  file->SetExclusive(exclusive);
  file->SetReadOnly(read_only);
  file->Open(create);  // opening one that was never created throws
  return Adopt(std::move(file));
}

void TMemoryPlainFileSystem::CloseFile(TAbstractFile*) {
  // The bytes must survive until the file is deleted: nothing to do.
}

bool TMemoryPlainFileSystem::DeleteFile(const std::string& name) {
  TAbstractFile* f = FindOpenFile(name);
  if (!f) return false;
  // Unlike the disk store, this does not refuse a file in use: it is destroyed and pointers to it
  // become invalid.
  Forget(f);
  return true;
}

bool TMemoryPlainFileSystem::RenameFile(const std::string& old_name, const std::string& new_name) {
  TAbstractFile* f = FindOpenFile(old_name);
  // The second comparison lets a name change only its case: for "t1.dat" to "T1.DAT" the file
  // found under the new name is the file itself.
  if (!f || (FindOpenFile(new_name) && !SameTextNoCase(old_name, new_name))) return false;
  f->Rename(new_name);
  return true;
}

void TMemoryPlainFileSystem::ListFiles(const std::string& ext, std::vector<std::string>& names) {
  for (const auto& f : files_)
    if (EndsWithNoCase(f->Name(), ext))
      AddNameOnce(names, f->Name().substr(0, f->Name().size() - ext.size()));
}

// --- TTemporaryPlainFileSystem -----------------------------------------------

TTemporaryPlainFileSystem::TTemporaryPlainFileSystem(const std::string& folder)
    : TMemoryPlainFileSystem(folder) {
  // The base constructor has set kStoreMemory; without this the registry would never match the
  // entry under kStoreTemporary.
  store_mode_ = kStoreTemporary;
  if (!location_.empty() && location_.back() != '/') location_ += '/';
}

TAbstractFile* TTemporaryPlainFileSystem::OpenFile(const std::string& name, bool create,
                                                   bool exclusive, bool read_only) {
  if (TAbstractFile* f = FindOpenFile(name)) {
    // Emptied in place, because an unlinked file cannot be opened again by name.
    if (create) f->SetSize(0);
    f->SetPosition(0);
    return f;
  }
  // Only files in the list count as existing; a file of that name in the folder is not picked up.
  if (!create) throw Exception("Cannot open file \"" + name + "\"");
  // The disk name only has to be unique while the file is being created; it is
  // unlinked at once and the file is then known by its name in this list.
  auto file = std::make_unique<TDiskFile>(name, location_ + name, this);
  file->SetExclusive(exclusive);
  file->SetReadOnly(read_only);
  // Must precede Open, which reads the flag. It also makes Reopen leave the handle alone, since
  // closing it would lose the file.
  file->SetDeleteOnClose(true);
  if (!file->Open(true)) throw Exception("Cannot create file \"" + name + "\"");
  return Adopt(std::move(file));
}

}  // namespace bp
