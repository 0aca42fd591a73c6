// The file a rebuild writes its new container to, NOTEBOOK_new, must never be
// a file the rebuild did not make. A leftover of an interrupted rebuild is
// recognised by its bytes (a part chain whose first part holds a container
// header) and by being idle: no live program holds it for writing (a
// rebuild holds its new file so while it writes it; one that was killed
// holds nothing). Such a leftover is removed, part by part; anything else of
// that name stops the rebuild before it writes a byte.
#pragma once

#include <string>

namespace bp {

// True when no file of that name exists (any more). Otherwise false, with
// `refusal` saying why the file was left alone; it names the file.
bool ClearRebuildTarget(const std::string& name, std::string& refusal);

}  // namespace bp
