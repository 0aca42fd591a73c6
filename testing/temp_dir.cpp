/*
 * Makes a uniquely named folder on construction and deletes its tree on destruction.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace bp {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "bptest.XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Passing ec makes a failed removal go unreported instead of throwing from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace bp
