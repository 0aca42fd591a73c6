/*
 * Turns typed text and two scope boxes into a search and shows the answer as a list of wrapped
 * rich-text rows. Typing restarts a timer whose end calls Refresh, while a scope change calls it
 * directly. Refresh stores the answer with its query and ShowAnswer rebuilds the list, count and
 * notice from them. List rows and `answer_.hits` share their indexes, so the two must change
 * together. The delegate draws the HTML that HitHtml stored in each item, and the event filter
 * turns keys into moves and requests.
 */
#include "app/search_pane.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "platform/codepage.h"

namespace bp {

namespace {

constexpr int kMargin = 4;
// Between the parts of a path, as a breadcrumb.
const QString kPathSeparator = QStringLiteral(" \u203a ");

QString FromUtf8(const std::string& text) { return QString::fromStdU16String(Utf8ToUtf16(text)); }

// The parts of the path, tree first, as they read on the first line.
QStringList Location(const TSearchHit& hit) {
  QStringList parts{FromUtf8(hit.tree)};
  for (const std::string& part : hit.path) parts << FromUtf8(part);
  return parts;
}

// Two thirds of the way from `back` to `text`.
QColor Mix(const QColor& text, const QColor& back) {
  // Weighted per channel: text 0 on a background of 255 gives 85, a dark grey.
  const auto mix = [](int t, int b) { return (2 * t + b) / 3; };
  return QColor(mix(text.red(), back.red()), mix(text.green(), back.green()),
                mix(text.blue(), back.blue()));
}

// Draws each result as a small rich-text page: where the item is, then the
// excerpt. Rows are as tall as their text wraps to in the list's width.
class THitDelegate : public QStyledItemDelegate {
 public:
  // The list is both the parent, which deletes the delegate, and the source of the width that rows
  // wrap to.
  explicit THitDelegate(QListWidget* list) : QStyledItemDelegate(list), list_(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // With the text emptied, the style draws just the row's background, selection and focus;
    // otherwise the plain text would show beneath the page.
    item.text.clear();
    QStyle* style = item.widget ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);

    const bool selected = item.state & QStyle::State_Selected;
    const QPalette::ColorGroup group =
        item.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    const QColor text =
        item.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor back = item.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
    // The style sheet has to be set before Lay, because QTextDocument applies it while it parses
    // the HTML.
    QTextDocument page;
    // The path is quieter than the title, on whatever colours the row has.
    page.setDefaultStyleSheet(QStringLiteral(".where { color: %1; }").arg(Mix(text, back).name()));
    Lay(page, index, item.font);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = item.palette;
    // Text without a colour of its own takes this palette entry, so it stays readable on a
    // selected row.
    context.palette.setColor(QPalette::Text, text);
    painter->save();
    painter->translate(item.rect.topLeft() + QPoint(kMargin, kMargin));
    painter->setClipRect(QRect(QPoint(0, 0), item.rect.size()));
    page.documentLayout()->draw(painter, context);
    painter->restore();
  }

  // Lays the page out exactly as paint does, so the height reserved is that of the text drawn. The
  // two margins are those above and below the page.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QTextDocument page;
    Lay(page, index, option.font);
    return QSize(Width(), static_cast<int>(page.size().height()) + 2 * kMargin);
  }

 private:
  // The lower bound keeps the text width positive while the list is very narrow or not yet laid
  // out.
  int Width() const { return std::max(60, list_->viewport()->width()); }

  void Lay(QTextDocument& page, const QModelIndex& index, const QFont& font) const {
    page.setDefaultFont(font);
    page.setDocumentMargin(0);
    page.setHtml(index.data(TSearchPane::kHtmlRole).toString());
    // The width excludes both side margins: a viewport of 300 leaves 292 for the text.
    page.setTextWidth(Width() - 2 * kMargin);
  }

  QListWidget* list_;
};

}  // namespace

