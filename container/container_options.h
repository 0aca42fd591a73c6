// What a container is created or opened with, by name rather than by
// position: the page manager and the facade both take this struct through
// their Create and Open factories.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace bp {

// The geometry every notebook is created with.
inline constexpr std::int32_t kDefaultExtentPageCount = 16;
inline constexpr std::int32_t kDefaultPageSizeKB = 4;

// The two usual ways of opening a notebook: for writing, keeping other
// writers out, and for reading alongside whoever else has it.
inline constexpr std::uint16_t kOpenForWriting = fmOpenReadWrite | fmShareDenyWrite;
inline constexpr std::uint16_t kOpenForReading = fmOpenRead | fmShareDenyNone;

struct TContainerOptions {
  // Pages per extent and the page size in KB. Only creation uses them: an
  // existing container keeps the geometry its header gives.
  std::int32_t extent_page_count = kDefaultExtentPageCount;
  std::int32_t page_size_kb = kDefaultPageSizeKB;
  // The whole container lives in memory (see TESFSHugeFile).
  bool in_memory = false;
  // Password, question and answer: always in this order. An empty password
  // creates an unprotected container; question and answer only matter when
  // a password block is built.
  std::string password;
  std::string question;
  std::string answer;
  // The file-mode word Open uses (access in the low two bits, sharing in
  // 0x10..0x40). Create ignores it.
  std::uint16_t mode = kOpenForWriting;
  // A read-only open that only looks at the container header (a password
  // check): an unfinished change does not stop it, since a change never
  // alters what such a look reads (geometry, password block).
  bool header_only = false;
  // Create only: the owner, group and mode the new file has from the start
  // (see FileOpenOptions::created), and whether the creator holds it with
  // writing denied to others, as an open for writing does (a rebuild's new
  // file, so that a later rebuild sees it is in use).
  FileOwnership created_file;
  bool hold_created = false;
};

}  // namespace bp
