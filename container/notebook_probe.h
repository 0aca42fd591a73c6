// Why a notebook file could not be used, found by looking at the file itself.
// The engine and the container word their failures for their own developers
// ("Invalid password or corrupted database file." covers a wrong password, a
// damaged file and a file that was never a notebook alike); a person needs to
// know which one it is to act on it. The probe opens nothing for writing and
// changes nothing on disk.
#pragma once

#include <string>

namespace bp {

enum class TNotebookFault {
  kNone,           // opens for reading with the password given
  kMissing,        // no such file
  kFolder,         // a folder where the notebook should be
  kNotAFile,       // a device, socket or pipe
  kHeld,           // another process holds it for writing
  kWrongPassword,  // protected, and the password given (if any) does not open it
  kNotANotebook,   // empty, or its header is no container's (or is damaged)
  kReadOnly,       // readable, but this user or the file system may not write it
  kUnreadable,     // the system refuses to let it be read
};

// The first fault of `path` in the order above; `password` (none: the empty
// one) is what a protected notebook is tried with.
TNotebookFault ProbeNotebook(const std::string& path, const std::string* password);

}  // namespace bp
