/*
 * Gives SQLite a file layer whose main database is a file of a plain file system, while whatever
 * else it opens is a byte vector in memory. OpenStoreDatabase registers the layer, records store
 * and file name in Targets() under a fresh key and passes that key to SQLite as the file name.
 * Open looks the key up again, and the remaining callbacks work on the TVfsFile it filled in.
 * Store exceptions are caught inside the callbacks and become SQLite result codes, since they must
 * not unwind through SQLite's C code. CloseStoreDatabase ends the connection and drops the key.
 */
#include "notes/index_store_vfs.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "container/plain_file_system.h"
#include "platform/errors.h"

namespace bp {
namespace {

constexpr const char* kVfsName = "bp-store";

// What a connection's file name stands for; looked up by xOpen.
struct TStoreTarget {
  TAbstractPlainFileSystem* store = nullptr;
  std::string name;
  bool read_only = false;
};

// SQLite hands a file layer only a name, so this map carries the store pointer across. An entry
// has to exist before sqlite3_open_v2 and stay while the connection lives, because Access consults
// it too. The map has no lock of its own.
std::map<std::string, TStoreTarget>& Targets() {
  static std::map<std::string, TStoreTarget> targets;
  return targets;
}

// One open file: the store's file, or bytes in memory for whatever SQLite
// keeps beside the database.
struct TVfsFile {
  sqlite3_file base;  // first, as SQLite expects
  // Null for a memory file. Close needs it to give `file` back to the store it came from.
  TAbstractPlainFileSystem* store;
  TAbstractFile* file;               // the database file, or nullptr
  std::vector<std::uint8_t>* bytes;  // the memory file otherwise
};

TVfsFile* Self(sqlite3_file* f) { return reinterpret_cast<TVfsFile*>(f); }

int Close(sqlite3_file* f) {
  TVfsFile* self = Self(f);
  try {
    if (self->file) self->store->CloseFile(self->file);
  } catch (const std::exception&) {
    // The file's bytes were synced at each commit; a failing close loses
    // nothing the index needs.
  }
  delete self->bytes;
  self->file = nullptr;
  self->bytes = nullptr;
  return SQLITE_OK;
}

int Read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  TVfsFile* self = Self(f);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t got = 0;
  if (self->bytes) {
    const std::int64_t size = static_cast<std::int64_t>(self->bytes->size());
    if (offset < size) {
      got = std::min<std::int64_t>(amount, size - offset);
      std::memcpy(out, self->bytes->data() + offset, static_cast<std::size_t>(got));
    }
  } else {
    try {
      // The store's interface takes 32-bit offsets. Subtracting on the limit's side keeps the test
      // from overflowing: for 4096 bytes the highest offset let through is 2147479551.
      if (offset > INT32_MAX - amount) return SQLITE_IOERR_READ;
      const std::int32_t size = self->file->GetSize();
      if (offset < size) {
        self->file->Seek(static_cast<std::int32_t>(offset), kSeekFromBeginning);
        const std::int32_t want =
            static_cast<std::int32_t>(std::min<std::int64_t>(amount, size - offset));
        got = self->file->Read(out, want);
        // These bytes lie inside the file's size, so getting fewer is a real failure and not the
        // end of the file.
        if (got != want) return SQLITE_IOERR_READ;
      }
    } catch (const std::exception&) {
      return SQLITE_IOERR_READ;
    }
  }
  // SQLite requires the missing tail of a short read to be zeroed. With 8192 bytes stored, reading
  // 512 at offset 8000 copies 192 and clears 320; a new, empty database reads as all zeros.
  if (got < amount) {
    std::memset(out + got, 0, static_cast<std::size_t>(amount - got));
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int Write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
  TVfsFile* self = Self(f);
  if (self->bytes) {
    const auto end = static_cast<std::size_t>(offset + amount);
    // A write past the end grows the file, and resize fills any gap with zeros.
    if (self->bytes->size() < end) self->bytes->resize(end);
    std::memcpy(self->bytes->data() + offset, buffer, static_cast<std::size_t>(amount));
    return SQLITE_OK;
  }
  try {
    if (offset > INT32_MAX - amount) return SQLITE_FULL;
    self->file->Seek(static_cast<std::int32_t>(offset), kSeekFromBeginning);
    if (self->file->Write(buffer, amount) != amount) return SQLITE_IOERR_WRITE;
  } catch (const std::exception&) {
    return SQLITE_IOERR_WRITE;
  }
  return SQLITE_OK;
}

int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  TVfsFile* self = Self(f);
  if (self->bytes) {
    // Only ever shrinks a memory file; a larger size leaves it as it is.
    if (static_cast<std::int64_t>(self->bytes->size()) > size)
      self->bytes->resize(static_cast<std::size_t>(size));
    return SQLITE_OK;
  }
  try {
    if (size > INT32_MAX) return SQLITE_IOERR_TRUNCATE;
    self->file->SetSize(static_cast<std::int32_t>(size));
  } catch (const std::exception&) {
    return SQLITE_IOERR_TRUNCATE;
  }
  return SQLITE_OK;
}

int Sync(sqlite3_file* f, int) {
  TVfsFile* self = Self(f);
  if (self->bytes) return SQLITE_OK;
  try {
    // Inside the notebook's write group the group's end makes it durable.
    self->file->Flush();
  } catch (const std::exception&) {
    return SQLITE_IOERR_FSYNC;
  }
  return SQLITE_OK;
}

int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  TVfsFile* self = Self(f);
  if (self->bytes) {
    *size = static_cast<sqlite3_int64>(self->bytes->size());
    return SQLITE_OK;
  }
  try {
    *size = self->file->GetSize();
  } catch (const std::exception&) {
    return SQLITE_IOERR_FSTAT;
  }
  return SQLITE_OK;
}

