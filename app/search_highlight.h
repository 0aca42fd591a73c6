// The words of a notebook search, found again in the note the search opened.
//
// The index compares words case- and accent-blind (unicode61 with diacritics
// removed), so the note is searched the same way: "Café" in a note is a match
// of the term "cafe" and the other way round. A term is a word, a phrase
// (words that follow one another in one paragraph, whatever blanks or
// punctuation lie between them) or, marked as such, a prefix: its last word
// only has to begin a word of the note.
//
// TSearchHighlight marks every match of the note shown in a text widget with
// a background (extra selections, so the note itself never changes), selects
// the current one and scrolls to it; Step moves the current match forwards or
// backwards, round at the ends. The marks follow edits of the note; when the
// note is replaced (another note, or Escape reloading it) its matches are
// gone, and the highlight is no longer Active().
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextCursor>
#include <vector>

class QTextDocument;
class QTextEdit;

namespace bp {

struct TSearchTerm {
  QStringList words;    // folded (FoldForSearch), at least one
  bool prefix = false;  // the last word only begins a word of the note
};

// Lower case without diacritics, one character for each UTF-16 unit of
// `text` (a character that folds to nothing, a combining mark, stays as is),
// so that positions in the folded text are positions in `text`.
QString FoldForSearch(const QString& text);

// The terms an answer asks to highlight. `query` is what the user typed: a
// term that it spells with a '*' after it (cat*, "new york"*) is a prefix.
// Terms without a word are left out.
std::vector<TSearchTerm> SearchTerms(const QStringList& terms, const QString& query);

// A match as document positions [begin, end).
struct TMatchRange {
  int begin = 0;
  int end = 0;
  bool operator==(const TMatchRange&) const = default;
};

// Every match of `terms` in `doc`, in document order; overlapping matches of
// different terms are merged.
std::vector<TMatchRange> FindTermMatches(const QTextDocument& doc,
                                         const std::vector<TSearchTerm>& terms);

class TSearchHighlight : public QObject {
  Q_OBJECT

 public:
  // `edit` must outlive this object.
  explicit TSearchHighlight(QTextEdit* edit, QObject* parent = nullptr);

  // Marks the matches of `terms` in the shown note and selects the first one.
  // Returns how many there are (0: nothing is marked and Active() is false).
  int Show(const std::vector<TSearchTerm>& terms);
  // The next (+1) or previous (-1) match becomes current; false when no
  // match is left.
  bool Step(int direction);
  void Clear();

  // Matches are marked in the shown note.
  bool Active() const;
  int Count() const;
  // Index of the current match, -1 when none.
  int Current() const { return current_; }
  // The matches as they stand now (after edits), in document order.
  std::vector<TMatchRange> Matches() const;

  // The background of the matches and of the current one.
  static QColor MatchColor() { return QColor(255, 230, 120); }
  static QColor CurrentColor() { return QColor(255, 160, 60); }

 signals:
  // The marks came or went.
  void activeChanged(bool active);

 private:
  // Drops matches the note no longer holds.
  void Prune();
  void Apply(bool scroll);

  QTextEdit* edit_;
  QTextDocument* document_ = nullptr;  // the document the matches belong to
  std::vector<QTextCursor> matches_;
  int current_ = -1;
};

}  // namespace bp
