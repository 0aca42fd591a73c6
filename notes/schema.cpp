/*
 * Builds the first note's line from ready-formatted date and time, and cuts titles by bytes under
 * the current code page.
 */
#include "notes/schema.h"

#include "platform/codepage.h"

namespace bp::schema {

std::string FirstNoteText(std::string_view short_date, std::string_view long_time) {
  std::string text(kFirstNoteDatePrefix);
  text += short_date;
  text += kFirstNoteTimePrefix;
  text += long_time;
  return text;
}

std::string StoredTreeTitle(std::string_view title) {
  return TruncateToBytes(title, kTreeTitleSize);
}

}  // namespace bp::schema