TSearchPane::TSearchPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SearchPane"));
  query_ = new QLineEdit(this);
  query_->setObjectName(QStringLiteral("SearchQuery"));
  query_->setPlaceholderText(tr("Words, \"a phrase\", prefix*, -without, OR"));
  query_->setClearButtonEnabled(true);
  query_->setToolTip(
      tr("Every word must occur. \"Quotes\" find a phrase, a * at the end of a word finds every "
         "word that begins so, -word leaves out notes with that word, and OR between words "
         "finds notes with either."));

  where_ = new QComboBox(this);
  where_->setObjectName(QStringLiteral("SearchWhere"));
  where_->addItems({tr("Whole notebook"), tr("This tree")});
  what_ = new QComboBox(this);
  what_->setObjectName(QStringLiteral("SearchWhat"));
  what_->addItems({tr("Titles and notes"), tr("Titles only")});

  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("SearchCount"));
  notice_ = new QLabel(this);
  notice_->setObjectName(QStringLiteral("SearchNotice"));
  notice_->setWordWrap(true);
  // Notices can carry an error message, which must appear literally even if it looks like markup.
  notice_->setTextFormat(Qt::PlainText);
  notice_->hide();

  results_ = new QListWidget(this);
  results_->setObjectName(QStringLiteral("SearchResults"));
  results_->setItemDelegate(new THitDelegate(results_));
  results_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A resize lays the rows out again, since their heights depend on the viewport's width.
  results_->setResizeMode(QListView::Adjust);
  results_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  results_->setUniformItemSizes(false);
  results_->setWordWrap(true);

  auto* scope = new QHBoxLayout;
  scope->setContentsMargins(0, 0, 0, 0);
  scope->addWidget(where_, 1);
  scope->addWidget(what_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout->addWidget(query_);
  layout->addLayout(scope);
  layout->addWidget(count_);
  layout->addWidget(notice_);
  layout->addWidget(results_, 1);

  debounce_ = new QTimer(this);
  debounce_->setObjectName(QStringLiteral("SearchDebounce"));
  // Each change of the text restarts the countdown, so a word typed without a pause leads to one
  // search.
  debounce_->setSingleShot(true);
  debounce_->setInterval(kDebounceMs);
  connect(debounce_, &QTimer::timeout, this, &TSearchPane::Refresh);
  connect(query_, &QLineEdit::textChanged, debounce_, qOverload<>(&QTimer::start));
  // Connected after the boxes were filled: adding the first items changes the current index, which
  // would otherwise run Refresh during construction.
  for (QComboBox* box : {where_, what_})
    connect(box, &QComboBox::currentIndexChanged, this, &TSearchPane::Refresh);
  connect(results_, &QListWidget::itemDoubleClicked, this, [this] { OpenCurrent(); });
  // The children hold the focus, so their keys reach the pane through this filter.
  for (QWidget* part : {static_cast<QWidget*>(query_), static_cast<QWidget*>(where_),
                        static_cast<QWidget*>(what_), static_cast<QWidget*>(results_)}) {
    part->installEventFilter(this);
  }
}

TSearchPane::~TSearchPane() = default;

// A search still waiting for the pause is cancelled, so text typed for the previous source does
// not run against the new one by itself. The query text stays in its field.
void TSearchPane::SetSource(TSearchSource* source) {
  source_ = source;
  debounce_->stop();
  ClearResults();
  setEnabled(source_ != nullptr);
}

void TSearchPane::FocusQuery() {
  query_->setFocus(Qt::ShortcutFocusReason);
  query_->selectAll();
}

void TSearchPane::Refresh() {
  // Cancels a pending run, which would ask the same query a second time.
  debounce_->stop();
  const QString query = query_->text();
  answer_ = {};
  // Recorded even for a blank query or a failure, because ShowAnswer tells from it whether
  // anything was asked.
  answeredQuery_ = query;
  if (!source_ || query.trimmed().isEmpty()) {
    ShowAnswer();
    return;
  }
  TSearchScope scope;
  scope.titles_only = what_->currentIndex() == 1;
  // Without the tree scope, or without a function to ask, the ID keeps its default. The function
  // is called for each search, so the tree shown at that moment counts.
  if (where_->currentIndex() == 1 && currentTree_) scope.tree_id = currentTree_();
  try {
    answer_ = source_->Search(query.toStdString(), scope, kResultLimit);
  } catch (const std::exception& e) {
    answer_ = {};
    // An exception ends up in the same field as a query error, so both reach the notice line by
    // one path.
    answer_.error = e.what();
  }
  ShowAnswer();
}

void TSearchPane::ClearResults() {
  answer_ = {};
  answeredQuery_.clear();
  ShowAnswer();
}

// Rebuilds everything below the query from `answer_` and `answeredQuery_`, whatever led to them: a
// search, a failure or a reset.
void TSearchPane::ShowAnswer() {
  results_->clear();
  for (const TSearchHit& hit : answer_.hits) {
    // Passing the list as parent appends the item, so row n shows hit n, as Hit() relies on.
    auto* item = new QListWidgetItem(HitText(hit), results_);
    item->setData(kHtmlRole, HitHtml(hit));
    item->setToolTip(Location(hit).join(kPathSeparator) + kPathSeparator + FromUtf8(hit.title));
  }
  // With the first row current, Enter in the query can open a result without a move first.
  if (!answer_.hits.empty()) results_->setCurrentRow(0);

  QString count;
  const bool asked = !answeredQuery_.trimmed().isEmpty() && answer_.error.empty();
  if (asked) {
    const std::size_t shown = answer_.hits.size();
    // Guards against a reported total below the number of hits. Two hits of 1234 read "2 of 1234
    // results"; two hits with a total of 0 still read "2 results".
    const std::size_t total = std::max(answer_.total, shown);
    if (total == 0) {
      count = tr("No results");
    } else if (shown < total) {
      count = tr("%1 of %2 results").arg(shown).arg(total);
    } else {
      count = total == 1 ? tr("1 result") : tr("%1 results").arg(total);
    }
  }
  count_->setText(count);
  count_->setVisible(!count.isEmpty());

  QString notice;
  // The order sets the priority: an error hides the note about an incomplete index, and a missing
  // source is mentioned only if a query was entered.
  if (!answer_.error.empty()) {
    notice = FromUtf8(answer_.error);
  } else if (asked && !answer_.complete) {
    notice = tr("The index is still being built: notes not yet indexed are missing.");
  } else if (!source_ && !answeredQuery_.trimmed().isEmpty()) {
    notice = tr("This notebook cannot be searched.");
  }
  ShowNotice(notice);
}

