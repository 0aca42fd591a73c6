/*
 * Checks which reader LoadNoteBody picks for each kind of body, and that even an empty body yields
 * a paragraph.
 */
#include "notes/body_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes/note_body_writer.h"

namespace bp {
namespace {

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

// Copies exactly the view's length. A body with zero bytes inside needs the "s" literal, as a
// plain literal would end at the first zero.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(BodyLoader, TriesDocumentFormatThenRtfThenPlainText) {
  TDocument note = NewDocument();
  note.paragraphs.push_back({1, {TRun{"stored", 2, 0, ""}}});
  const struct Case {
    const char* name;
    Bytes body;
    TBodySource source;
    std::string text;
  } cases[] = {
      {"stored document", WriteNoteBody(note, CodePage::kUtf8), TBodySource::kRvf, "stored"},
      {"rtf", B("{\\rtf1 hello}"), TBodySource::kRtf, "hello"},
      {"the five bytes {\\rtf alone are text", B("{\\rtf"), TBodySource::kPlain, "{\\rtf"},
      {"plain lines", B("one\r\ntwo\nthree\r"), TBodySource::kPlain, "one\ntwo\nthree\n"},
      {"old 8-bit text", B("caf\xE9"), TBodySource::kPlain, "café"},
      {"nothing", {}, TBodySource::kPlain, ""},
      {"only zero bytes", Bytes(16, 0), TBodySource::kPlain, ""},
      {"document format with a broken table falls back",
       B("-8 1 2\r\n-9 2 0 0 2 0 1\r\nRVS\r\n\x02\0\0\0\x01\x00"s), TBodySource::kPlain,
       "-8 1 2\n-9 2 0 0 2 0 1\nRVS\n\x02\x01"},
  };
  // All cases are read as UTF-8, including the lone byte 0xE9, which is not valid UTF-8 and is
  // expected to come out as "é". Zero bytes are expected to vanish from plain text.
  for (const Case& c : cases) {
    const TLoadedBody loaded = LoadNoteBody(c.body, CodePage::kUtf8);
    EXPECT_EQ(loaded.source, c.source) << c.name;
    EXPECT_EQ(loaded.doc.PlainText(), c.text) << c.name;
    ASSERT_FALSE(loaded.doc.paragraphs.empty()) << c.name;
  }
  // Compares the whole document, styles included, where the loop looks only at text.
  const TLoadedBody stored = LoadNoteBody(WriteNoteBody(note, CodePage::kUtf8), CodePage::kUtf8);
  EXPECT_EQ(stored.doc, note);
}

TEST(BodyLoader, DocumentWithoutTextGetsOneEmptyParagraph) {
  // Only the version record and the tables: valid, but no item at all.
  TDocument empty = NewDocument();
  Bytes body = WriteNoteBody(empty, CodePage::kUtf8);
  const std::string tail = "0 1 0 0 0 0\r\n\r\n";
  // Cuts off the empty paragraph's record by length, so the tail must match what WriteNoteBody
  // puts last.
  body.resize(body.size() - tail.size());
  const TLoadedBody loaded = LoadNoteBody(body, CodePage::kUtf8);
  // The added paragraph must not change the reported source.
  EXPECT_EQ(loaded.source, TBodySource::kRvf);
  ASSERT_EQ(loaded.doc.paragraphs.size(), 1u);
  EXPECT_EQ(loaded.doc.paragraphs[0], (TParagraph{0, {TRun{}}}));
}

}  // namespace
}  // namespace bp
