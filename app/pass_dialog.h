// TPassDialog: the small modal box that asks for a password. The typed text is
// masked; OK is the default button.
//
// Two callers use it: opening a protected notebook (the title names the file,
// the edit starts with what was typed at the previous attempt so a typo can be
// mended instead of retyped) and the table engine asking for the password of
// a protected table (TTablePassPrompt).
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string>

#include "engine/table_store.h"

class QLabel;
class QLineEdit;

namespace bp {

class TPassDialog : public QDialog {
  Q_OBJECT

 public:
  // The table engine keeps at most this many characters of a table password.
  static constexpr int kMaxTablePassword = 255;

  // `heading` is a centred line above the field (hidden when empty); `label`
  // stands before the field.
  TPassDialog(const QString& caption, const QString& heading, const QString& label,
              QWidget* parent = nullptr);

  void SetPassword(const QString& text);
  QString Password() const;
  QLineEdit* Edit() const { return edit_; }

  // Shows the box modally; nullopt when cancelled.
  static std::optional<QString> Ask(QWidget* parent, const QString& caption, const QString& label,
                                    const QString& previous);

 private:
  QLabel* heading_ = nullptr;
  QLineEdit* edit_ = nullptr;
};

// The table engine's password prompt: "Table authentication" with the table's
// name, an empty field each time.
class TTablePassPrompt : public TTablePasswordPrompt {
 public:
  explicit TTablePassPrompt(QWidget* parent = nullptr) : parent_(parent) {}
  bool AskTablePassword(const std::string& table_name, std::string& password) override;

 private:
  QWidget* parent_;
};

}  // namespace bp
