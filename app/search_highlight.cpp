#include "app/search_highlight.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>

namespace bp {

namespace {

// Marks our extra selections, so that marks someone else put on the editor
// stay when ours change.
constexpr int kSearchMarkProperty = QTextFormat::UserProperty + 0x5e4;

QChar FoldChar(QChar c) {
  if (c.isSurrogate()) return c;
  // "é" is "e" and a combining accent: keep the base letter, however deep
  // the accents are stacked ("ǖ" is "ü" and a macron).
  while (c.decompositionTag() == QChar::Canonical) {
    const QString parts = c.decomposition();
    if (parts.isEmpty() || parts[0].isSurrogate()) break;
    c = parts[0];
  }
  return c.toCaseFolded();
}

bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c.category() == QChar::Other_PrivateUse; }

struct TToken {
  int begin = 0;  // in the folded text
  int end = 0;
  QString text;  // without combining marks
};

// The words of folded text as the index splits them: letters and digits;
// combining marks belong to the word they follow but are no part of it.
std::vector<TToken> Tokens(const QString& folded) {
  std::vector<TToken> tokens;
  const int size = static_cast<int>(folded.size());
  int i = 0;
  while (i < size) {
    if (!IsWordChar(folded[i])) {
      ++i;
      continue;
    }
    TToken token;
    token.begin = i;
    while (i < size && (IsWordChar(folded[i]) || folded[i].isMark())) {
      if (!folded[i].isMark()) token.text += folded[i];
      ++i;
    }
    token.end = i;
    tokens.push_back(std::move(token));
  }
  return tokens;
}

QStringList Words(const QString& text) {
  QStringList words;
  for (TToken& token : Tokens(FoldForSearch(text))) words << std::move(token.text);
  return words;
}

// Whether `term` matches the tokens from `first` on.
bool MatchesAt(const std::vector<TToken>& tokens, std::size_t first, const TSearchTerm& term) {
  const std::size_t count = static_cast<std::size_t>(term.words.size());
  if (first + count > tokens.size()) return false;
  for (std::size_t k = 0; k < count; ++k) {
    const QString& word = term.words[static_cast<qsizetype>(k)];
    const QString& token = tokens[first + k].text;
    const bool last = k + 1 == count;
    if (last && term.prefix ? !token.startsWith(word) : token != word) return false;
  }
  return true;
}

// Whether the folded query spells `term` with a '*' right after it (cat*),
// or after the quote that ends it ("new york"*), starting a word ("cat" is
// no prefix in "concat*"). A '*' inside quotes is only text.
bool SpelledAsPrefix(const QString& query, const QString& term) {
  for (const QString& starred : {term + QLatin1Char('*'), term + QStringLiteral("\"*")}) {
    for (qsizetype at = query.indexOf(starred); at >= 0; at = query.indexOf(starred, at + 1)) {
      if (at == 0 || !IsWordChar(query[at - 1])) return true;
    }
  }
  return false;
}

}  // namespace

QString FoldForSearch(const QString& text) {
  QString folded = text;
  for (QChar& c : folded) c = FoldChar(c);
  return folded;
}

std::vector<TSearchTerm> SearchTerms(const QStringList& terms, const QString& query) {
  // Compared folded, with blanks evened out: "New  York"* in the query marks
  // the phrase "new york" as a prefix.
  const QString folded = FoldForSearch(query).simplified();
  std::vector<TSearchTerm> result;
  for (const QString& raw : terms) {
    TSearchTerm term;
    const QString text = raw.trimmed();
    term.words = Words(text);
    if (term.words.isEmpty()) continue;
    term.prefix = SpelledAsPrefix(folded, FoldForSearch(text).simplified());
    result.push_back(std::move(term));
  }
  return result;
}