int Lock(sqlite3_file*, int) { return SQLITE_OK; }
int Unlock(sqlite3_file*, int) { return SQLITE_OK; }
int CheckReservedLock(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}
// SQLITE_NOTFOUND tells SQLite that the request is not handled here, so it falls back to its own
// default.
int FileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int SectorSize(sqlite3_file*) { return 4096; }
// Zero promises nothing about atomic or ordered writes, so SQLite keeps to its full sequence of
// journal writes and syncs.
int DeviceCharacteristics(sqlite3_file*) { return 0; }

// Version 1 ends at DeviceCharacteristics; the null slots belong to the shared-memory and
// memory-mapping calls of later versions, which SQLite does not look at here.
const sqlite3_io_methods kIoMethods = {1,
                                       Close,
                                       Read,
                                       Write,
                                       Truncate,
                                       Sync,
                                       FileSize,
                                       Lock,
                                       Unlock,
                                       CheckReservedLock,
                                       FileControl,
                                       SectorSize,
                                       DeviceCharacteristics,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  TVfsFile* self = Self(f);
  // SQLite supplies raw memory of szOsFile bytes and no constructor runs, so every field is set
  // here. While pMethods stays null, SQLite does not call Close after a failed open.
  self->base.pMethods = nullptr;
  self->store = nullptr;
  self->file = nullptr;
  self->bytes = nullptr;
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && name) {
    const auto it = Targets().find(name);
    if (it == Targets().end()) return SQLITE_CANTOPEN;
    const TStoreTarget& target = it->second;
    try {
      const bool exists = target.store->FileExists(target.name);
      // A read-only connection must not create the file, so a missing one is an error here.
      if (!exists && target.read_only) return SQLITE_CANTOPEN;
      self->file = target.store->OpenFile(target.name, !exists, true, target.read_only);
    } catch (const std::exception&) {
      return SQLITE_CANTOPEN;
    }
    if (!self->file) return SQLITE_CANTOPEN;
    self->store = target.store;
    // Reporting the read-only flag back makes SQLite treat the database as read-only.
    if (out_flags) *out_flags = target.read_only ? SQLITE_OPEN_READONLY : flags;
  } else {
    // Journals and temporary files stay in memory.
    self->bytes = new std::vector<std::uint8_t>();
    if (out_flags) *out_flags = flags;
  }
  // Set last, once `file` or `bytes` is valid, because from here on SQLite will call Close.
  self->base.pMethods = &kIoMethods;
  return SQLITE_OK;
}

