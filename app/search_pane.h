// TSearchPane: "Find in Notebook", the search over every note and title of
// the open notebook.
//
// The query runs as the user types (once typing pauses for kDebounceMs) and
// whenever the scope changes: the whole notebook or the shown tree, titles
// and notes or titles only. Each result shows its tree, the item's path and
// title, and an excerpt of its note with the matched words marked; above them
// the count. A query the index cannot read, an index still being built and
// an engine error are told in a plain line of the pane, never in a message
// box: they come and go as the user types.
//
// Keys: Up and Down in the query move through the results; Enter (in the
// query or the list) or a double-click opens the result (openRequested);
// Escape anywhere in the pane asks to leave it (leaveRequested).
//
// The source is the caller's and must stay alive while it is set.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

#include "app/search_source.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QTimer;

namespace bp {

class TSearchPane : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDebounceMs = 150;
  // Results shown at most; the count still tells how many matched.
  static constexpr std::size_t kResultLimit = 200;
  // The item role holding the result drawn as HTML.
  static constexpr int kHtmlRole = Qt::UserRole + 1;

  explicit TSearchPane(QWidget* parent = nullptr);
  ~TSearchPane() override;

  // nullptr: no notebook; the pane empties and waits.
  void SetSource(TSearchSource* source);
  // The TREE row ID of the shown tree, for the scope "This tree".
  void SetCurrentTree(std::function<std::int32_t()> tree) { currentTree_ = std::move(tree); }

  // Ctrl+Shift+F: the query gets the focus with its text selected.
  void FocusQuery();
  // Runs the query now (the index grew, the shown tree changed).
  void Refresh();
  // Forgets the results (not the query).
  void ClearResults();
  // Enter: asks to open the current result; false when there is none.
  bool OpenCurrent();
  // A plain line under the count, until the next answer.
  void ShowNotice(const QString& text);

  // The last answer and the query it was for.
  const TSearchAnswer& Answer() const { return answer_; }
  const QString& AnsweredQuery() const { return answeredQuery_; }
  const TSearchHit* Hit(int row) const;

  // The parts, for the window and tests (also found by object name).
  QLineEdit* Query() const { return query_; }
  QComboBox* Where() const { return where_; }
  QComboBox* What() const { return what_; }
  QLabel* Count() const { return count_; }
  QLabel* Notice() const { return notice_; }
  QListWidget* Results() const { return results_; }

  // A result as the list shows it: tree, path and title, then the excerpt
  // with kMatchOpen/kMatchClose turned into marks.
  static QString HitHtml(const TSearchHit& hit);
  static QString HitText(const TSearchHit& hit);

 signals:
  // The user chose the result in `row` of Answer().hits.
  void openRequested(int row);
  // Escape: back to the note.
  void leaveRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowAnswer();
  void MoveCurrent(int step);

  TSearchSource* source_ = nullptr;
  std::function<std::int32_t()> currentTree_;
  TSearchAnswer answer_;
  QString answeredQuery_;
  QLineEdit* query_;
  QComboBox* where_;
  QComboBox* what_;
  QLabel* count_;
  QLabel* notice_;
  QListWidget* results_;
  QTimer* debounce_;
};

}  // namespace bp
