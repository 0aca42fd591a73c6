// TLinkDialog: Insert > Hyperlink. Either an address or file typed in, or
// "Item in this notebook": a list of every item of every tree (title and
// where it is) that narrows as one types, each word matching the title or
// the path.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

#include "notes/item_links.h"

class QLineEdit;
class QListWidget;
class QRadioButton;

namespace bp {

class TLinkDialog : public QDialog {
  Q_OBJECT

 public:
  TLinkDialog(std::vector<TItemInfo> items, QWidget* parent = nullptr);

  // Runs it; true with the link's target and, for an item, its title as the
  // text to show.
  static bool Ask(QWidget* parent, std::vector<TItemInfo> items, QString& target, QString& text);

  // What the dialog holds now ("" when an item is wanted and none is chosen).
  QString Target() const;
  QString Text() const;

  // Its parts, for tests (object names "LinkAddress", "LinkToItem",
  // "ItemFilter", "ItemList").
  QLineEdit* Address() const { return address_; }
  QRadioButton* ItemChoice() const { return toItem_; }
  QLineEdit* Filter() const { return filter_; }
  QListWidget* List() const { return list_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ApplyFilter();
  void UpdateOk();
  int ChosenItem() const;

  std::vector<TItemInfo> items_;
  QRadioButton* toAddress_ = nullptr;
  QRadioButton* toItem_ = nullptr;
  QLineEdit* address_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QListWidget* list_ = nullptr;
  class QPushButton* ok_ = nullptr;
};

}  // namespace bp
