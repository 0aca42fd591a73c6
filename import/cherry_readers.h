// Readers of CherryTree documents: .ctb (an SQLite database, read through
// SQLite itself) and .ctd (one XML file, read with expat). Each document
// becomes one tree; node IDs are the items' link keys, so node links inside
// the notes find their targets.
#pragma once

#include <memory>
#include <string>

#include "import/import_source.h"

namespace bp {

// The reader opens the file when the outline is read; a file that is not
// what its extension says fails there with a message for the user.
std::unique_ptr<TImportReader> MakeCtbReader(const std::string& path);
std::unique_ptr<TImportReader> MakeCtdReader(const std::string& path);

}  // namespace bp
