/*
 * Splits the path into views of the caller's text, resolves them on a stack of names and joins
 * what remains with backslashes.
 */
#include "container/container_path.h"

#include <vector>

namespace bp {

std::optional<std::string> NormalizeContainerPath(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find_first_of("\\/", begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(begin, end - begin);
    if (name.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    if (name == "..") {
      // With nothing to pop, the step up is ignored: "a/../../b" gives "\b".
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    begin = end + 1;
  }
  if (names.empty()) return "\\";
  std::string out;
  for (std::string_view name : names) {
    out += '\\';
    out += name;
  }
  return out;
}

}  // namespace bp
