/*
 * Pins down the code page conversions: what counts as valid UTF-8, when bytes are read as
 * Windows-1252, what is lost in encoding and where truncation may cut. Expected values are spelled
 * out as bytes or literals, and round trips check that decoding and encoding agree. Several tests
 * call the overloads that use the process-wide code page and rely on it being UTF-8, so a test
 * that changes it does so through a scoped object.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace bp {
namespace {

TEST(CodePageTest, DefaultIsUtf8AndScopedSettingRestores) {
  EXPECT_EQ(SystemCodePage(), CodePage::kUtf8);
  {
    ScopedCodePage use(CodePage::kWindows1252);
    EXPECT_EQ(SystemCodePage(), CodePage::kWindows1252);
  }
  EXPECT_EQ(SystemCodePage(), CodePage::kUtf8);
}

TEST(CodePageTest, ValidUtf8Rules) {
  struct Case {
    const char* bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"caf\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"caf\xE9", false},           // Windows-1252 e-acute
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate D800
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // cut short
      {"\x80", false},              // lone continuation
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(CodePageTest, InvalidUtf8DecodesAsWindows1252) {
  // An old notebook's "Café – 5€" in Windows-1252.
  const std::string legacy = "Caf\xE9 \x96 5\x80";
  // E9 followed by a space is not a UTF-8 sequence, so the whole string falls back to
  // Windows-1252, where 0x96 is the en dash and 0x80 the euro sign.
  EXPECT_EQ(CodePageToUtf16(legacy), u"Café – 5€");
  EXPECT_EQ(CodePageToUtf8(legacy), "Café – 5€");
  // Valid UTF-8 stays UTF-8.
  EXPECT_EQ(CodePageToUtf16("Caf\xC3\xA9"), u"Café");
  // Under Windows-1252 the same UTF-8 bytes are two characters.
  EXPECT_EQ(CodePageToUtf16("Caf\xC3\xA9", CodePage::kWindows1252), u"CafÃ©");
}

TEST(CodePageTest, EveryWindows1252ByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::u16string text = CodePageToUtf16(all, CodePage::kWindows1252);
  // Fatal on failure, because the lines below index into text.
  ASSERT_EQ(text.size(), 256u);
  EXPECT_EQ(text[0x80], u'€');
  EXPECT_EQ(text[0x9F], u'Ÿ');
  EXPECT_EQ(text[0x81], u'\x81');
  EXPECT_EQ(Utf16ToCodePage(text, CodePage::kWindows1252), all);
  EXPECT_TRUE(CanEncode(text, CodePage::kWindows1252));
  // Through UTF-8 as well: the UTF-8 code page decodes it the same way.
  EXPECT_EQ(Utf8ToCodePage(CodePageToUtf8(all, CodePage::kUtf8), CodePage::kWindows1252), all);
}

TEST(CodePageTest, QuestionMarkOnlyUnderWindows1252) {
  const std::u16string text = u"Ωmega \U0001F600 ok";
  // The emoji is two UTF-16 units but one character, hence a single '?'.
  EXPECT_EQ(Utf16ToCodePage(text, CodePage::kWindows1252), "?mega ? ok");
  EXPECT_FALSE(CanEncode(text, CodePage::kWindows1252));
  EXPECT_EQ(Utf16ToCodePage(text, CodePage::kUtf8), "\xCE\xA9mega \xF0\x9F\x98\x80 ok");
  EXPECT_TRUE(CanEncode(text, CodePage::kUtf8));
  EXPECT_EQ(CodePageToUtf16(Utf16ToCodePage(text, CodePage::kUtf8), CodePage::kUtf8), text);
  {
    ScopedCodePage use(CodePage::kWindows1252);
    EXPECT_EQ(Utf16ToCodePage(u"€Ω"), "\x80?");
    EXPECT_EQ(Utf8ToCodePage("\xE2\x82\xAC\xCE\xA9"), "\x80?");
  }
}

TEST(CodePageTest, UnpairedSurrogateCannotBeEncoded) {
  // D800 is followed by a letter and DC00 has no high half before it, so neither forms a pair.
  const std::u16string broken = {u'a', char16_t{0xD800}, u'b', char16_t{0xDC00}};
  EXPECT_FALSE(CanEncode(broken, CodePage::kUtf8));
  // The expected literal is split because "\xBDb" would be read as one longer hex escape.
  EXPECT_EQ(Utf16ToUtf8(broken),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToCodePage(broken, CodePage::kWindows1252), "a?b?");
}

TEST(CodePageTest, TruncateNeverCutsACharacter) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀: 1+2+3+4 bytes
  // Indexed by the limit; characters end at 1, 3, 6 and 10 bytes. At limit 5 the cut falls inside
  // the euro sign and moves back from 5 to 3.
  const std::size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
  for (std::size_t limit = 0; limit < std::size(expected); ++limit) {
    std::string cut = TruncateToBytes(text, limit, CodePage::kUtf8);
    EXPECT_EQ(cut.size(), expected[limit]) << limit;
    EXPECT_TRUE(IsValidUtf8(cut)) << limit;
  }
  // Windows-1252 text (and legacy bytes under UTF-8) is one byte per character.
  EXPECT_EQ(TruncateToBytes("Caf\xE9\xE9", 4, CodePage::kUtf8), "Caf\xE9");
  // The cut separates C3 from A9, which is correct here since they are two characters in
  // Windows-1252.
  EXPECT_EQ(TruncateToBytes("a\xC3\xA9", 2, CodePage::kWindows1252), "a\xC3");
}

}  // namespace
}  // namespace bp
