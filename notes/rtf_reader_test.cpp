/*
 * Tests ReadRtf from the outside, by the plain text of the document or by the run, paragraph and
 * styles that hold a given piece of text. The input is either a file from the testdata directory
 * or RTF written in the test itself. Fixture and Read supply the bytes and the document, and Find
 * picks out the part to look at. One test damages a real file in a repeatable way and checks only
 * that the result is consistent.
 */
#include "notes/rtf_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"

namespace bp {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The path is derived from __FILE__, so the source tree has to be in place when the tests run. A
// failed read is recorded but does not stop the caller.
Bytes Fixture(const std::string& name) {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "testdata" / name;
  Bytes data;
  EXPECT_TRUE(ReadWholeFile(path.string(), data)) << path;
  return data;
}

// Falls back to an empty document, so that a refused input fails the test without dereferencing an
// empty optional.
TDocument Read(std::string_view rtf) {
  auto doc = ReadRtf(B(rtf));
  EXPECT_TRUE(doc);
  return doc ? *doc : TDocument{};
}

// The pointers lead into the document that was searched, which has to outlive them. Find sets all
// four, whether or not it has a match.
struct Found {
  const TParagraph* para = nullptr;
  const TRun* run = nullptr;
  const TTextStyle* style = nullptr;
  const TParaStyle* para_style = nullptr;
};

// The first run whose text contains `text`.
Found Find(const TDocument& doc, std::string_view text) {
  // Text is looked for within single runs, so a string that crosses a change of format is not
  // found.
  for (const TParagraph& p : doc.paragraphs) {
    for (const TRun& r : p.runs) {
      if (r.text.find(text) != std::string::npos) {
        // at() throws on a style index outside the list, so a bad index shows up as a failure and
        // not as a stray read.
        return {&p, &r, &doc.text_styles.at(r.style), &doc.para_styles.at(p.style)};
      }
    }
  }
  ADD_FAILURE() << "no run holds \"" << text << "\"";
  // Static empty objects keep the pointers valid after a miss; the caller's checks can then go on
  // without a crash.
  static const TParagraph kNoPara;
  static const TRun kNoRun;
  static const TTextStyle kNoStyle;
  static const TParaStyle kNoParaStyle;
  return {&kNoPara, &kNoRun, &kNoStyle, &kNoParaStyle};
}

// Both word processors wrote the same formatted page; both must come through.
TEST(RtfReader, FormattingFromRealWordProcessorsSurvives) {
  for (const char* file : {"lo_formatting.rtf", "abiword_formatting.rtf"}) {
    SCOPED_TRACE(file);
    auto doc = ReadRtf(Fixture(file));
    ASSERT_TRUE(doc);
    const std::string text = doc->PlainText();
    EXPECT_NE(text.find("Plain start bold word and italic and under and struck."),
              std::string::npos);
    EXPECT_NE(text.find("Highlighted text with ü, €, 日本 and Ω."), std::string::npos) << text;

    EXPECT_EQ(Find(*doc, "Plain start").style->font_style, 0u);
    // The flags are compared as a whole, so this also proves that no style other than bold is set.
    EXPECT_EQ(Find(*doc, "bold word").style->font_style, kFsBold);
    EXPECT_EQ(Find(*doc, "italic").style->font_style, kFsItalic);
    EXPECT_EQ(Find(*doc, "under").style->font_style, kFsUnderline);
    EXPECT_EQ(Find(*doc, "struck").style->font_style, kFsStrikeOut);
    // Only one bit is tested here, as the run may carry other options. The bold text stands in
    // mid-paragraph, so its run has to continue the one before.
    EXPECT_EQ(Find(*doc, "bold word").run->options & kRunContinuesPara, kRunContinuesPara);

    EXPECT_EQ(Find(*doc, "Centered line").para_style->alignment, rvaCenter);
    const Found red = Find(*doc, "Red right");
    EXPECT_EQ(red.para_style->alignment, rvaRight);
    EXPECT_EQ(red.style->color, RGBColor(255, 0, 0));
    EXPECT_EQ(Find(*doc, "Highlighted").style->back_color, RGBColor(255, 255, 0));

    const Found link = Find(*doc, "example site");
    EXPECT_EQ(link.run->tag, "http://example.com/a%20b");
    EXPECT_TRUE(link.style->jump);
    // The text after the link must have no tag: the link belongs to the group of the field's
    // result and ends with it.
    EXPECT_EQ(Find(*doc, " end.").run->tag, "");

    const Found indented = Find(*doc, "Indented");
    // At 96 dots per inch a pixel is 15 twips, so an indent of 1440 twips, one inch, gives 96.
    EXPECT_EQ(indented.para_style->left_indent, 1440 / 15);
    const Found second = Find(*doc, "second line");
    // Comparing addresses proves that both lines are in the same paragraph and that the break did
    // not start a new one.
    EXPECT_EQ(second.para, indented.para);
    EXPECT_EQ(second.run->options & kRunLineBreak, kRunLineBreak);

    const Found courier = Find(*doc, "Courier 14");
    EXPECT_EQ(courier.style->font_name, "Courier New");
    EXPECT_EQ(courier.style->size, 14);
  }
}

TEST(RtfReader, TableRowsBecomeTabSeparatedParagraphs) {
  auto doc = ReadRtf(Fixture("lo_table.rtf"));
  ASSERT_TRUE(doc);
  // No tab follows B1 or B2: the end of a cell is only noted, and the tab comes with the next
  // text.
  EXPECT_EQ(doc->PlainText(), "Before table\nA1\tB1\nA2\tB2\nAfter table");
  EXPECT_EQ(Find(*doc, "B1").style->font_style, kFsBold);
}

TEST(RtfReader, HandWrittenConstructs) {
  struct Case {
    const char* name;
    const char* rtf;
    const char* text;
  } cases[] = {
      {"unicode with one fallback", R"({\rtf1 a\u8364?b})", "a€b"},
      {"uc2 skips two fallback bytes", R"({\rtf1\uc2 a\u8364\'80xb})", "a€b"},
      {"uc0 skips nothing", R"({\rtf1\uc0 a\u8364 b})", "a€b"},
      {"negative unicode and surrogate pair", R"({\rtf1 \u-10179?\u-8704?})", "😀"},
      {"code page of the document", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8})", "При"},
      {"code page of the font",
       R"({\rtf1{\fonttbl{\f0 Arial;}{\f1\fcharset238 Arial CE;}}\f1 \'b9\f0 \'b9})", "ą¹"},
      {"escaped braces and backslash", R"({\rtf1 \{x\}\\})", "{x}\\"},
      {"unknown starred destination skipped", R"({\rtf1 a{\*\unknown {b}c}d})", "ad"},
      {"info and stylesheet skipped", R"({\rtf1{\info{\title T}}{\stylesheet{\s0 Normal;}}x})",
       "x"},
      {"binary data skipped", "{\\rtf1 a{\\*\\blob\\bin3 }}}}b}", "ab"},
      {"tabs and special characters", R"({\rtf1 a\tab b\emdash\~c})", "a\tb—\u00a0c"},
      {"paragraphs", R"({\rtf1 one\par two\par\par four})", "one\ntwo\n\nfour"},
      {"line break at the start of a paragraph", R"({\rtf1 a\par\line b})", "a\n\nb"},
      {"old Macintosh code page", R"({\rtf1\mac \'8a})", "ä"},
      {"hidden text dropped", R"({\rtf1 a{\v hidden}b})", "ab"},
      {"unbalanced open groups", R"({\rtf1 a{{{b)", "ab"},
      {"extra closing brace ends the document", R"({\rtf1 a}b})", "a"},
      {"truncated escape", R"({\rtf1 a\'4)", "a"},
      {"truncated control word", R"({\rtf1 a\u)", "a"},
      {"huge numbers clamp", R"({\rtf1\fs99999999999999 a\u99999999999?b})", "ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.rtf).PlainText(), c.text) << c.name;
  }
}

// What a control word does after \* or away from the start of its group
// depends on its kind, not only on whether it is known.
TEST(RtfReader, StarAndGroupStartDecideWhatIsSkipped) {
  struct Case {
    const char* name;
    const char* rtf;
    const char* text;
  } cases[] = {
      {"known word after star skips its group", R"({\rtf1 a{\*\b b}c})", "ac"},
      {"skipped destination only where it opens a group", R"({\rtf1 a\info b{\info c}d})", "abd"},
      {"field result marked with star still shows",
       R"({\rtf1 {\field{\*\fldinst x}{\*\fldrslt y}}})", "y"},
      {"fallback count of the group after unicode", R"({\rtf1 {\uc3 \u8364 abcd}\u8364 ef})",
       "€d€f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.rtf).PlainText(), c.text) << c.name;
  }
}

TEST(RtfReader, HyperlinkTargetIsTheTagWithBlanksEscaped) {
  // The doubled backslash is RTF's escape for one, so the instruction reads \l "c d", and that
  // part follows the address after a "#".
  const TDocument doc = Read(
      R"({\rtf1 go {\field{\*\fldinst{HYPERLINK "http://x.y/a b" \\l "c d"}}{\fldrslt here}} now})");
  EXPECT_EQ(doc.PlainText(), "go here now");
  EXPECT_EQ(Find(doc, "here").run->tag, "http://x.y/a%20b#c%20d");
  EXPECT_TRUE(Find(doc, "here").style->jump);
  EXPECT_FALSE(Find(doc, "now").style->jump);
}

TEST(RtfReader, DeepNestingAndDamageNeverCrash) {
  std::string deep = "{\\rtf1 ";
  // Far beyond kMaxDepth: the groups past the limit are skipped in a loop, without recursion or
  // further states.
  deep += std::string(100000, '{') + "x" + std::string(100000, '}');
  EXPECT_TRUE(ReadRtf(B(deep)));

  // Cut and corrupt a real table at many places.
  const Bytes table = Fixture("lo_table.rtf");
  // A fixed seed makes the damage the same on each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  // Starting at 7 keeps damaged.size() - 6 at 1 or more, so the remainder below never divides by
  // zero.
  for (std::size_t cut = 7; cut < table.size(); cut += 13) {
    Bytes damaged(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(cut));
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1103515245u + 12345u;
      // Offsets start at 6, which leaves the five signature bytes intact; ReadRtf must therefore
      // return a document.
      damaged[6 + (seed >> 8) % (damaged.size() - 6)] = static_cast<std::uint8_t>(seed >> 24);
    }
    auto doc = ReadRtf(damaged);
    ASSERT_TRUE(doc);
    for (const TParagraph& p : doc->paragraphs) {
      // The cast turns a negative index into a huge one, so a single comparison covers both ends
      // of the range.
      ASSERT_LT(static_cast<std::size_t>(p.style), doc->para_styles.size());
      for (const TRun& r : p.runs)
        ASSERT_LT(static_cast<std::size_t>(r.style), doc->text_styles.size());
    }
  }
}

TEST(RtfReader, NotRtfWithoutTheSignature) {
  // The first input is long enough but differs in its fifth byte; the second matches as far as it
  // goes but is one byte short.
  EXPECT_FALSE(ReadRtf(B("{\\rtx1 a}")));
  EXPECT_FALSE(ReadRtf(B("{\\rt")));
}

}  // namespace
}  // namespace bp
