// The editor binding: note documents shown in a QTextDocument and read back.
#include "app/editor_binding.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "notes/body_loader.h"
#include "notes/note_body_writer.h"

namespace bp {
namespace {

// With the defaults this builds the run that opens a paragraph: text style 0, no option bits, no
// hyperlink. Later runs of the same paragraph need kRunContinuesPara or kRunLineBreak in
// `options`, because the tests compare runs field by field.
TRun TextRun(std::string text, std::int32_t style = 0, std::uint32_t options = 0,
             std::string tag = "") {
  return TRun{std::move(text), style, options, std::move(tag)};
}

TParagraph Para(std::int32_t style, std::vector<TRun> runs) {
  return TParagraph{style, std::move(runs)};
}

// A document on the default sheet plus one text style and one paragraph style
// changed by `text` and `para`; the single paragraph uses both.
TDocument WithStyles(const std::function<void(TTextStyle&)>& text,
                     const std::function<void(TParaStyle&)>& para) {
  // The default sheet has 10 text styles and 2 paragraph styles, so the two styles appended below
  // get the indices 10 and 2 that the paragraph uses. A change in the size of the sheet breaks
  // these numbers; DefaultSheetShowsItsLooks asserts both sizes.
  TDocument d = NewDocument();
  TTextStyle t = d.text_styles[0];
  t.style_name = "Probe";
  text(t);
  d.text_styles.push_back(t);
  TParaStyle p = d.para_styles[0];
  p.style_name = "Probe";
  para(p);
  d.para_styles.push_back(p);
  // Read after `text` has run, so that a probe style with `unicode` set gets a run with the
  // matching flag. The round trip compares run options exactly.
  const std::uint32_t wide = t.unicode ? kRunUnicode : 0;
  d.paragraphs.push_back(
      Para(2, {TextRun("plain "), TextRun("probe", 10, kRunContinuesPara | wide)}));
  return d;
}

TDocument TextProbe(const std::function<void(TTextStyle&)>& text) {
  return WithStyles(text, [](TParaStyle&) {});
}
// The probe text style differs from style 0 only in its name here, so "plain " and "probe" look
// alike. They come back as two runs only if the style index carried by the format is honoured;
// matching by look alone would join them.
TDocument ParaProbe(const std::function<void(TParaStyle&)>& para) {
  return WithStyles([](TTextStyle&) {}, para);
}

// The document also supplies the starting style tables. A result equal to `doc` therefore means
// that the text and run boundaries came back and that no style was appended.
TDocument RoundTrip(const TDocument& doc) {
  QTextDocument qdoc;
  ShowDocument(doc, qdoc);
  return ReadDocument(qdoc, doc);
}

// `name` is a plain pointer that the case does not own; string literals are used for it because
// they outlive the vector. It labels failures and also selects cases in the replacement test.
struct TRoundTripCase {
  const char* name;
  TDocument doc;
};

// Most cases change one aspect of a probe style, so a failing name points at one property. The
// documents built by hand after them cover run structure, empty paragraphs, text encoding and the
// tables themselves.
std::vector<TRoundTripCase> RoundTripCases() {
  std::vector<TRoundTripCase> cases;
  const auto text = [&](const char* name, std::function<void(TTextStyle&)> f) {
    cases.push_back({name, TextProbe(f)});
  };
  const auto para = [&](const char* name, std::function<void(TParaStyle&)> f) {
    cases.push_back({name, ParaProbe(f)});
  };
  text("font", [](TTextStyle& s) { s.font_name = "Georgia"; });
  text("size", [](TTextStyle& s) { s.size = 27; });
  text("bold", [](TTextStyle& s) { s.font_style = kFsBold; });
  text("italic", [](TTextStyle& s) { s.font_style = kFsItalic; });
  text("underline", [](TTextStyle& s) { s.font_style = kFsUnderline; });
  text("strike_out", [](TTextStyle& s) { s.font_style = kFsStrikeOut; });
  // Sets the low four bits of the style mask at once, to show that the flags survive together and
  // not only one by one.
  text("all_styles", [](TTextStyle& s) { s.font_style = 0xF; });
  text("overline_caps", [](TTextStyle& s) { s.style_ex = kFsExOverline | kFsExAllCaps; });
  text("rgb_color", [](TTextStyle& s) { s.color = RGBColor(0x12, 0x34, 0x56); });
  // A system colour is shown through the palette as an ordinary RGB value. Getting kClBtnShadow
  // back, and not that RGB value, depends on keeping the carried style while its look is
  // unchanged.
  text("system_color", [](TTextStyle& s) { s.color = kClBtnShadow; });
  text("no_color", [](TTextStyle& s) { s.color = kClNone; });
  text("highlight", [](TTextStyle& s) { s.back_color = RGBColor(0xFF, 0xFF, 0x00); });
  text("system_highlight", [](TTextStyle& s) { s.back_color = kClWindow; });
  // Superscript applied in the editor reads back as a shift of 50, and subscript as -50. The
  // values 33 here and -20 below can therefore only come from the carried style.
  text("superscript", [](TTextStyle& s) { s.vshift = 33; });
  text("subscript", [](TTextStyle& s) { s.vshift = -20; });
  text("scale_spacing", [](TTextStyle& s) {
    s.char_scale = 150;
    s.char_spacing = 2;
  });
  // Properties the editor cannot show ride along with the style index.
  text("hidden_properties", [](TTextStyle& s) {
    s.charset = kSymbolCharset;
    s.hover_color = kClWhite;
    s.jump = true;
    s.protection = kProtDeleteProtect;
    s.unicode = true;
    s.bidi_mode = rvbdRightToLeft;
  });
  para("right", [](TParaStyle& s) { s.alignment = rvaRight; });
  para("centre", [](TParaStyle& s) { s.alignment = rvaCenter; });
  para("justify", [](TParaStyle& s) { s.alignment = rvaJustify; });
  para("indents", [](TParaStyle& s) {
    // A hanging indent: with a left indent of 24 the first line starts at 24 - 12 = 12 pixels. The
    // negative value must not be clamped on either conversion.
    s.first_indent = -12;
    s.left_indent = 24;
    s.right_indent = 8;
  });
  para("spacing", [](TParaStyle& s) {
    s.space_before = 6;
    s.space_after = 10;
  });
  para("line_spacing_percent", [](TParaStyle& s) { s.line_spacing = 150; });
  para("line_spacing_between", [](TParaStyle& s) {
    s.line_spacing_type = rvlsSpaceBetween;
    s.line_spacing = 4;
  });
  para("background_rtl_nowrap", [](TParaStyle& s) {
    s.background_color = RGBColor(0xEE, 0xEE, 0xEE);
    s.bidi_mode = rvbdRightToLeft;
    s.options = kPaoNoWrap;
  });
  // Qt's block format shows no border, so these values can only return through the paragraph style
  // index.
  para("border", [](TParaStyle& s) {
    s.border_style = rvbDouble;
    s.border_offsets = {1, 2, 3, 4};
  });

  TDocument mixed = NewDocument();
  // The paragraphs cover, in order: a single run, neighbouring runs of different styles, line
  // breaks, a hyperlink and page breaks. The empty last run of the third paragraph does come back,
  // unlike other empty runs inside a paragraph, because the U+2028 before it is real text. The
  // link's "%20" must return undecoded, and the last page break sits inside a paragraph, where the
  // block format cannot hold it.
  mixed.paragraphs = {
      Para(0, {TextRun("Title", 3)}),
      Para(1, {TextRun("centred "), TextRun("bold", 2, kRunContinuesPara),
               TextRun(" code", 6, kRunContinuesPara)}),
      Para(0, {TextRun("first line", 0), TextRun("second line", 7, kRunLineBreak),
               TextRun("", 0, kRunLineBreak)}),
      Para(0, {TextRun("see ", 0),
               TextRun("the site", 0, kRunContinuesPara, "https://example.org/a%20b"),
               TextRun(" now", 0, kRunContinuesPara)}),
      Para(0, {TextRun("new page", 8, kRunPageBreak),
               TextRun(" mid", 9, kRunContinuesPara | kRunPageBreak)}),
  };
  cases.push_back({"mixed_runs", mixed});

  TDocument empty = NewDocument();
  empty.AddEmptyParagraph();
  // Paragraph style 1 with text style 5. There is no fragment to carry the text style, so it has
  // to return from the block's character format. The empty paragraphs stand at the start, before
  // text and at the end of the document.
  empty.AddEmptyParagraph(1, 5);
  empty.paragraphs.push_back(Para(0, {TextRun("between")}));
  empty.AddEmptyParagraph(0, 9);
  cases.push_back({"empty_paragraphs", empty});

  TDocument unicode = NewDocument();
  TTextStyle wide = unicode.text_styles[0];
  wide.unicode = true;
  unicode.text_styles.push_back(wide);
  // The first paragraph has non-ASCII text without the Unicode flag, the second has the flag
  // through style 10. The emoji takes two UTF-16 units in a QString and must return as one UTF-8
  // sequence.
  unicode.paragraphs = {Para(0, {TextRun("Grüße, naïve café")}),
                        Para(0, {TextRun("Ελληνικά 日本語 😀", 10, kRunUnicode)})};
  cases.push_back({"unicode_text", unicode});

  TDocument sheet = NewDocument();
  // Each of the ten text styles gets its own paragraph, while `i % 2` alternates between the two
  // paragraph styles.
  for (std::int32_t i = 0; i < 10; ++i) {
    sheet.paragraphs.push_back(Para(i % 2, {TextRun(sheet.text_styles[i].style_name, i)}));
  }
  cases.push_back({"default_sheet", sheet});

  // Styles that no run uses stay in the tables.
  TDocument unused = TextProbe([](TTextStyle& s) { s.size = 30; });
  // With the probe paragraph gone, text style 10 and paragraph style 2 have no user left, yet both
  // must still be in the tables that are read back.
  unused.paragraphs = {Para(0, {TextRun("only style 0")})};
  cases.push_back({"unused_styles", unused});
  return cases;
}

TEST(EditorBindingTest, RoundTripKeepsTheDocument) {
  for (const TRoundTripCase& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RoundTrip(c.doc), c.doc);
  }
}

TEST(EditorBindingTest, DefaultSheetShowsItsLooks) {
  const TDocument d = NewDocument();
  // These sizes guard the indexing below, and the literal indices 10 and 2 used for appended
  // styles throughout the tests rely on them too.
  ASSERT_EQ(d.text_styles.size(), 10u);
  ASSERT_EQ(d.para_styles.size(), 2u);

  const QTextCharFormat default3 = TextStyleFormat(d.text_styles[2]);
  EXPECT_EQ(default3.fontFamilies().toStringList(), QStringList{"Verdana"});
  EXPECT_EQ(default3.fontWeight(), QFont::Bold);
  EXPECT_EQ(default3.foreground().color(), QColor(0x4F, 0x7A, 0xB0));
  // A style without a highlight must leave the property unset, not set it to some neutral brush.
  EXPECT_FALSE(default3.hasProperty(QTextFormat::BackgroundBrush));

  const QTextCharFormat caption3 = TextStyleFormat(d.text_styles[5]);
  EXPECT_EQ(caption3.fontFamilies().toStringList(), QStringList{"Impact"});
  EXPECT_EQ(caption3.fontPointSize(), 26);
  EXPECT_EQ(caption3.fontWeight(), QFont::Normal);

  // System colours are compared with what the palette gives, since their RGB values depend on the
  // platform and theme.
  EXPECT_EQ(TextStyleFormat(d.text_styles[7]).foreground().color(), ShownColor(kClBtnShadow));
  EXPECT_EQ(TextStyleFormat(d.text_styles[0]).foreground().color(),
            QGuiApplication::palette().color(QPalette::Text));
  EXPECT_EQ(TextStyleFormat(d.text_styles[9]).background().color(), QColor(0xFF, 0xC1, 0xC1));
  EXPECT_EQ(TextStyleFormat(d.text_styles[8]).fontPointSize(), 8);

  EXPECT_EQ(ParaStyleFormat(d.para_styles[0]).alignment(), Qt::AlignLeft);
  EXPECT_EQ(ParaStyleFormat(d.para_styles[1]).alignment(), Qt::AlignHCenter);
}

TEST(EditorBindingTest, ShownDocumentHasTheText) {
  TDocument d = NewDocument();
  d.paragraphs = {Para(0, {TextRun("one"), TextRun("two", 0, kRunLineBreak)}),
                  Para(1, {TextRun("three")})};
  QTextDocument qdoc;
  ShowDocument(d, qdoc);
  // A new QTextDocument already has one empty block. The count of 2 shows that the first paragraph
  // goes into that block and no blank one stays in front.
  EXPECT_EQ(qdoc.blockCount(), 2);
  EXPECT_EQ(qdoc.firstBlock().text(), QString("one") + QChar::LineSeparator + "two");
  EXPECT_EQ(qdoc.lastBlock().text(), "three");
  EXPECT_EQ(qdoc.lastBlock().blockFormat().alignment(), Qt::AlignHCenter);
  EXPECT_FALSE(qdoc.isUndoAvailable());
}

// The fixture of the edit tests: "Hello brave world" in style 0 and a second
// paragraph "Next", shown in a QTextDocument.
class EditorEditTest : public ::testing::Test {
 protected:
  // Positions used by the tests: "Hello" starts at 0, "brave" at 6 and "world" at 12. The first
  // paragraph has 17 characters and its block separator takes position 17, so "Next" starts at 18.
  void SetUp() override {
    doc_ = NewDocument();
    doc_.paragraphs = {Para(0, {TextRun("Hello brave world")}), Para(0, {TextRun("Next")})};
    ShowDocument(doc_, qdoc_);
  }

