#include "platform/names.h"

#include <gtest/gtest.h>

namespace bp {
namespace {

// Only ASCII letters fold: bytes of UTF-8 or Windows-1252 text stay as they
// are, whatever the locale, so stored name order cannot shift.
TEST(NamesTest, CaseFoldingTouchesAsciiLettersOnly) {
  EXPECT_EQ(AsciiLowerCase("Notes-AZ_az@[`{"), "notes-az_az@[`{");
  EXPECT_EQ(AsciiLowerCase("\xC9t\xC3\x89"), "\xC9t\xC3\x89");
  EXPECT_TRUE(SameTextNoCase("Read Me.TXT", "read me.txt"));
  EXPECT_FALSE(SameTextNoCase("caf\xC9", "caf\xE9"));
  EXPECT_FALSE(SameTextNoCase("@", "`"));  // differ by 32 but are not letters
  EXPECT_FALSE(SameTextNoCase("abc", "abcd"));
}

TEST(NamesTest, SplitsPathsAtTheLastSlash) {
  const struct {
    const char* path;
    const char* folder;
    const char* base;
  } cases[] = {
      {"/home/u/book.bpn", "/home/u/", "book.bpn"},
      {"book.bpn", "", "book.bpn"},
      {"/book.bpn", "/", "book.bpn"},
      {"dir/", "dir/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FolderOf(c.path), c.folder);
    EXPECT_EQ(BaseName(c.path), c.base);
  }
}

}  // namespace
}  // namespace bp
