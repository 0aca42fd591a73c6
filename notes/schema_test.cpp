/*
 * Pins the first note's exact wording and shows that the active code page decides where a title is
 * cut.
 */
#include "notes/schema.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace bp::schema {
namespace {

TEST(SchemaTest, FirstNoteHasNoBlankAfterTimeColon) {
  EXPECT_EQ(FirstNoteText("15.12.2026", "03:20:01"), "Date: 15.12.2026 Time:03:20:01");
}

TEST(SchemaTest, TreeTitleIsStoredCutToFiftyBytesAtACharacterBoundary) {
  const std::string sixty(60, 'x');
  EXPECT_EQ(StoredTreeTitle(sixty), std::string(50, 'x'));
  EXPECT_EQ(StoredTreeTitle("Default"), "Default");
  // 49 ASCII bytes and a two-byte character: the character does not fit.
  const std::string accent = std::string(49, 'a') + "\xC3\xA9";
  {
    // The character would end at byte 51, so both its bytes go.
    ScopedCodePage utf8(CodePage::kUtf8);
    EXPECT_EQ(StoredTreeTitle(accent), std::string(49, 'a'));
  }
  {
    // Here every byte is a character, so byte 50 stays.
    ScopedCodePage latin(CodePage::kWindows1252);
    EXPECT_EQ(StoredTreeTitle(accent), accent.substr(0, 50));
  }
}

}  // namespace
}  // namespace bp::schema