  // Selects `length` characters from `position`.
  QTextCursor Select(int position, int length) {
    QTextCursor c(&qdoc_);
    c.setPosition(position);
    // The first call moved anchor and position together; only KeepAnchor leaves the anchor behind
    // and so makes a selection.
    c.setPosition(position + length, QTextCursor::KeepAnchor);
    return c;
  }

  // Merging changes just the properties set in `f`, as an editor command does. The style index
  // already on the text stays, which setting a whole new format would lose.
  void Merge(int position, int length, const QTextCharFormat& f) {
    Select(position, length).mergeCharFormat(f);
  }

  // Starts from the tables of the unedited `doc_` each time, so styles appended by an earlier read
  // are not known here and a first new text style gets index 10.
  TDocument Read() { return ReadDocument(qdoc_, doc_); }

  TDocument doc_;
  QTextDocument qdoc_;
};

TEST_F(EditorEditTest, BoldWordBecomesANewStyleInItsOwnRun) {
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  Merge(6, 5, bold);  // "brave"

  const TDocument read = Read();
  ASSERT_EQ(read.text_styles.size(), 11u);
  // The new style is a full copy of the carried one, name included, with only the bold flag
  // changed.
  TTextStyle expected = doc_.text_styles[0];
  expected.font_style = kFsBold;
  EXPECT_EQ(read.text_styles[10], expected);
  EXPECT_EQ(read.paragraphs[0], Para(0, {TextRun("Hello "), TextRun("brave", 10, kRunContinuesPara),
                                         TextRun(" world", 0, kRunContinuesPara)}));
  EXPECT_EQ(read.paragraphs[1], doc_.paragraphs[1]);

  // Bolding a second word reuses the new style; un-bolding goes back to style 0.
  Merge(12, 5, bold);
  QTextCharFormat normal;
  normal.setFontWeight(QFont::Normal);
  Merge(6, 5, normal);
  // Passing `read` makes the bold style 10 available. "world" still carries index 0, but its
  // changed copy equals style 10 and reuses it. "brave" looks like style 0 again, so it joins its
  // neighbours into "Hello brave ", and the table stays at 11 entries.
  const TDocument again = ReadDocument(qdoc_, read);
  EXPECT_EQ(again.text_styles.size(), 11u);
  EXPECT_EQ(again.paragraphs[0],
            Para(0, {TextRun("Hello brave "), TextRun("world", 10, kRunContinuesPara)}));
}

// Each character property changed in the editor on the word "brave" comes
// back as a copy of style 0 with that property changed.
TEST_F(EditorEditTest, CharacterEditsBecomeStyleProperties) {
  struct TCase {
    const char* name;
    std::function<void(QTextCharFormat&)> edit;
    std::function<void(TTextStyle&)> expected;
  };
  // Each `edit` fills an empty format and each `expected` changes a copy of style 0. Qt's
  // superscript and subscript have no amount, so they read back as the fixed shifts 50 and -50; a
  // foreground of NoBrush reads back as kClNone.
  const std::vector<TCase> cases = {
      {"font", [](QTextCharFormat& f) { f.setFontFamilies({"Georgia"}); },
       [](TTextStyle& s) { s.font_name = "Georgia"; }},
      {"size", [](QTextCharFormat& f) { f.setFontPointSize(14); },
       [](TTextStyle& s) { s.size = 14; }},
      {"italic", [](QTextCharFormat& f) { f.setFontItalic(true); },
       [](TTextStyle& s) { s.font_style = kFsItalic; }},
      {"underline", [](QTextCharFormat& f) { f.setFontUnderline(true); },
       [](TTextStyle& s) { s.font_style = kFsUnderline; }},
      {"strike_out", [](QTextCharFormat& f) { f.setFontStrikeOut(true); },
       [](TTextStyle& s) { s.font_style = kFsStrikeOut; }},
      {"all_caps", [](QTextCharFormat& f) { f.setFontCapitalization(QFont::AllUppercase); },
       [](TTextStyle& s) { s.style_ex = kFsExAllCaps; }},
      {"colour", [](QTextCharFormat& f) { f.setForeground(QColor(0x10, 0x20, 0x30)); },
       [](TTextStyle& s) { s.color = RGBColor(0x10, 0x20, 0x30); }},
      {"no_colour", [](QTextCharFormat& f) { f.setForeground(Qt::NoBrush); },
       [](TTextStyle& s) { s.color = kClNone; }},
      {"highlight", [](QTextCharFormat& f) { f.setBackground(QColor(Qt::yellow)); },
       [](TTextStyle& s) { s.back_color = RGBColor(0xFF, 0xFF, 0x00); }},
      {"superscript",
       [](QTextCharFormat& f) { f.setVerticalAlignment(QTextCharFormat::AlignSuperScript); },
       [](TTextStyle& s) { s.vshift = 50; }},
      {"subscript",
       [](QTextCharFormat& f) { f.setVerticalAlignment(QTextCharFormat::AlignSubScript); },
       [](TTextStyle& s) { s.vshift = -50; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Showing the document again drops the previous case's edit; otherwise the changes would add
    // up on the same word.
    ShowDocument(doc_, qdoc_);
    QTextCharFormat f;
    c.edit(f);
    Merge(6, 5, f);
    const TDocument read = Read();
    TTextStyle expected = doc_.text_styles[0];
    c.expected(expected);
    ASSERT_EQ(read.text_styles.size(), 11u);
    EXPECT_EQ(read.text_styles[10], expected);
    EXPECT_EQ(read.paragraphs[0].runs[1], TextRun("brave", 10, kRunContinuesPara));
  }
}

TEST_F(EditorEditTest, ParagraphEditsBecomeStyleProperties) {
  QTextBlockFormat f;
  f.setTextIndent(-10);
  f.setLeftMargin(20);
  f.setRightMargin(5);
  f.setTopMargin(3);
  f.setBottomMargin(7);
  f.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
  f.setBackground(QColor(0xEE, 0xEE, 0xEE));
  // A new cursor stands at position 0 without a selection, so only the first block changes. The
  // last check confirms that the second paragraph keeps style 0.
  QTextCursor(&qdoc_).mergeBlockFormat(f);

  const TDocument read = Read();
  TParaStyle expected = doc_.para_styles[0];
  expected.first_indent = -10;
  expected.left_indent = 20;
  expected.right_indent = 5;
  expected.space_before = 3;
  expected.space_after = 7;
  expected.line_spacing = 150;
  expected.background_color = RGBColor(0xEE, 0xEE, 0xEE);
  ASSERT_EQ(read.para_styles.size(), 3u);
  EXPECT_EQ(read.para_styles[2], expected);
  EXPECT_EQ(read.paragraphs[0].style, 2);
  EXPECT_EQ(read.paragraphs[1].style, 0);
}

TEST_F(EditorEditTest, FormatMatchingAnotherStyleReusesIt) {
  // Verdana bold in the colour 4F7AB0 is how "Default 3" looks.
  QTextCharFormat f;
  f.setFontWeight(QFont::Bold);
  f.setForeground(QColor(0x4F, 0x7A, 0xB0));
  // The table is searched by look as well as by equality, so the restyled text resolves to index 2
  // and no eleventh style appears.
  Merge(0, 5, f);
  const TDocument read = Read();
  EXPECT_EQ(read.text_styles.size(), 10u);
  EXPECT_EQ(read.paragraphs[0].runs.front(), TextRun("Hello", 2));
}

TEST_F(EditorEditTest, AlignmentChangesPickOrAddParagraphStyles) {
  QTextCursor c(&qdoc_);
  QTextBlockFormat centre;
  centre.setAlignment(Qt::AlignHCenter);
  c.mergeBlockFormat(centre);
  c.movePosition(QTextCursor::NextBlock);
  QTextBlockFormat right;
  right.setAlignment(Qt::AlignRight);
  c.mergeBlockFormat(right);

  // Centring finds the existing style 1, so only the right-aligned paragraph adds a style, and
  // that one gets index 2. Had centring added a copy too, the table would hold 4 entries.
  const TDocument read = Read();
  EXPECT_EQ(read.paragraphs[0].style, 1);  // "Centered"
  ASSERT_EQ(read.para_styles.size(), 3u);
  EXPECT_EQ(read.paragraphs[1].style, 2);
  TParaStyle expected = doc_.para_styles[0];
  expected.alignment = rvaRight;
  EXPECT_EQ(read.para_styles[2], expected);
}

TEST_F(EditorEditTest, TypedTextAndNewParagraphsTakeTheStyleAtTheCaret) {
  QTextCursor c(&qdoc_);
  c.movePosition(QTextCursor::EndOfBlock);
  // Text and blocks inserted without an explicit format take over the format at the cursor,
  // including the style index properties. That is why both style tables can stay as they were.
  c.insertText("!");
  c.insertBlock();
  c.insertText("typed");
  // The separator itself does not appear in the text read back; it turns into kRunLineBreak on the
  // run that follows.
  c.insertText(QString(QChar::LineSeparator) + "after break");

  const TDocument read = Read();
  EXPECT_EQ(read.text_styles, doc_.text_styles);
  ASSERT_EQ(read.paragraphs.size(), 3u);
  EXPECT_EQ(read.paragraphs[0], Para(0, {TextRun("Hello brave world!")}));
  EXPECT_EQ(read.paragraphs[1],
            Para(0, {TextRun("typed"), TextRun("after break", 0, kRunLineBreak)}));
}

TEST_F(EditorEditTest, HyperlinkBecomesTheRunTag) {
  QTextCharFormat link;
  link.setAnchor(true);
  link.setAnchorHref("mailto:someone@example.org");
  // Only anchor properties are merged, so the word keeps style 0 and no style is added. The
  // differing tag alone keeps it from being joined with the runs around it.
  Merge(6, 5, link);
  const TDocument read = Read();
  EXPECT_EQ(read.text_styles.size(), 10u);
  EXPECT_EQ(read.paragraphs[0].runs[1],
            TextRun("brave", 0, kRunContinuesPara, "mailto:someone@example.org"));
}

TEST_F(EditorEditTest, FormatsWithoutAStyleIndexStillFindTheirStyle) {
  // Loading HTML replaces the content shown in SetUp, and the new formats have no style index. The
  // style must then be worked out from the visible properties alone.
  qdoc_.setHtml("<p><span style=\"font-family:'Courier New'; font-size:10pt\">x</span></p>");
  TDocument read = Read();
  ASSERT_EQ(read.paragraphs.size(), 1u);
  const TTextStyle& s =
      read.text_styles[static_cast<std::size_t>(read.paragraphs[0].runs[0].style)];
  EXPECT_EQ(s.font_name, "Courier New");
  EXPECT_EQ(s.size, 10);
  EXPECT_EQ(read.paragraphs[0].runs[0].text, "x");
}

// A file that cannot be opened gives an empty vector and no error, so callers have to check for
// that. Binary mode keeps the bytes free of newline translation.
std::vector<std::uint8_t> Fixture(const char* name) {
  const auto path = std::filesystem::path(BP_NOTES_TESTDATA) / name;
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EditorBindingTest, LoadedBodiesSurviveTheRoundTrip) {
  for (const char* name : {"abiword_formatting.rtf", "lo_formatting.rtf", "lo_table.rtf"}) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> body = Fixture(name);
    ASSERT_FALSE(body.empty());
    const TLoadedBody loaded = LoadNoteBody(body);
    // Shows that the loader took the bytes as RTF; the two checks after it make sure there is more
    // than one paragraph and style to compare.
    ASSERT_EQ(loaded.source, TBodySource::kRtf);
    ASSERT_GT(loaded.doc.paragraphs.size(), 1u);
    ASSERT_GT(loaded.doc.text_styles.size(), 1u);
    const TDocument back = RoundTrip(loaded.doc);
    EXPECT_EQ(back, loaded.doc);
    // Stored again, the body reads back as the same document.
    const TDocument stored = LoadNoteBody(WriteNoteBody(back)).doc;
    EXPECT_EQ(RoundTrip(stored), stored);
  }
}

TEST(EditorBindingTest, ReplacedContentReadsAsShownAndUndoTakesItBackWhole) {
  // Every starting content in `before` is replaced by every case, so formats left over from the
  // old text would show up as a difference.
  std::vector<TRoundTripCase> cases = RoundTripCases();
  for (const char* name : {"lo_formatting.rtf", "lo_table.rtf"}) {
    cases.push_back({name, LoadNoteBody(Fixture(name)).doc});
  }
  // What the editor showed before: a table, a list and styled first
  // paragraphs that the new content must not inherit.
  TDocument listed = NewDocument();
  listed.paragraphs = {Para(1, {TextRun("first item", 2)}), Para(1, {TextRun("second item", 2)})};
  for (TParagraph& p : listed.paragraphs) p.list = {TListStyle::kDecimal, 1, 1};
  std::vector<TRoundTripCase> before = {{"numbered_list", listed}};
  for (const TRoundTripCase& c : cases) {
    // Copied into a std::string because == between `const char*` values would compare addresses,
    // not text.
    const std::string name = c.name;
    if (name == "mixed_runs" || name == "centre" || name == "lo_table.rtf" ||
        name == "lo_formatting.rtf")
      before.push_back(c);
  }
  // The numbered list plus the four cases picked by name. Renaming one of them in RoundTripCases
  // would otherwise drop it without notice.
  ASSERT_EQ(before.size(), 5u);
  for (const TRoundTripCase& old : before) {
    for (const TRoundTripCase& c : cases) {
      SCOPED_TRACE(std::string(old.name) + " replaced by " + c.name);
      QTextDocument qdoc;
      ShowDocument(old.doc, qdoc);
      // An edit made before the replacement, which undo must leave in place when it takes back the
      // new content.
      QTextCursor(&qdoc).insertText(QStringLiteral("typed "));
      const QString typed = qdoc.toPlainText();
      ReplaceDocument(c.doc, qdoc);
      // The expected value is the same document shown in a fresh QTextDocument, so the result may
      // not depend on what was there before.
      EXPECT_EQ(ReadDocument(qdoc, c.doc), RoundTrip(c.doc));
      EXPECT_FALSE(qdoc.isModified());
      // A single undo has to restore the old text, so the replacement must form one undo step.
      // Only the plain text is compared. The document then counts as modified, since the replaced
      // state was the unmodified one.
      qdoc.undo();
      EXPECT_EQ(qdoc.toPlainText(), typed);
      EXPECT_TRUE(qdoc.isModified());
    }
  }
}

}  // namespace
}  // namespace bp