void TSearchPane::ShowNotice(const QString& text) {
  notice_->setText(text);
  notice_->setVisible(!text.isEmpty());
}

// The negative row, which the list reports when nothing is current, is ruled out before the cast
// would make it a huge index. The pointer is good until the next answer replaces the hits.
const TSearchHit* TSearchPane::Hit(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= answer_.hits.size()) return nullptr;
  return &answer_.hits[static_cast<std::size_t>(row)];
}

bool TSearchPane::OpenCurrent() {
  // A query typed faster than the pause is answered first.
  if (debounce_->isActive()) Refresh();
  // Read after the possible Refresh, which rebuilds the list and puts the current row back to the
  // first.
  const int row = results_->currentRow();
  if (!Hit(row)) return false;
  emit openRequested(row);
  return true;
}

void TSearchPane::MoveCurrent(int step) {
  const int count = results_->count();
  // Needed before the clamp, whose upper bound would otherwise be -1, below the lower one.
  if (count == 0) return;
  // Stops at the ends instead of wrapping: with two rows, a step down from row 1 stays on 1.
  const int row = std::clamp(results_->currentRow() + step, 0, count - 1);
  results_->setCurrentRow(row);
  results_->scrollToItem(results_->item(row));
}

// Returning true consumes the key, so the child does not handle it as well. Keys not named here go
// on to the child; the list thus keeps its own Up and Down, and the boxes keep theirs.
bool TSearchPane::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_Escape) {
    emit leaveRequested();
    return true;
  }
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  if (watched == results_ && enter) {
    OpenCurrent();
    return true;
  }
  if (watched == query_) {
    if (enter) {
      // Enter is consumed even when there was nothing to open.
      OpenCurrent();
      return true;
    }
    if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) {
      MoveCurrent(key->key() == Qt::Key_Down ? 1 : -1);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// The plain form of a result: the path and title on the first line, then the excerpt on one line
// with its match marks removed and its runs of blanks collapsed.
QString TSearchPane::HitText(const TSearchHit& hit) {
  QString excerpt = FromUtf8(hit.excerpt);
  excerpt.remove(QLatin1Char(kMatchOpen)).remove(QLatin1Char(kMatchClose));
  return Location(hit).join(kPathSeparator) + kPathSeparator + FromUtf8(hit.title) +
         QLatin1Char('\n') + excerpt.simplified();
}

QString TSearchPane::HitHtml(const TSearchHit& hit) {
  QString html = QStringLiteral("<div><span class=\"where\">") +
                 Location(hit).join(kPathSeparator).toHtmlEscaped() + kPathSeparator +
                 QStringLiteral("</span><b>") + FromUtf8(hit.title).toHtmlEscaped() +
                 QStringLiteral("</b></div>");
  // A hit without an excerpt gets no second block, so its row is just as tall as its heading.
  if (hit.excerpt.empty()) return html;
  // The marks split the excerpt; each piece is escaped on its own so that
  // text of the note can never turn into markup.
  QString excerpt;
  // Tracks whether a highlight is open, so that opening and closing tags stay paired even if the
  // marks do not.
  bool inside = false;
  QString piece;
  const QString text = FromUtf8(hit.excerpt);
  // Moves the collected text into the result in escaped form; it has to run before each tag is
  // added, or the text would land on the wrong side of it.
  const auto flush = [&] {
    excerpt += piece.toHtmlEscaped();
    piece.clear();
  };
  // For "the [tide] & the", with brackets for the marks, "the " is flushed, the opening tags
  // added, "tide" flushed, the tags closed, and the rest comes out as " &amp; the".
  for (const QChar c : text) {
    if (c == QLatin1Char(kMatchOpen) && !inside) {
      flush();
      excerpt += QStringLiteral("<span style=\"background-color:#ffe678;color:#000000\"><b>");
      inside = true;
    } else if (c == QLatin1Char(kMatchClose) && inside) {
      flush();
      excerpt += QStringLiteral("</b></span>");
      inside = false;
    } else if (c != QLatin1Char(kMatchOpen) && c != QLatin1Char(kMatchClose)) {
      piece += c;
    }
  }
  flush();
  // An excerpt that ends inside a match still gets its closing tags.
  if (inside) excerpt += QStringLiteral("</b></span>");
  // Collapsing blanks after the tags went in does them no harm, as they contain single spaces
  // only.
  return html + QStringLiteral("<div>") + excerpt.simplified() + QStringLiteral("</div>");
}

}  // namespace bp
