// Small text helpers for names: case folding where names compare without
// regard to case, and splitting a file-system path into folder and name.
//
// Folding touches ASCII letters only, so whether two names are the same (and
// the order of names stored in a notebook) never depends on the user's locale.
#pragma once

#include <string>
#include <string_view>

namespace bp {

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline std::string AsciiLowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

inline bool SameTextNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// The folder part of a "/" separated path, with its trailing "/" ("" when the
// path has no folder).
inline std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The name after the last "/" (the whole path when there is none).
inline std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace bp
