/*
 * Turns engine and container error texts into wording for the notebook's user by running them
 * through fixed regular expressions. Both public paths start with WithoutClassNames, which keeps
 * one line and strips its prefix, and then pass through WithoutJargon. PlainDetail may return
 * nothing instead, and PlainLogLine goes on to rename table files.
 */
#include "engine/plain_messages.h"

#include <cctype>
#include <regex>

namespace bp {
namespace {

// Only the text is lowered, so `word` has to be given in lower case to match.
bool Mentions(const std::string& text, const char* word) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(word) != std::string::npos;
}

}  // namespace

std::string WithoutClassNames(const std::string& text) {
  std::string first = text.substr(0, text.find('\n'));
  static const std::regex prefix(R"(^(Error in )?T[A-Za-z0-9_]+\.[A-Za-z0-9_]+ - )");
  first = std::regex_replace(first, prefix, "");
  // A nil handle or a numeric error code means nothing to a reader, so one hit replaces the whole
  // line, not just the matched part.
  static const std::regex handle(R"(P[A-Za-z]+ = nil|error -?\d+)");
  if (std::regex_search(first, handle)) return "the notebook could not be read or written";
  return first;
}

namespace {

// Variable names and the container's file type in a line, in words.
std::string WithoutJargon(std::string line) {
  // Group 1 is the optional page kind, so the number is $2: "can not load last page, pageNo = 7"
  // becomes "page 7 cannot be read".
  static const std::regex load(R"(can not load (SGAM |last )?page, pageNo = (\d+))");
  static const std::regex save(R"(can not save (SGAM |last )?page, pageNo = (\d+))");
  static const std::regex file_type(R"(\bDEVE file\b)");
  line = std::regex_replace(line, load, "page $2 cannot be read");
  line = std::regex_replace(line, save, "page $2 cannot be written");
  return std::regex_replace(line, file_type, "notebook file");
}

}  // namespace

std::string PlainDetail(const std::string& text) {
  const std::string line = WithoutClassNames(text);
  if (Mentions(line, "header is corrupted") || Mentions(line, "has corrupted header") ||
      Mentions(line, "invalid password"))
    return {};
  return WithoutJargon(line);
}

std::string PlainLogLine(const std::string& line) {
  static const struct {
    const char* ext;
    const char* part;
  } kParts[] = {
      {"dat", "records"}, {"idx", "indexes"}, {"bif", "long-value map"}, {"bdf", "long values"}};
  static const std::regex table_file(R"re(File "[/\\]?([A-Za-z0-9_]+)\.(dat|idx|bif|bdf)")re");
  std::string text = WithoutJargon(WithoutClassNames(line));
  std::smatch m;
  while (std::regex_search(text, m, table_file)) {
    std::string part;
    for (const auto& p : kParts)
      if (m[2] == p.ext) part = p.part;
    const bool starts = m.position(0) == 0;
    // The right side is built in full before `text` changes, which matters because `m` points into
    // `text`. The new wording has no quoted file name, so each pass uses up one match and the loop
    // ends.
    text = m.prefix().str() + (starts ? "The " : "the ") + part + " of table \"" + m[1].str() +
           "\"" + m.suffix().str();
  }
  return text;
}

}  // namespace bp
