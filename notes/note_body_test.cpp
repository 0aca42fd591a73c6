/*
 * Checks the stored note format from both sides: exact bytes of the style tables and text records,
 * documents that must come back equal after writing and reading, older variants the reader takes,
 * and broken bodies it must refuse. Most tests run a table of named cases through one loop, so a
 * failure shows the case's name. The small helpers build documents on the default style sheet, and
 * style indexes in the tests refer to it unless a test stores its own table. Expected bytes are
 * spelled out by hand, so a change in the format shows up here even if writer and reader change
 * together.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "notes/note_body_format.h"
#include "notes/note_body_reader.h"
#include "notes/note_body_writer.h"
#include "notes/style_properties.h"
#include "platform/byte_order.h"
#include "platform/errors.h"

namespace bp {
namespace {

using namespace std::string_literals;

using Bytes = std::vector<std::uint8_t>;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The bytes after the three style table records of a written body.
std::string TextRecords(const Bytes& body) {
  std::string s = S(body);
  // The s suffix keeps the zero bytes in the literal. The block is 2 bytes long, 0E 00, and as no
  // line end follows it, the text records start at the very next byte.
  const std::string list = "-9 2 0 0 2 0 4\r\nRVS\r\n\x02\0\0\0\x0E\0"s;
  const std::size_t at = s.find(list);
  EXPECT_NE(at, std::string::npos);
  return s.substr(at + list.size());
}

TDocument Doc(std::vector<TParagraph> paragraphs) {
  TDocument d = NewDocument();
  d.paragraphs = std::move(paragraphs);
  return d;
}

// Options given as plain numbers in the cases are the stored bits: 1 continues the paragraph, 2 is
// a page break, 4 a line break and 8 marks Unicode.
TRun R(std::string text, std::int32_t style = 0, std::uint32_t options = 0, std::string tag = "") {
  return TRun{std::move(text), style, options, std::move(tag)};
}

TEST(StyleTableStream, OneTextStyleIsTheDocumented43Bytes) {
  TTextStyle s;
  s.style_name = "Default 1";
  s.font_name = "Verdana";
  // A name is a length byte and its characters; a string value has 06 and a length before it. The
  // last two zeros end the entry and then the table. That makes 2 + 10 + 11 + 9 + 9 + 2 = 43
  // bytes. Literals are split where the next letter, such as the D of Default, would be read as
  // part of the hex escape.
  const std::string expected = "\x0E\x01"s + "\x09StyleName" + "\x06\x09" + "Default 1" + "\x08" +
                               "FontName" + "\x06\x07" + "Verdana" + "\0\0"s;
  ASSERT_EQ(expected.size(), 43u);
  EXPECT_EQ(S(WriteTextStyleTable(std::vector{s}, CodePage::kUtf8)), expected);
}

TEST(StyleTableStream, ColoursAreIdentifiersOrSmallestIntegers) {
  struct Case {
    TColor color;
    // 07 starts an identifier, and 02, 03 and 04 start integers of one, two and four bytes, lowest
    // byte first. A colour with a name is written by name even if its number is small: red is
    // 0xFF, yet gives clRed.
    std::string bytes;  // the Color property as written
  } cases[] = {
      {kClBtnShadow,
       "\x05"
       "Color\x07\x0B"
       "clBtnShadow"s},
      {RGBColor(0x4F, 0x7A, 0xB0),
       "\x05"
       "Color\x04\x4F\x7A\xB0\x00"s},
      {RGBColor(0xFF, 0, 0),
       "\x05"
       "Color\x07\x05"
       "clRed"s},
      {0x50,
       "\x05"
       "Color\x02\x50"s},
      {0x1234,
       "\x05"
       "Color\x03\x34\x12"s},
  };
  for (const Case& c : cases) {
    TTextStyle s;
    s.color = c.color;
    const std::string stream = S(WriteTextStyleTable(std::vector{s}, CodePage::kUtf8));
    // The colour is the only property expected, so this also fails if a property left at its
    // default gets written.
    EXPECT_EQ(stream, "\x0E\x01"s + c.bytes + "\0\0"s) << std::hex << c.color;
    auto back = ReadTextStyleTable(B(stream), CodePage::kUtf8);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at(0).color, c.color);
  }
}

TEST(StyleTableStream, ParagraphOptionsAreAlwaysWrittenAndDottedNamesUsed) {
  TParaStyle p;
  p.border_width = 2;
  p.border_visible.top = 0;
  // 0x19 is 25, the length of the dotted name, and 08 is the value false. Options follows as 0B
  // and a 00 that ends the empty set, though nothing was set; the last two zeros end the entry and
  // the table.
  const std::string expected = "\x0E\x01"s + "\x0C" + "Border.Width" + "\x02\x02" + "\x19" +
                               "Border.VisibleBorders.Top" + "\x08" + "\x07" + "Options" +
                               "\x0B\x00\x00\x00"s;
  EXPECT_EQ(S(WriteParaStyleTable(std::vector{p}, CodePage::kUtf8)), expected);
}

TEST(StyleTableStream, EveryPropertySurvivesWriteAndRead) {
  // Properties get values unlike the defaults where possible, so that one lost on the way shows up
  // as a difference. Some are chosen for their width: 300 does not fit in one byte, and -40000
  // does not fit in 16 bits.
  TTextStyle t;
  t.base_style_no = 3;
  t.style_name = "Überschrift";
  t.standard = false;
  t.charset = 204;
  t.font_name = "Courier New";
  t.size = 300;
  t.font_style = kFsBold | kFsStrikeOut;
  t.vshift = -40000;
  t.color = RGBColor(1, 2, 3);
  t.back_color = kClWindow;
  t.hover_back_color = kClWhite;
  t.hover_color = kClBlack;
  t.style_ex = kFsExAllCaps;
  t.jump = true;
  t.jump_cursor = -21;
  t.char_scale = 150;
  t.char_spacing = 2;
  t.next_style_no = 1;
  t.bidi_mode = rvbdRightToLeft;
  t.unicode = true;
  t.protection = kProtSticking | kProtModifyProtect;
  t.options = kTeoRTFCode;

  TParaStyle p;
  p.base_style_no = 0;
  p.style_name = "P";
  p.standard = false;
  p.first_indent = -10;
  p.left_indent = 20;
  p.right_indent = 30;
  p.space_before = 1000;
  p.space_after = 5;
  p.alignment = rvaJustify;
  p.border_width = 3;
  p.border_internal_width = 4;
  p.border_color = kClBtnShadow;
  p.border_style = rvbThickOutside;
  p.border_visible = {0, 1, 0, 1};
  p.border_offsets = {1, 2, 3, 4};
  p.background_color = RGBColor(9, 9, 9);
  p.background_offsets = {5, 6, 7, 8};
  p.next_para_no = 0;
  p.line_spacing = 150;
  p.line_spacing_type = rvlsSpaceBetween;
  p.options = kPaoNoWrap | kPaoDoNotWantReturns;
  p.bidi_mode = rvbdLeftToRight;

  for (CodePage cp : {CodePage::kUtf8, CodePage::kWindows1252}) {
    // The default style after the full one checks that no property carries over from one entry to
    // the next.
    auto texts = ReadTextStyleTable(WriteTextStyleTable(std::vector{t, TTextStyle{}}, cp), cp);
    auto paras = ReadParaStyleTable(WriteParaStyleTable(std::vector{p, TParaStyle{}}, cp), cp);
    ASSERT_TRUE(texts && paras);
    EXPECT_EQ(*texts, (std::vector{t, TTextStyle{}}));
    EXPECT_EQ(*paras, (std::vector{p, TParaStyle{}}));
  }
}

TEST(StyleTableStream, ReaderTakesSingleSymbolsAndSkipsUnknownProperties) {
  // The unknown property has type 0A, a 32-bit length of 2 and the bytes xy. Size comes after it
  // and must read as 12 (03, then 0C 00), which works only if the reader skipped exactly those
  // bytes.
  const std::string stream = "\x0E\x01"s + "\x0DSingleSymbols\x09"s +
                             "\x07Unknown\x0A\x02\0\0\0xy"s +
                             "\x0AProtection\x0B\x0C"
                             "rvprsticking\x0C"
                             "rvprSticking\x00"s +
                             "\x04Size\x03\x0C\x00"s + "\0\0"s;
  auto table = ReadTextStyleTable(B(stream), CodePage::kUtf8);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->size(), 1u);
  EXPECT_EQ(table->at(0).protection, kProtStyleProtect | kProtDoNotAutoSwitch | kProtSticking);
  EXPECT_EQ(table->at(0).size, 12);
}

TEST(NoteBodyWriter, EmptyDocumentIsOneEmptyTextRecord) {
  const Bytes body = WriteNoteBody(NewDocument(), CodePage::kUtf8);
  const std::string s = S(body);
  // A search backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(s.rfind("-8 1 2\r\n-9 2 0 0 2 0 1\r\nRVS\r\n", 0), 0u);
  // No line end follows a binary block: the next header comes right after it.
  EXPECT_NE(s.find("\0\0-9 2 0 0 2 0 2\r\nRVS\r\n"s), std::string::npos);
  // Even without paragraphs the writer puts out one run, in text style 0 and paragraph style 0,
  // whose line is empty.
  EXPECT_EQ(TextRecords(body), "0 1 0 0 0 0\r\n\r\n");
}

TEST(NoteBodyWriter, GroupsRunsIntoRecords) {
  struct Case {
    const char* name;
    TDocument doc;
    // In "2 1 -1 1 0 0" the fields are text style 2, one run, no paragraph style of its own, the
    // bit for continuing, text mode and no tag. Paragraphs share a record only while style and
    // options stay the same, as three plain ones do with count 3. A blank in a tag has to be
    // written as %20, because blanks separate the header fields.
    std::string records;
  } cases[] = {
      {"one word", Doc({{0, {R("Hello")}}}), "0 1 0 0 0 0\r\nHello\r\n"},
      {"three paragraphs in one style", Doc({{0, {R("one")}}, {0, {R("two")}}, {0, {R("three")}}}),
       "0 3 0 0 0 0\r\none\r\ntwo\r\nthree\r\n"},
      {"a bold word inside a paragraph",
       Doc({{0, {R("Hello "), R("bold", 2, kRunContinuesPara), R(" world", 0, 1)}}}),
       "0 1 0 0 0 0\r\nHello \r\n2 1 -1 1 0 0\r\nbold\r\n0 1 -1 1 0 0\r\n world\r\n"},
      {"paragraph style change splits the group", Doc({{0, {R("a")}}, {1, {R("b")}}, {1, {R("")}}}),
       "0 1 0 0 0 0\r\na\r\n0 2 1 0 0 0\r\nb\r\n\r\n"},
      {"line break and page break",
       Doc({{0, {R("a"), R("b", 0, kRunLineBreak)}}, {0, {R("c", 0, kRunPageBreak)}}}),
       "0 1 0 0 0 0\r\na\r\n0 1 0 4 0 0\r\nb\r\n0 1 0 2 0 0\r\nc\r\n"},
      {"a line end inside a run becomes a line break", Doc({{0, {R("x\r\ny")}}}),
       "0 1 0 0 0 0\r\nx\r\n0 1 0 4 0 0\r\ny\r\n"},
      {"hyperlink target is the tag, blanks as %20",
       Doc({{0, {R("see"), R("here", 0, 1, "http://a.b/x y")}}}),
       "0 1 0 0 0 0\r\nsee\r\n0 1 -1 1 0 http://a.b/x%20y\r\nhere\r\n"},
      {"a paragraph without runs is an empty line", Doc({{0, {}}}), "0 1 0 0 0 0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextRecords(WriteNoteBody(c.doc, CodePage::kUtf8)), c.records) << c.name;
  }
}

TEST(NoteBodyWriter, RejectsStyleIndexesOutsideTheTables) {
  // The default sheet has text styles 0 to 9 and paragraph styles 0 and 1, so 10 and 2 are the
  // first indexes outside it.
  EXPECT_THROW(WriteNoteBody(Doc({{0, {R("x", 10)}}})), EInvalidOperation);
  EXPECT_THROW(WriteNoteBody(Doc({{2, {R("x")}}})), EInvalidOperation);
}

TEST(NoteBody, TextSurvivesWriteAndReadInEitherCodePage) {
  // The accents and the euro sign exist in Windows-1252; the Japanese, the Greek and the emoji do
  // not, and have to be stored as UTF-16 there. UTF-8 can hold them all.
  const std::string texts[] = {"plain", "naïve café €5", "日本語 and Ελληνικά", "emoji 😀",
                               "tab\there"};
  for (CodePage cp : {CodePage::kUtf8, CodePage::kWindows1252}) {
    TDocument doc = NewDocument();
    for (const std::string& t : texts) {
      // Two runs with different styles in one paragraph, so each text is tried both at the start
      // of a paragraph and as a continuation with a tag.
      doc.paragraphs.push_back({1, {R(t, 3), R(t, 7, kRunContinuesPara, "tag")}});
    }
    const Bytes body = WriteNoteBody(doc, cp);
    auto back = ReadNoteBody(body, cp);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->paragraphs.size(), doc.paragraphs.size());
    for (std::size_t i = 0; i < doc.paragraphs.size(); ++i) {
      const auto& want = doc.paragraphs[i];
      const auto& got = back->paragraphs[i];
      EXPECT_EQ(got.style, 1);
      ASSERT_EQ(got.runs.size(), 2u);
      for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(got.runs[r].text, want.runs[r].text);
        EXPECT_EQ(got.runs[r].tag, want.runs[r].tag);
        // A run moved into a Unicode copy of its style keeps the look.
        TTextStyle style = back->text_styles.at(got.runs[r].style);
        const bool wide = style.unicode;
        style.unicode = false;
        EXPECT_EQ(style, doc.text_styles[want.runs[r].style]);
        // A Unicode style is expected only when the code page cannot hold the text, never for
        // UTF-8.
        EXPECT_EQ(wide, cp == CodePage::kWindows1252 && !CanEncodeUtf8(want.runs[r].text, cp));
      }
    }
  }
  // In Windows-1252 the accents are single bytes.
  TDocument doc = Doc({{0, {R("café")}}});
  EXPECT_EQ(TextRecords(WriteNoteBody(doc, CodePage::kWindows1252)), "0 1 0 0 0 0\r\ncaf\xE9\r\n");
}

TEST(NoteBody, WholeDocumentRoundTrips) {
  TDocument doc = NewDocument();
  TTextStyle wide = doc.text_styles[0];
  wide.unicode = true;
  // Becomes text style 10, the first after the defaults. The run that uses it needs the Unicode
  // bit, since the reader sets that bit from the style and the documents are compared as a whole.
  doc.text_styles.push_back(wide);
  doc.paragraphs = {
      {0, {R("first"), R("bold", 2, kRunContinuesPara), R("line", 0, kRunLineBreak)}},
      {1, {R("centred wide ü", 10, kRunUnicode)}},
      {0, {R("", 0, kRunPageBreak)}},
      {0, {R("link", 0, 0, "http://x.y/?a=1")}},
  };
  auto back = ReadNoteBody(WriteNoteBody(doc, CodePage::kUtf8), CodePage::kUtf8);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, doc);
}

TEST(NoteBodyReader, AcceptsTheVariantsOlderWritersUse) {
  struct Case {
    const char* name;
    std::string body;
    // Without a version record a header has five fields, so "0 2 1 0 0" is style 0, two runs,
    // paragraph style 1. The quoted names lead to text style 2 and paragraph style 1. In the last
    // case there is nothing to continue, so a new paragraph of style 0 starts and the bit for
    // continuing is dropped.
    std::vector<TParagraph> paragraphs;
  } cases[] = {
      {"no version record: no options field",
       "0 2 1 0 0\r\na\r\nb\r\n",
       {{1, {R("a")}}, {1, {R("b")}}}},
      {"style names in quotes",
       "-8 1 2\r\n\"Default 3\" 1 \"Centered\" 0 0 0\r\nx\r\n",
       {{1, {R("x", 2)}}}},
      {"bare LF and NUL line ends", "-8 1 2\n0 2 0 0 0 0\nx\0y"s, {{0, {R("x")}}, {0, {R("y")}}}},
      {"UTF-16 run in a style not marked Unicode",
       "-8 1 2\r\n0 1 0 8 0 0\r\nH\0\xE9\0\x29\x20"s,
       {{0, {R("Hé")}}}},
      {"trailing zero padding", "0 1 0 0 0\r\nx\r\n\0\0\0"s, {{0, {R("x")}}}},
      {"first run continuing nothing", "-8 1 2\r\n0 1 -1 1 0 0\r\nx\r\n", {{0, {R("x")}}}},
  };
  for (const Case& c : cases) {
    std::string why;
    auto doc = ReadNoteBody(B(c.body), CodePage::kUtf8, &why);
    ASSERT_TRUE(doc) << c.name << ": " << why;
    EXPECT_EQ(doc->paragraphs, c.paragraphs) << c.name;
    // None of these bodies stores a style table, so the defaults must come back unchanged.
    EXPECT_EQ(doc->text_styles, DefaultTextStyles()) << c.name;
  }
}

TEST(NoteBodyReader, BrokenBodiesAreNotRead) {
  // Announces a block of 4 bytes, which each user of this string has to supply; the case that is
  // cut short adds only 2.
  const std::string table_header = "-9 2 0 0 2 0 1\r\nRVS\r\n\x04\0\0\0"s;
  const std::string one_style = table_header + "\x0E\x01\0\0"s;  // one empty entry
  const struct Case {
    const char* name;
    // Text style 3 is valid when its record is read, but the table stored after it leaves just
    // style 0, so only the check at the end of the read can refuse that body. For the count of
    // 99999, 3 bytes are left after the header, and the reader allows at most one item more than
    // that.
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"only zero bytes", std::string(8, '\0')},
      {"plain text", "Dear diary,\r\ntoday"},
      {"header that is not numbers", "-8 1 2\r\n0 1 x 0 0 0\r\nx\r\n"},
      {"header with too few fields", "-8 1 2\r\n0 1 0 0 0\r\nx\r\n"},
      {"header with a double blank", "-8 1 2\r\n0 1  0 0 0 0\r\nx\r\n"},
      {"read mode not 0 or 2", "-8 1 2\r\n0 1 0 0 1 0\r\nx\r\n"},
      {"text style outside the table", "-8 1 2\r\n10 1 0 0 0 0\r\nx\r\n"},
      {"paragraph style outside the table", "-8 1 2\r\n0 1 2 0 0 0\r\nx\r\n"},
      {"style outside the stored table", "-8 1 2\r\n" + one_style + "1 1 0 0 0 0\r\nx\r\n"},
      {"text before a smaller stored table", "-8 1 2\r\n3 1 0 0 0 0\r\nx\r\n" + one_style},
      {"unknown style name", "-8 1 2\r\n\"Nope\" 1 0 0 0 0\r\nx\r\n"},
      {"style table not starting with 0E",
       "-8 1 2\r\n-9 2 0 0 2 0 1\r\nRVS\r\n\x02\0\0\0\x01\x00"s},
      {"style table cut short", "-8 1 2\r\n" + table_header + "\x0E\x01"s},
      {"style table block longer than the body",
       "-8 1 2\r\n-9 2 0 0 2 0 1\r\nRVS\r\n\xFF\0\0\0\x0E\x00"s},
      {"unknown value type in a table",
       "-8 1 2\r\n-9 2 0 0 2 0 1\r\nRVS\r\n\x07\0\0\0\x0E\x01\x01"
       "a\x30\0\0"s},
      {"record kind outside the subset", "-8 1 2\r\n-3 1 0 0 2 0\r\nTBitmap\r\n"},
      {"data count far beyond the body", "-8 1 2\r\n0 99999 0 0 0 0\r\nx\r\n"},
      {"bad version record", "-8 1\r\n0 1 0 0 0\r\nx\r\n"},
  };
  for (const Case& c : cases) {
    // Only the refusal is checked, not the reason, so a case may fail at an earlier check than its
    // name suggests.
    EXPECT_FALSE(ReadNoteBody(B(c.body), CodePage::kUtf8)) << c.name;
  }
}

// A note with a list, a line, a table with a merged and a nested cell, and a
// picture between words.
TDocument RichDocument() {
  TDocument doc = NewDocument();
  TParagraph item1(0, {R("one")});
  item1.list = {TListStyle::kDisc, 1, 1};
  TParagraph item2(0, {R("two")});
  item2.list = {TListStyle::kUpperRoman, 2, 2};
  TParagraph ruled(1, {R("ruled")});
  ruled.horizontal_line = true;
  TParagraph inner;
  // The numbers are rows, columns and border, then for each cell its row, column, row span and
  // column span.
  inner.table.push_back({1, 1, 0, {{0, 0, 1, 1, {TParagraph(0, {R("deep")})}}}});
  TParagraph outer;
  // The first cell covers both rows of column 0, so row 1 has only its cell in column 1. Cells
  // must be listed by row, then column, as the reader insists on that order.
  outer.table.push_back({2,
                         2,
                         1,
                         {{0, 0, 2, 1, {TParagraph(0, {R("tall")}), TParagraph(1, {R("x")})}},
                          {0, 1, 1, 1, {inner}},
                          {1, 1, 1, 1, {TParagraph(0, {R("b", 2)})}}}});
  TRun picture("", 0, kRunContinuesPara, "http://x.y/pic");
  // The ten bytes include line ends and a zero, which would cut the data short if it were read as
  // a line instead of by its length.
  picture.picture = {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0x20}, 16, 8};
  doc.paragraphs = {item1, item2, ruled, outer,
                    TParagraph(0, {R("before "), picture, R(" after", 0, kRunContinuesPara)})};
  return doc;
}

// The body with every record of our own kinds removed, found the way any
// reader finds records: by the header's data count and read mode. (Bodies
// without UTF-16 runs.)
std::string WithoutOwnRecords(const std::string& body) {
  std::string out;
  std::size_t at = 0;
  const auto line_end = [&](std::size_t from) { return body.find("\r\n", from) + 2; };
  while (at < body.size()) {
    const std::size_t header_end = line_end(at);
    std::vector<int> fields;
    // Reading stops at the first field that is not a number, such as a link in the tag. The fields
    // used below, up to the read mode at index 4, come before the tag.
    std::istringstream header(body.substr(at, header_end - at));
    for (int v; header >> v;) fields.push_back(v);
    std::size_t next = header_end;
    // The version record has only three fields, so it has no data count or read mode to look at.
    if (fields[0] != kRecordVersion) {
      const int count = fields[1];
      const bool binary = fields[4] == kReadModeBinary;
      for (int k = 0; k < count - (binary ? 1 : 0); ++k) next = line_end(next);
      // The block's 4 length bytes come on top of the length they give, and the next header
      // follows without a line end.
      if (binary) next += 4 + GetU32LE(reinterpret_cast<const std::uint8_t*>(&body[next]));
    }
    if (fields[0] > kOwnRecordFirst || fields[0] < kOwnRecordLast) {
      out += body.substr(at, next - at);
    }
    at = next;
  }
  return out;
}

TEST(NoteBodyOwnRecords, EveryKindSurvivesReadAndWriteByteForByte) {
  const TDocument doc = RichDocument();
  const Bytes body = WriteNoteBody(doc, CodePage::kUtf8);
  std::string why;
  auto back = ReadNoteBody(body, CodePage::kUtf8, &why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(*back, doc);
  // Equal documents could still be written differently; this checks that writing what was read
  // gives the same bytes again.
  EXPECT_EQ(WriteNoteBody(*back, CodePage::kUtf8), body);
  // Cells of one row are separated by a tab and rows by a line end. The picture adds no text,
  // which leaves two blanks between before and after.
  EXPECT_EQ(back->PlainText(), "one\ntwo\nruled\ntall\nx\tdeep\nb\nbefore  after");
  // Nothing of ours hides inside a text record: every record of ours is
  // announced by its own kind.
  const std::string text = TextRecords(body);
  EXPECT_NE(text.find("-1004 1 0 0 0 0\r\n2 2 1\r\n"), std::string::npos);
  // After the header come style 0, width 16 and height 8, then the block length 0A, the ten bytes
  // of the picture.
  EXPECT_NE(text.find("-1003 2 -1 1 2 http://x.y/pic\r\n0 16 8\r\n\x0A\0\0\0"s), std::string::npos);
}

TEST(NoteBodyOwnRecords, KindsOfOursThatAReaderDoesNotKnowAreSkipped) {
  // -1050 stands for a kind a later version adds: text, binary block and all.
  const std::string body =
      "-8 1 2\r\n0 1 0 0 0 0\r\nbefore\r\n-1050 3 0 0 2 0\r\nline\r\nline\r\n\x03\0\0\0abc"
      "0 1 0 0 0 0\r\nafter\r\n"s;
  std::string why;
  auto doc = ReadNoteBody(B(body), CodePage::kUtf8, &why);
  ASSERT_TRUE(doc) << why;
  EXPECT_EQ(doc->PlainText(), "before\nafter");

  // A reader that knows none of our kinds skips each by its data count and
  // read mode, and still shows the text of table cells and around pictures.
  const std::string stripped = WithoutOwnRecords(S(WriteNoteBody(RichDocument(), CodePage::kUtf8)));
  auto fallback = ReadNoteBody(B(stripped), CodePage::kUtf8, &why);
  ASSERT_TRUE(fallback) << why;
  // With the table records gone, the cells are plain paragraphs, so the tab between x and deep
  // turns into a line end.
  EXPECT_EQ(fallback->PlainText(), "one\ntwo\nruled\ntall\nx\ndeep\nb\nbefore  after");
}

TEST(NoteBodyOwnRecords, BrokenRecordsOfOursAreNotRead) {
  const std::string v = "-8 1 2\r\n";
  // Header only: each case adds its own line of row, column, row span and column span.
  const std::string cell = "-1005 1 0 0 0 0\r\n";
  const std::string text = "0 1 0 0 0 0\r\nx\r\n";
  const struct Case {
    const char* name;
    // The tables here are small so that one number decides each case: in a table of 1 by 1, column
    // 1 is already outside. Where text, a picture or another table comes straight after the table
    // start, no cell is open to take it. The cut picture block announces 9 bytes and has 2.
    std::string body;
  } cases[] = {
      {"table never ended", v + "-1004 1 0 0 0 0\r\n1 1 1\r\n" + cell + "0 0 1 1\r\n" + text},
      {"table end without a table", v + text + "-1006 0 0 0 0 0\r\n"},
      {"cell outside a table", v + cell + "0 0 1 1\r\n" + text},
      {"cell beyond the table", v + "-1004 1 0 0 0 0\r\n1 1 1\r\n" + cell + "0 1 1 1\r\n"},
      {"span beyond the table", v + "-1004 1 0 0 0 0\r\n2 2 1\r\n" + cell + "1 0 2 1\r\n"},
      {"cells out of order",
       v + "-1004 1 0 0 0 0\r\n2 2 1\r\n" + cell + "0 1 1 1\r\n" + cell + "0 0 1 1\r\n"},
      {"text in a table before its first cell", v + "-1004 1 0 0 0 0\r\n1 1 1\r\n" + text},
      {"picture in a table before its first cell",
       v + "-1004 1 0 0 0 0\r\n1 1 1\r\n-1003 2 0 0 2 0\r\n0 1 1\r\n\x01\0\0\0a"s},
      {"table in a table before its first cell",
       v + "-1004 1 0 0 0 0\r\n1 1 1\r\n-1004 1 0 0 0 0\r\n1 1 1\r\n"},
      {"table of zero rows", v + "-1004 1 0 0 0 0\r\n0 1 1\r\n-1006 0 0 0 0 0\r\n"},
      {"huge table", v + "-1004 1 0 0 0 0\r\n100000000 100000000 1\r\n"},
      {"list item of no style", v + "-1001 1 0 0 0 0\r\n0 1 1\r\n" + text},
      {"list item line not numbers", v + "-1001 1 0 0 0 0\r\ndisc\r\n" + text},
      {"picture without data", v + "-1003 2 0 0 2 0\r\n0 1 1\r\n\0\0\0\0"s},
      {"picture block cut short", v + "-1003 2 0 0 2 0\r\n0 1 1\r\n\x09\0\0\0ab"s},
      {"picture in a style outside the table", v + "-1003 2 0 0 2 0\r\n99 1 1\r\n\x01\0\0\0a"s},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ReadNoteBody(B(c.body), CodePage::kUtf8)) << c.name;
  }
}

}  // namespace
}  // namespace bp
