#include "cli/plain_reason.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <system_error>

#include "container/container_errors.h"
#include "container/container_options.h"
#include "container/single_file_system.h"

namespace bp::cli {
namespace {

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

std::string Full(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  return ec ? path : full.lexically_normal().string();
}

bool Mentions(const std::string& text, const char* word) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(word) != std::string::npos;
}

// Another process holds a write lock on the file (how notebooks are held).
bool HeldByAnotherProcess(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

// Opens the container read-only with the password of the environment, to
// tell "no notebook" from "another password". The error code, 0 when it
// opened.
std::int32_t ProbeContainer(const std::string& path) {
  try {
    TContainerOptions options;
    if (const char* password = std::getenv("BPN_PASSWORD")) options.password = password;
    options.mode = kOpenForReading;
    TESingleFileSystem::Open(path, options);
    return kErrNone;
  } catch (const EContainerError& e) {
    return e.Code();
  } catch (const std::exception&) {
    return kErrCorruptHeader;
  }
}

}  // namespace

bool NeedsPlainWords(const std::string& notebook, const std::string& text) {
  static const std::regex engine(R"(^(Error in )?T[A-Za-z0-9_]+\.[A-Za-z0-9_]+ - )");
  const std::string first = text.substr(0, text.find('\n'));
  if (std::regex_search(first, engine)) return true;
  if (Mentions(first, "corrupted header") || Mentions(first, "corrupted database")) return true;
  std::error_code ec;
  return (Mentions(first, "does not exist") || Mentions(first, "no such notebook")) &&
         std::filesystem::is_directory(notebook, ec);
}

std::string NotebookOfCommand(const std::string& command, const std::vector<std::string>& args) {
  static const char* const kOnNotebooks[] = {"check", "compact", "repair", "passwd",
                                             "notebook", "table", "fs"};
  bool onNotebook = false;
  for (const char* name : kOnNotebooks) onNotebook = onNotebook || command == name;
  if (!onNotebook) return {};
  const bool hasSubcommand = command == "fs" || command == "notebook" || command == "table";
  std::size_t wanted = hasSubcommand ? 1 : 0;
  for (const std::string& arg : args) {
    if (!arg.empty() && arg[0] == '-') continue;
    if (wanted == 0) return arg;
    --wanted;
  }
  return {};
}

std::string WithoutClassNames(const std::string& text) {
  std::string first = text.substr(0, text.find('\n'));
  static const std::regex prefix(R"(^(Error in )?T[A-Za-z0-9_]+\.[A-Za-z0-9_]+ - )");
  first = std::regex_replace(first, prefix, "");
  static const std::regex handle(R"(P[A-Za-z]+ = nil|error -?\d+)");
  if (std::regex_search(first, handle)) return "the notebook could not be read or written";
  return first;
}

std::string PlainReason(const std::string& notebook, const std::string& text) {
  namespace fs = std::filesystem;
  const std::string name = Quote(Full(notebook));
  std::error_code ec;
  const fs::file_status status = fs::status(notebook, ec);
  if (notebook.empty()) return WithoutClassNames(text);
  if (!fs::exists(status)) {
    // A command that makes the notebook fails for reasons of its own.
    const bool aboutTheFile = Mentions(text, "corrupted") || Mentions(text, "does not exist") ||
                              Mentions(text, "cannot open");
    return aboutTheFile ? "notebook " + name + " does not exist" : WithoutClassNames(text);
  }
  if (fs::is_directory(status)) return name + " is a folder, not a notebook";
  if (!fs::is_regular_file(status)) return name + " is not a Branchpad notebook";
  if (HeldByAnotherProcess(notebook))
    return "notebook " + name + " is in use by another program; close it there and try again";
  const std::int32_t probe = ProbeContainer(notebook);
  // Without a password given, the command has already said how to give one.
  if (std::getenv("BPN_PASSWORD") && probe == kErrWrongPassword)
    return "wrong password for notebook " + name;
  if (probe == kErrNone && Mentions(text, "opentable - invalid password"))
    return "wrong password for a protected table (BPN_TABLE_PASSWORD gives it)";
  if (probe == kErrWrongPassword) return WithoutClassNames(text);
  if (probe == kErrCorruptHeader || probe == kErrPageChecksum || probe == kErrPageHeaderRead ||
      probe == kErrPageDataRead || fs::file_size(notebook, ec) == 0)
    return name + " is not a Branchpad notebook, or it is damaged ('bpn repair' saves what can "
                  "be saved)";
  if (::access(notebook.c_str(), W_OK) != 0 ||
      (probe == kErrAccessDenied && ::access(notebook.c_str(), R_OK) == 0))
    return "notebook " + name + " is read-only: " + WithoutClassNames(text);
  if (probe == kErrAccessDenied) return "notebook " + name + " cannot be read: permission denied";
  if (Mentions(text, "no space") || Mentions(text, "disk full"))
    return "the disk is full: " + WithoutClassNames(text);
  return WithoutClassNames(text);
}

}  // namespace bp::cli
