// The words of a search found again in a note: the same word rules as the
// index (case- and accent-blind, whole words, phrases, prefixes), and the
// marks that F3 steps through.
#include "app/search_highlight.h"

#include <gtest/gtest.h>

#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace bp {
namespace {

// The note's text as the matches cover it.
QStringList Matched(const QString& text, const std::vector<TMatchRange>& ranges) {
  // The ranges are document positions, used here as indexes into the plain string. That works
  // because a paragraph break takes one position, just as '\n' takes one character. In "Cats and a
  // cat. CAT! scat" the range [11, 14) cuts out "cat".
  QStringList found;
  for (const TMatchRange& r : ranges) found << text.mid(r.begin, r.end - r.begin);
  return found;
}

// One row of the table. `terms` plays the part of the words an answer reports and `query` what the
// user typed, since a prefix is recognised from the query's spelling. `expected` holds the note's
// own spelling, in document order.
struct MatchCase {
  const char* what;
  QString note;
  QStringList terms;
  QString query;
  QStringList expected;
};

// Each row passes through SearchTerms and then FindTermMatches, so a failure may lie in either. In
// the overlap row "new york" covers [3, 11) and "york" covers [7, 11); they merge into [3, 11),
// hence one expected entry.
TEST(SearchHighlightTest, FindsTermsAsTheIndexReadsWords) {
  const MatchCase cases[] = {
      {"whole words, any case", "Cats and a cat. CAT! scat", {"cat"}, "cat", {"cat", "CAT"}},
      {"accents either side", "Café au lait, cafe noir", {"cafe"}, "cafe", {"Café", "cafe"}},
      {"accented term", "Café au lait, cafe noir", {"café"}, "café", {"Café", "cafe"}},
      {"combining accent stays with its word",
       QString::fromUtf16(u"cafe\u0301 bar"),
       {"cafe"},
       "cafe",
       {QString::fromUtf16(u"cafe\u0301")}},
      {"prefix marks the whole word", "category cat concat", {"cat"}, "cat*", {"category", "cat"}},
      {"a star inside quotes is only text", "category cat", {"cat*"}, "\"cat*\"", {"cat"}},
      {"a star inside another word makes no prefix",
       "concatenate cat category",
       {"concat", "cat"},
       "concat* cat",
       {"concatenate", "cat"}},
      {"phrase over blanks and punctuation",
       "New-York is new  york, not new jersey york",
       {"new york"},
       "\"new york\"",
       {"New-York", "new  york"}},
      {"phrase ending in a prefix",
       "new yorkers and new york",
       {"new  York"},
       "\"New  york\"*",
       {"new yorkers", "new york"}},
      {"a phrase never spans paragraphs", "new\nyork", {"new york"}, "\"new york\"", {}},
      {"overlapping terms make one mark",
       "in new york today",
       {"new york", "york"},
       "q",
       {"new york"}},
      {"terms without a word are left out", "a - b", {"-", " "}, "-", {}},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    QTextDocument doc;
    doc.setPlainText(c.note);
    // Comparing the cut-out text checks both ends of every range as well as their number and
    // order. An empty list expects no range at all.
    EXPECT_EQ(Matched(c.note, FindTermMatches(doc, SearchTerms(c.terms, c.query))), c.expected);
  }
}

// The four matches begin at 0, 10, 23 and 36; the empty paragraph before the last one also counts
// as a position.
TEST(SearchHighlightTest, MarksEveryMatchAndStepsRoundTheNote) {
  QTextEdit edit;
  const QString note = "tide\nhigh tide and low tide\n\nspring tide";
  edit.setPlainText(note);
  TSearchHighlight highlight(&edit);
  ASSERT_EQ(highlight.Show(SearchTerms({"tide"}, "tide")), 4);
  EXPECT_TRUE(highlight.Active());
  EXPECT_EQ(highlight.Current(), 0);
  EXPECT_EQ(edit.textCursor().position(), 0);
  EXPECT_FALSE(edit.textCursor().hasSelection());  // a stray key replaces nothing
  // Every match is marked, the current one in its own colour.
  const QList<QTextEdit::ExtraSelection> marks = edit.extraSelections();
  // An assertion, because the next lines index into the list.
  ASSERT_EQ(marks.size(), 4);
  EXPECT_EQ(marks[0].format.background().color(), TSearchHighlight::CurrentColor());
  EXPECT_EQ(marks[1].format.background().color(), TSearchHighlight::MatchColor());

  // Taken once before stepping: the loop edits nothing, so the positions stay valid for all six
  // steps.
  const std::vector<TMatchRange> ranges = highlight.Matches();
  std::vector<int> visited;
  // Starting from match 0, the fourth step forwards wraps from 3 to 0 and the first step back
  // wraps from 0 to 3.
  for (int direction : {1, 1, 1, 1, -1, -1}) {
    ASSERT_TRUE(highlight.Step(direction));
    visited.push_back(highlight.Current());
    EXPECT_EQ(edit.textCursor().position(), ranges[static_cast<std::size_t>(visited.back())].begin);
  }
  EXPECT_EQ(visited, (std::vector<int>{1, 2, 3, 0, 3, 2}));

  // Marks follow an edit before them.
  QTextCursor(edit.document()).insertText("Ebb and ");
  // The inserted text is eight characters long, so the first match moves from [0, 4) to [8, 12).
  // The text is read from the editor again because `note` no longer has the same positions.
  EXPECT_EQ(Matched(edit.toPlainText(), highlight.Matches()),
            (QStringList{"tide", "tide", "tide", "tide"}));

  // The note loaded again: its marks are gone, and stepping says so.
  edit.setPlainText(note);
  // The text set is identical to the first one, yet replacing the content still ends the
  // highlight.
  EXPECT_FALSE(highlight.Active());
  EXPECT_FALSE(highlight.Step(1));
  EXPECT_TRUE(edit.extraSelections().isEmpty());
}

TEST(SearchHighlightTest, ClearLeavesOtherMarksAndANoteWithoutMatchesIsNotActive) {
  QTextEdit edit;
  edit.setPlainText("one two");
  // A mark that belongs to somebody else: it runs from the start of the note to the end of its
  // first word, "one".
  QTextEdit::ExtraSelection other;
  other.cursor = QTextCursor(edit.document());
  other.cursor.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
  edit.setExtraSelections({other});

  TSearchHighlight highlight(&edit);
  EXPECT_EQ(highlight.Show(SearchTerms({"three"}, "three")), 0);
  EXPECT_FALSE(highlight.Active());
  EXPECT_FALSE(highlight.Step(1));
  ASSERT_EQ(highlight.Show(SearchTerms({"two"}, "two")), 1);
  // The foreign mark plus the single match of "two"; Clear must then take away just the latter.
  EXPECT_EQ(edit.extraSelections().size(), 2);
  highlight.Clear();
  ASSERT_EQ(edit.extraSelections().size(), 1);
  EXPECT_EQ(edit.extraSelections()[0].cursor.selectedText(), "one");
}

}  // namespace
}  // namespace bp
