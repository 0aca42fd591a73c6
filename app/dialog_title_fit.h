// Dialogs wide enough for their titles. Qt sizes a dialog by its contents,
// so a small question ("Format:" and a list) gets a window whose title the
// window manager has to cut ("Export...ebook"). This filter widens every
// dialog of the application, when it is shown, to the width its title needs
// beside the frame's icon and buttons. Message boxes and file dialogs size
// themselves and are left alone.
#pragma once

#include <QObject>

class QDialog;

namespace bp {

class TDialogTitleFit : public QObject {
 public:
  // Installs itself on the application; removed when destroyed.
  explicit TDialogTitleFit(QObject* parent);
  ~TDialogTitleFit() override;

  // The width a dialog needs to show `title` whole in its frame.
  static int TitleWidth(const QString& title);
  // Widens `dialog` to TitleWidth of its title when it is narrower.
  static void Fit(QDialog* dialog);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace bp
