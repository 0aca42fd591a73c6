// How a path inside a container is read. Every path operation of the facade
// reads its paths through NormalizeContainerPath first, so the command line,
// the table engine and the repair all see one set of rules:
//
//   - "\" and "/" both separate names; the current folder is the root, so a
//     path without a leading separator starts there too;
//   - empty components (a doubled or trailing separator) and "." name
//     nothing and are dropped;
//   - ".." steps up one folder, and at the root it stays at the root, so no
//     path leads outside the container;
//   - a name that holds a line break (CR or LF) is refused: listings print
//     one entry per line, and such a name would break them.
//
// So "." and ".." are never stored as names, and "//f//g.txt", "f/g.txt" and
// "\f\.\g.txt" all name the same file, "\f\g.txt".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bp {

// The path in its one form: "\" followed by the names joined with "\"
// ("\" alone for the root); nullopt when a name is refused.
std::optional<std::string> NormalizeContainerPath(std::string_view path);

// True when the normalised path is the root.
inline bool IsContainerRoot(const std::string& normalized) { return normalized == "\\"; }

}  // namespace bp