std::vector<TMatchRange> FindTermMatches(const QTextDocument& doc,
                                         const std::vector<TSearchTerm>& terms) {
  std::vector<TMatchRange> found;
  if (terms.empty()) return found;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    const std::vector<TToken> tokens = Tokens(FoldForSearch(block.text()));
    const int at = block.position();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      for (const TSearchTerm& term : terms) {
        if (!MatchesAt(tokens, i, term)) continue;
        const TToken& last = tokens[i + static_cast<std::size_t>(term.words.size()) - 1];
        found.push_back({at + tokens[i].begin, at + last.end});
      }
    }
  }
  std::sort(found.begin(), found.end(),
            [](const TMatchRange& a, const TMatchRange& b) { return a.begin < b.begin; });
  std::vector<TMatchRange> merged;
  for (const TMatchRange& range : found) {
    if (!merged.empty() && range.begin < merged.back().end) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

TSearchHighlight::TSearchHighlight(QTextEdit* edit, QObject* parent)
    : QObject(parent), edit_(edit) {}

int TSearchHighlight::Show(const std::vector<TSearchTerm>& terms) {
  const bool was = Active();
  matches_.clear();
  current_ = -1;
  document_ = edit_->document();
  for (const TMatchRange& range : FindTermMatches(*document_, terms)) {
    QTextCursor cursor(document_);
    cursor.setPosition(range.begin);
    cursor.setPosition(range.end, QTextCursor::KeepAnchor);
    matches_.push_back(cursor);
  }
  if (!matches_.empty()) current_ = 0;
  Apply(true);
  if (was != Active()) emit activeChanged(Active());
  return Count();
}

bool TSearchHighlight::Step(int direction) {
  Prune();
  if (matches_.empty()) {
    Clear();
    return false;
  }
  const int count = static_cast<int>(matches_.size());
  current_ = ((current_ < 0 ? (direction > 0 ? -1 : 0) : current_) + direction + count) % count;
  Apply(true);
  return true;
}

void TSearchHighlight::Clear() {
  const bool was = !matches_.empty();
  matches_.clear();
  current_ = -1;
  Apply(false);
  document_ = nullptr;
  if (was) emit activeChanged(false);
}

bool TSearchHighlight::Active() const { return Count() > 0; }

int TSearchHighlight::Count() const {
  if (edit_->document() != document_) return 0;
  return static_cast<int>(std::count_if(matches_.begin(), matches_.end(), [](const QTextCursor& c) {
    return !c.isNull() && c.hasSelection();
  }));
}

std::vector<TMatchRange> TSearchHighlight::Matches() const {
  std::vector<TMatchRange> ranges;
  if (edit_->document() != document_) return ranges;
  for (const QTextCursor& c : matches_) {
    if (!c.isNull() && c.hasSelection()) ranges.push_back({c.selectionStart(), c.selectionEnd()});
  }
  return ranges;
}

void TSearchHighlight::Prune() {
  if (edit_->document() != document_) {
    matches_.clear();
    current_ = -1;
    return;
  }
  // A match the note lost (its text deleted, or the whole note loaded again)
  // has collapsed to an empty selection.
  int index = 0;
  int kept_current = -1;
  std::vector<QTextCursor> kept;
  for (const QTextCursor& c : matches_) {
    if (!c.isNull() && c.hasSelection()) {
      if (index == current_) kept_current = static_cast<int>(kept.size());
      kept.push_back(c);
    } else if (index == current_) {
      // The one after it becomes current.
      kept_current = static_cast<int>(kept.size());
    }
    ++index;
  }
  matches_ = std::move(kept);
  current_ = matches_.empty() ? -1 : std::min(kept_current, static_cast<int>(matches_.size()) - 1);
}

void TSearchHighlight::Apply(bool scroll) {
  QList<QTextEdit::ExtraSelection> marks;
  for (const QTextEdit::ExtraSelection& other : edit_->extraSelections()) {
    if (!other.format.hasProperty(kSearchMarkProperty)) marks << other;
  }
  for (int i = 0; i < static_cast<int>(matches_.size()); ++i) {
    QTextEdit::ExtraSelection mark;
    mark.cursor = matches_[static_cast<std::size_t>(i)];
    mark.format.setBackground(i == current_ ? CurrentColor() : MatchColor());
    // Readable on the marks whatever colours the note or the theme use.
    mark.format.setForeground(Qt::black);
    mark.format.setProperty(kSearchMarkProperty, true);
    marks << mark;
  }
  edit_->setExtraSelections(marks);
  if (!scroll || current_ < 0) return;
  // The caret goes to the match, without selecting it: a key typed by
  // mistake then never replaces the word.
  QTextCursor caret = edit_->textCursor();
  caret.setPosition(matches_[static_cast<std::size_t>(current_)].selectionStart());
  edit_->setTextCursor(caret);
  edit_->ensureCursorVisible();
}

}  // namespace bp
