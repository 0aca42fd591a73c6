// TPathBar: the line above the note that says where it is: the tree, the
// items above it and the item itself, each a button that goes there, and at
// the right "Linked from", a menu of the items whose notes link to this one.
// It only shows what it is given; TItemNavigator fills it and follows it.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <utility>
#include <vector>

class QHBoxLayout;
class QToolButton;

namespace bp {

class TPathBar : public QWidget {
  Q_OBJECT

 public:
  // An item on the way: its title and its note.
  struct TPart {
    QString title;
    std::int32_t text_id = 0;
  };

  explicit TPathBar(QWidget* parent = nullptr);

  // The tree's title, then the items from the top down to the shown one.
  void ShowPath(const QString& tree, const std::vector<TPart>& items);
  // The items that link here, as their note and the text their entry shows.
  void ShowLinkedFrom(const std::vector<TPart>& linkers);
  void Clear();

  // The buttons of the path in order (tree first), and the Linked from
  // button (hidden when nothing links here); for the window and tests.
  std::vector<QToolButton*> PathButtons() const { return buttons_; }
  QToolButton* LinkedFromButton() const { return linkedFrom_; }

 signals:
  void treeClicked();
  void itemClicked(std::int32_t text_id);

 private:
  QHBoxLayout* path_ = nullptr;
  std::vector<QToolButton*> buttons_;
  std::vector<QWidget*> separators_;
  QToolButton* linkedFrom_ = nullptr;
};

}  // namespace bp