// Nothing to remove: a memory file's bytes are freed by Close.
int Delete(sqlite3_vfs*, const char*, int) { return SQLITE_OK; }

// A journal's name is the key with a suffix, which is never in Targets(), so SQLite finds no
// leftover journal to roll back when it opens a database.
int Access(sqlite3_vfs*, const char* name, int, int* result) {
  // Only the database itself exists; journals never do outside memory.
  *result = Targets().count(name) != 0 ? 1 : 0;
  return SQLITE_OK;
}

// The name is a map key and not a path, so it must come back unchanged for Open, Access and
// CloseStoreDatabase to find it. Prefix and name together have to fit within mxPathname.
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  sqlite3_snprintf(size, out, "%s", name);
  return SQLITE_OK;
}

// Passed on to the default file layer, as are Sleep and CurrentTime. That stays the platform's
// own, because this one is registered as non-default.
int Randomness(sqlite3_vfs*, int size, char* out) {
  return sqlite3_vfs_find(nullptr)->xRandomness(sqlite3_vfs_find(nullptr), size, out);
}
int Sleep(sqlite3_vfs*, int micro) {
  return sqlite3_vfs_find(nullptr)->xSleep(sqlite3_vfs_find(nullptr), micro);
}
int CurrentTime(sqlite3_vfs*, double* now) {
  return sqlite3_vfs_find(nullptr)->xCurrentTime(sqlite3_vfs_find(nullptr), now);
}
int GetLastError(sqlite3_vfs*, int, char*) { return 0; }

sqlite3_vfs* Vfs() {
  static sqlite3_vfs vfs = [] {
    sqlite3_vfs v{};
    v.iVersion = 1;
    v.szOsFile = sizeof(TVfsFile);
    v.mxPathname = 256;
    v.zName = kVfsName;
    v.xOpen = Open;
    v.xDelete = Delete;
    v.xAccess = Access;
    v.xFullPathname = FullPathname;
    v.xRandomness = Randomness;
    v.xSleep = Sleep;
    v.xCurrentTime = CurrentTime;
    v.xGetLastError = GetLastError;
    sqlite3_vfs_register(&v, 0);
    return v;
  }();
  return &vfs;
}

}  // namespace

sqlite3* OpenStoreDatabase(TAbstractPlainFileSystem& store, const std::string& name,
                           bool read_only) {
  Vfs();
  static std::uint64_t serial = 0;
  // The serial number keeps connections apart even when two stores use the same file name:
  // "store-1-x" and "store-2-x".
  const std::string key = "store-" + std::to_string(++serial) + "-" + name;
  Targets()[key] = TStoreTarget{&store, name, read_only};
  sqlite3* db = nullptr;
  const int flags = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(key.c_str(), &db, flags | SQLITE_OPEN_EXRESCODE, kVfsName);
  if (rc != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before sqlite3_close. The handle is null
    // when SQLite could not allocate it, and then only the code can be described.
    const std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    Targets().erase(key);
    throw Exception("The search index \"" + name + "\" cannot be opened: " + why);
  }
  return db;
}

void CloseStoreDatabase(sqlite3* db) {
  if (!db) return;
  const char* file = sqlite3_db_filename(db, "main");
  // Copied before closing, as the name's memory goes with the connection.
  const std::string key = file ? file : "";
  // With statements still open, sqlite3_close_v2 puts off the real close until the last is
  // finalized, so finalize them before the store goes away.
  sqlite3_close_v2(db);
  Targets().erase(key);
}

}  // namespace bp
