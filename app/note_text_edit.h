// The note's text field: a QTextEdit that survives pasting nothing.
//
// Qt 6.4's QTextEdit crashes when it pastes clipboard data that offers no
// format at all, which is what an X clipboard gives when nothing was copied
// yet or the program that copied has ended: Ctrl+V there would end the
// program and lose whatever was typed since the last save. Such a paste has
// nothing to insert, so it does nothing.
#pragma once

#include <QMimeData>
#include <QTextEdit>

namespace bp {

class TNoteTextEdit : public QTextEdit {
 public:
  using QTextEdit::QTextEdit;

 protected:
  void insertFromMimeData(const QMimeData* source) override {
    if (source == nullptr || source->formats().isEmpty()) return;
    QTextEdit::insertFromMimeData(source);
  }
};

}  // namespace bp
