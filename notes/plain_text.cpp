/*
 * Cuts a byte body into lines and decodes each line whole into the single run of its own
 * paragraph.
 */
#include "notes/plain_text.h"

#include <string>

namespace bp {

TDocument ReadPlainText(std::span<const std::uint8_t> body, CodePage cp) {
  TDocument doc = NewDocument();
  std::string line;
  const auto flush = [&] {
    doc.AddEmptyParagraph();
    doc.paragraphs.back().runs[0].text = CodePageToUtf8(line, cp);
    line.clear();
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto c = static_cast<char>(body[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      flush();
    } else if (c != '\0') {
      line += c;
    }
  }
  // Runs even with nothing left over: "a\n" gives "a" and an empty paragraph.
  flush();
  return doc;
}

}  // namespace bp
