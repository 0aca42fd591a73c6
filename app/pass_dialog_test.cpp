// The password box: what it starts with, what OK and Cancel give back, and
// the table engine's prompt.
#include "app/pass_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <functional>

namespace bp {
namespace {

// Runs `answer` on the password box that `ask` opens.
template <class Ask>
auto WithAnswer(Ask ask, const std::function<void(TPassDialog*)>& answer) {
  // The timer is armed before ask() because exec() blocks in an event loop of its own. The
  // zero-delay shot fires inside that loop, when the box is already the active modal widget.
  QTimer::singleShot(0, [answer] {
    auto* dialog = qobject_cast<TPassDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    answer(dialog);
  });
  // Returns once the answer has closed the box, so whatever the answer captured by reference is
  // filled in by then.
  return ask();
}

TEST(TPassDialogTest, StartsWithThePreviousTextMaskedAndGivesBackWhatWasTyped) {
  QString startedWith;
  const auto typed = WithAnswer(
      [] {
        return TPassDialog::Ask(nullptr, "Database \"a.bpn\" authentification",
                                "Enter password: ", "typo");
      },
      [&](TPassDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Database \"a.bpn\" authentification");
        EXPECT_EQ(d->Edit()->echoMode(), QLineEdit::Password);
        startedWith = d->Edit()->text();
        d->Edit()->setText("right");
        d->accept();
      });
  EXPECT_EQ(startedWith, "typo");
  EXPECT_EQ(typed, std::optional<QString>("right"));

  const auto cancelled =
      WithAnswer([] { return TPassDialog::Ask(nullptr, "t", "Enter password: ", ""); },
                 [](TPassDialog* d) {
                   // Text goes in before the cancel, so the nullopt below shows that a typed
                   // password is dropped, not that the field was empty.
                   d->Edit()->setText("ignored");
                   d->reject();
                 });
  EXPECT_EQ(cancelled, std::nullopt);
}

TEST(TPassDialogTest, TablePromptNamesTheTableAndStartsEmpty) {
  TTablePassPrompt prompt;
  // A non-empty start value shows two things: the prompt does not copy it into the field, and
  // accepting overwrites it.
  std::string password = "old";
  const bool ok = WithAnswer([&] { return prompt.AskTablePassword("TEXT", password); },
                             [](TPassDialog* d) {
                               EXPECT_EQ(d->windowTitle(), "Table authentication");
                               EXPECT_EQ(d->findChild<QLabel*>("lbTableName")->text(), "TEXT");
                               EXPECT_TRUE(d->Edit()->text().isEmpty());
                               d->Edit()->setText(QString(300, 'x'));  // kept to the engine's limit
                               d->accept();
                             });
  EXPECT_TRUE(ok);
  // AskTablePassword limits the field to kMaxTablePassword, so of the 300 characters set above the
  // line edit keeps the first 255.
  EXPECT_EQ(password, std::string(255, 'x'));

  // On cancel AskTablePassword returns before it assigns the password.
  EXPECT_FALSE(WithAnswer([&] { return prompt.AskTablePassword("TEXT", password); },
                          [](TPassDialog* d) { d->reject(); }));
}

}  // namespace
}  // namespace bp
