// The file a rebuild writes its new container to, NOTEBOOK_new, must never be
// a file the rebuild did not make. A leftover of an interrupted rebuild is
// recognised by its bytes (a part chain whose first part holds a container
// header) and by being idle: no program holds it open for writing and it has
// not been written for a while. Such a leftover is removed, part by part;
// anything else of that name stops the rebuild before it writes a byte.
#pragma once

#include <chrono>
#include <string>

namespace bp {

// A leftover written more recently than this may still belong to a rebuild
// that is running right now, e.g. in a program whose locks this file system
// does not show.
inline constexpr std::chrono::seconds kLeftoverMinAge{60};

// True when no file of that name exists (any more). Otherwise false, with
// `refusal` saying why the file was left alone; it names the file.
bool ClearRebuildTarget(const std::string& name, std::string& refusal);

}  // namespace bp
