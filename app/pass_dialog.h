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

#include "engine/dataset_link.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QFormLayout;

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
  // A second field under the first, labelled `label`: OK is enabled only
  // while both hold the same text. One typo in a new password would
  // otherwise lock the user out of every note.
  void AddConfirmation(const QString& label);
  QLineEdit* ConfirmEdit() const { return confirm_; }
  QPushButton* OkButton() const { return ok_; }

  // Shows the box modally; nullopt when cancelled.
  static std::optional<QString> Ask(QWidget* parent, const QString& caption, const QString& label,
                                    const QString& previous);
  // A new password, typed twice; both fields start with `previous`.
  // Refused while a confirmation differs.
  void accept() override;

  static std::optional<QString> AskNew(QWidget* parent, const QString& caption,
                                       const QString& label, const QString& previous);

 private:
  void UpdateOk();
  // Wide enough for the caption, which names a file and must not be cut.
  void FitCaption();

  QLabel* heading_ = nullptr;
  QLineEdit* edit_ = nullptr;
  QLineEdit* confirm_ = nullptr;
  QLabel* mismatch_ = nullptr;
  QPushButton* ok_ = nullptr;
  QFormLayout* form_ = nullptr;
};

inline constexpr const char* kConfirmPasswordLabel = "Confirm password: ";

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
