// How the container reports failures, in one place.
//
// Two channels, chosen by the kind of operation:
//  - Page- and file-level operations (ReadPage, FileOpen, FileWrite, ...)
//    return their result and leave one of the codes below as the last error
//    of their object. Every failing call sets it; every call clears it first.
//  - Opening or creating a container, and broken structures found while
//    working, raise EContainerError (a bp::Exception) with one of the fixed
//    texts below and, when the reason is one a caller may act on, its code.
//
// The values -1 and -6 .. -17 are the ones every layer has always used and
// callers compare against; the others are distinct so that a caller can tell
// "not there" from "wrong password" from "read-only" from "someone else has
// it" without looking at message texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/names.h"

namespace bp {

// --- last-error codes ---------------------------------------------------------
inline constexpr std::int32_t kErrNone = 0;
inline constexpr std::int32_t kErrPathNotFound = -1;   // the path names no entry
inline constexpr std::int32_t kErrNotAFile = -2;       // a folder where a file is needed
inline constexpr std::int32_t kErrWrongPassword = -3;  // a password was refused
inline constexpr std::int32_t kErrReadOnly = -4;       // the container was opened read-only
inline constexpr std::int32_t kErrLocked = -5;  // another program holds the notebook for writing
inline constexpr std::int32_t kErrUnknownHandle = -6;     // no open file has that handle
inline constexpr std::int32_t kErrPageHeaderRead = -7;    // page header short read
inline constexpr std::int32_t kErrPageHeaderWrite = -8;   // page header not written
inline constexpr std::int32_t kErrPageDataRead = -9;      // page data short read
inline constexpr std::int32_t kErrPageDataWrite = -10;    // page data not written in full
inline constexpr std::int32_t kErrPageChecksum = -11;     // stored checksum does not match
inline constexpr std::int32_t kErrPageDecipher = -12;     // data could not be deciphered
inline constexpr std::int32_t kErrPageEncipher = -13;     // data could not be enciphered
inline constexpr std::int32_t kErrNoRebuildMemory = -14;  // no buffer for a rebuild
inline constexpr std::int32_t kErrRenameRebuilt = -15;  // the rebuilt file could not take the name
inline constexpr std::int32_t kErrFileInUse = -16;      // a file to be replaced is open
inline constexpr std::int32_t kErrNoSpace = -17;        // the container could not grow
// Opening a container file (EContainerError::Code()).
inline constexpr std::int32_t kErrContainerMissing = -18;  // no such notebook file
inline constexpr std::int32_t kErrAccessDenied = -19;      // the system refused access
inline constexpr std::int32_t kErrCorruptHeader = -20;     // part or container header damaged
inline constexpr std::int32_t kErrBeingChanged = -21;  // torn header while another program writes
inline constexpr std::int32_t kErrCannotCreate = -22;  // a new container file could not be made
inline constexpr std::int32_t kErrBadArgument = -23;   // an argument out of range
// File-level refusals of the facade.
inline constexpr std::int32_t kErrExists = -24;          // the new name is taken
inline constexpr std::int32_t kErrFolderNotEmpty = -25;  // a folder that still holds entries
inline constexpr std::int32_t kErrIntoItself = -26;      // a folder moved into its own subtree
inline constexpr std::int32_t kErrInvalidName = -27;     // a name holds a line break
inline constexpr std::int32_t kErrNotDurable = -28;      // the system could not make writes durable
// A read-only open found unfinished changes it cannot undo.
inline constexpr std::int32_t kErrHotJournal = -29;

// A container failure raised as an exception. Code() is kErrNone when the
// message is all there is to say (a broken structure found while working).
class EContainerError : public Exception {
 public:
  explicit EContainerError(const std::string& message, std::int32_t code = kErrNone)
      : Exception(message), code_(code) {}
  std::int32_t Code() const { return code_; }

 private:
  std::int32_t code_;
};

// --- fixed message texts ------------------------------------------------------
// Texts that callers, scripts and stored logs rely on are kept exactly; the
// builders only append the names and numbers the text is about.
namespace container_text {

inline constexpr std::string_view kPageSizeTooSmall =
    "TPageFileManager.Create - page size should be >= 1 Kb.";
inline constexpr std::string_view kPageSizeTooLarge =
    "TPageFileManager.Create - page size should be <= 1024 Kb.";
inline constexpr std::string_view kExtentTooSmall =
    "TPageFileManager.Create - extent page count should be >= 1 Page.";
inline constexpr std::string_view kInvalidHeader =
    "TESingleFileSystem.LoadHeader - Invalid DEVE file, header is corrupted.";
inline constexpr std::string_view kPageDataNil = "TPageFileManager.ReadPage - pData is nil.";
inline constexpr std::string_view kUnknownEncryption =
    "TPageFileManager.EncodeBuffer - Unknown encryption type";
inline constexpr std::string_view kNoPagesForRead =
    "TESingleFileSystem.FileRead - no pages were found by UFM.";
inline constexpr std::string_view kNotEnoughSpace = "Not enough space";
inline constexpr std::string_view kRebuildNotEnoughSpace = "Not enough space.";
inline constexpr std::string_view kRebuildNotFlushed = "The new file could not be flushed to disk.";

// The texts below name a notebook by its BaseName, without its folder.

// The container (or its first part) is missing or damaged.
inline std::string CorruptedHeader(const std::string& path) {
  return "File " + BaseName(path) + " has corrupted header.";
}
// Another program holds the notebook for writing.
inline std::string InUse(const std::string& path) {
  return "File " + BaseName(path) + " is in use by another program.";
}
// The header stayed torn while another program held the notebook for writing.
inline std::string BeingChanged(const std::string& path) {
  return "File " + BaseName(path) + " is being changed by another program.";
}
// A read-only open found the journal of a change that never finished.
inline std::string HotJournal(const std::string& path) {
  return "File " + BaseName(path) +
         " holds an unfinished change; open it for writing once to undo it.";
}
inline std::string AccessDenied(const std::string& path) {
  return "File " + BaseName(path) + " cannot be opened: permission denied.";
}
inline std::string CannotCreate(const std::string& path) {
  return "TPageFileManager.Create - can not create file \"" + path + "\"";
}
// A double-quoted name with embedded double quotes doubled.
inline std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}
inline std::string InvalidPassword(const std::string& path) {
  return "TESingleFileSystem.Create - invalid password specified, file name = " + Quoted(path);
}

}  // namespace container_text
}  // namespace bp
