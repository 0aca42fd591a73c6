// Window tests: answering the modal dialogs a command opens, one step each.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <ostream>
#include <vector>

#include "app/form_item_properties.h"

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace bp::test {

using TStep = std::function<void(QWidget*)>;

// Runs `action` and answers the modal dialogs it opens, in order, one step
// each. Returns the object names of the dialogs seen; a dialog beyond the
// steps is closed and still named, so the test sees it.
inline QStringList Answer(const std::function<void()>& action, std::vector<TStep> steps = {}) {
  QStringList seen;
  size_t next = 0;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal->property("answered").toBool()) return;
    modal->setProperty("answered", true);
    seen << modal->objectName();
    if (next < steps.size()) {
      steps[next++](modal);
    } else {
      modal->close();
    }
  });
  timer.start();
  action();
  QApplication::processEvents();
  return seen;
}

// A file dialog: picks `path` and accepts.
inline TStep ChooseFile(const QString& path) {
  return [path](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(path);
    QMetaObject::invokeMethod(dialog, "accept");
  };
}

// The properties dialog of an item or a tree: a new title, then Apply.
inline TStep TypeTitle(const QString& title) {
  return [title](QWidget* w) {
    auto* dialog = qobject_cast<TForm_Item_Properties*>(w);
    ASSERT_NE(dialog, nullptr);
    dialog->TitleEdit()->setText(title);
    dialog->findChild<QPushButton*>("btApply")->click();
  };
}

// Presses a message box's button, noting its text.
inline TStep Press(QMessageBox::StandardButton button, QString* text = nullptr) {
  return [=](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    if (text) *text = box->text();
    box->button(button)->click();
  };
}

}  // namespace bp::test
