// The main window as a user meets it, driven through its real widgets: the tab
// strip and the window's state around the maintenance commands, the new
// password typed twice, the keys, the status bar and the item focused again
// at the next open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <functional>
#include <memory>
#include <vector>

#include "app/app_paths.h"
#include "app/command_set.h"
#include "app/form_item_properties.h"
#include "app/form_main.h"
#include "app/note_panel.h"
#include "app/notebook_session.h"
#include "app/pass_dialog.h"
#include "engine/database.h"
#include "testing/temp_dir.h"

inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace bp {
namespace {

using TStep = std::function<void(QWidget*)>;

// Runs `action` and answers the modal dialogs it opens, one step each, in
// order; a dialog beyond the steps is closed. Returns their object names.
QStringList Answer(const std::function<void()>& action, std::vector<TStep> steps = {}) {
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

TStep ChooseFile(const QString& path) {
  return [path](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(path);
    QMetaObject::invokeMethod(dialog, "accept");
  };
}

TStep TypeTitle(const QString& title) {
  return [title](QWidget* w) {
    auto* dialog = qobject_cast<TForm_Item_Properties*>(w);
    ASSERT_NE(dialog, nullptr);
    dialog->TitleEdit()->setText(title);
    dialog->findChild<QPushButton*>("btApply")->click();
  };
}

TStep Press(QMessageBox::StandardButton button, QString* text = nullptr) {
  return [=](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    if (text) *text = box->text();
    box->button(button)->click();
  };
}

// The new-password box: types into both fields by keys, noting the title and
// whether OK was usable before the second field matched.
struct TNewPasswordSeen {
  QString title;
  bool okBeforeConfirm = true;
  bool okWhenMatching = false;
};
TStep TypeNewPassword(const QString& text, TNewPasswordSeen* seen) {
  return [=](QWidget* w) {
    auto* dialog = qobject_cast<TPassDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->ConfirmEdit(), nullptr);
    seen->title = dialog->windowTitle();
    dialog->Edit()->clear();
    dialog->ConfirmEdit()->clear();
    QTest::keyClicks(dialog->Edit(), text);
    QTest::keyClicks(dialog->ConfirmEdit(), text.left(text.size() - 1));
    seen->okBeforeConfirm = dialog->OkButton()->isEnabled();
    QTest::keyClicks(dialog->ConfirmEdit(), text.right(1));
    seen->okWhenMatching = dialog->OkButton()->isEnabled();
    QTest::keyClick(dialog->ConfirmEdit(), Qt::Key_Return);
  };
}

class FormMainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = QString::fromStdString(dir_.Path("profile"));
    QDir().mkpath(profile_);
    MakeWindow();
  }
  void TearDown() override {
    window_.reset();
    aaShutdownEngine();
  }
  void MakeWindow() {
    window_ = std::make_unique<TFormMain>(TAppPaths::InFolder(profile_, profile_),
                                          QStringList{"branchpad"});
    window_->show();
  }

  QString Path(const char* name) const { return QString::fromStdString(dir_.Path(name)); }
  const TCommands& Commands() const { return window_->Commands(); }
  QTabBar* Tabs() const { return window_->findChild<QTabBar*>("PageCaption"); }
  QTreeView* Tree() const { return window_->findChild<QTreeView*>("TREE"); }
  QTextEdit* Note() const { return window_->findChild<TNotePanel*>("PanelRight")->Editor(); }
  QStringList TabTitles() const {
    QStringList titles;
    for (int i = 0; i < Tabs()->count(); ++i) titles << Tabs()->tabText(i);
    return titles;
  }
  QStringList Items() const {
    QStringList items;
    const QAbstractItemModel* model = Tree()->model();
    for (int row = 0; row < model->rowCount(); ++row) items << model->index(row, 0).data().toString();
    return items;
  }
  QString FocusedItem() const { return Tree()->currentIndex().data().toString(); }
  void New(const QString& path) {
    Answer([&] { Commands().NewDatabase->trigger(); }, {ChooseFile(path)});
  }
  void AddItem(QAction* insert, const char* title) {
    Answer([&] { insert->trigger(); }, {TypeTitle(title)});
  }
  void AddTree(const char* title) {
    Answer([&] { Commands().AddNewTree->trigger(); }, {TypeTitle(title)});
  }
  void ClickTab(int index) {
    QTest::mouseClick(Tabs(), Qt::LeftButton, {}, Tabs()->tabRect(index).center());
  }
  // A notebook with three trees, the third one shown, with an item of its own.
  void ThreeTrees(const QString& path) {
    New(path);
    AddTree("Second");
    AddTree("Third");
    AddItem(Commands().InsertAfter, "third's own");
    ASSERT_EQ(Tabs()->currentIndex(), 2);
  }

  TempDir dir_;
  QString profile_;
  std::unique_ptr<TFormMain> window_;
};

// What the window looks like at one moment.
struct TWindowLook {
  QString title;
  QStringList tabs;
  int currentTab = -1;
  bool tabsVisible = false;
  bool backgroundVisible = false;
  bool clientEnabled = true;
  bool menuEnabled = true;
};

TEST_F(FormMainWindowTest, MaintenanceKeepsTheWindowOpenAndReturnsToTheMarkedTab) {
  const QString path = Path("three.bpn");
  ThreeTrees(path);
  const QString openTitle = window_->windowTitle();
  const QStringList tabs = TabTitles();
  const QStringList thirdItems = Items();

  auto look = [&] {
    TWindowLook l;
    l.title = window_->windowTitle();
    l.tabs = TabTitles();
    l.currentTab = Tabs()->currentIndex();
    l.tabsVisible = Tabs()->isVisible();
    l.backgroundVisible = window_->findChild<QWidget*>("PanelBackground")->isVisible();
    l.clientEnabled = window_->centralWidget()->isEnabled();
    l.menuEnabled = window_->findChild<QToolButton*>("btnFile")->isEnabled();
    return l;
  };
  // The moment the notebook is closed under the window.
  std::vector<TWindowLook> during;
  QObject::connect(&window_->Session(), &TNotebookSession::closed, window_.get(),
                   [&] { during.push_back(look()); });

  TNewPasswordSeen typed;
  struct Case {
    const char* name;
    QAction* command;
    std::vector<TStep> answers;
    QString messageStart;
  };
  QString said;
  const Case cases[] = {
      {"compact", Commands().CompactDatabase, {Press(QMessageBox::Ok, &said)},
       "The notebook was compacted."},
      {"repair", Commands().RepairDatabase, {Press(QMessageBox::Ok, &said)},
       "The notebook was checked and repaired."},
      {"backup", Commands().MakeBackup, {Press(QMessageBox::Ok, &said)}, "Backup file: "},
      {"set password",
       Commands().SetPassword,
       {TypeNewPassword("pw", &typed), Press(QMessageBox::Ok, &said)},
       "New password was set successfully."},
      {"delete password", Commands().DeletePassword, {Press(QMessageBox::Ok, &said)},
       "Password was successfully removed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    during.clear();
    said.clear();
    Answer([&] { c.command->trigger(); }, c.answers);
    EXPECT_TRUE(said.startsWith(c.messageStart)) << said.toStdString();

    // While the file was worked on, the window still showed the notebook,
    // with input blocked.
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].title, openTitle);
    EXPECT_EQ(during[0].tabs, tabs);
    EXPECT_EQ(during[0].currentTab, 2);
    EXPECT_TRUE(during[0].tabsVisible);
    EXPECT_FALSE(during[0].backgroundVisible);
    EXPECT_FALSE(during[0].clientEnabled);
    EXPECT_FALSE(during[0].menuEnabled);

    // Afterwards the strip marks the tree shown, and input is back.
    const TWindowLook after = look();
    EXPECT_EQ(after.title, openTitle);
    EXPECT_EQ(after.tabs, tabs);
    EXPECT_EQ(after.currentTab, 2);
    EXPECT_EQ(window_->Session().Trees().ActiveTab(), 2);
    EXPECT_EQ(Items(), thirdItems);
    EXPECT_TRUE(after.clientEnabled);
    EXPECT_TRUE(after.menuEnabled);
    EXPECT_TRUE(Commands().TreeOptions->isEnabled());
    EXPECT_FALSE(window_->MaintenanceRunning());
  }
  EXPECT_EQ(typed.title, "Set new password for database \"three.bpn\" authentification");
  EXPECT_FALSE(typed.okBeforeConfirm);
  EXPECT_TRUE(typed.okWhenMatching);

  // The marked tab and the tree shown agree: a click on the first tab shows
  // the first tree, and Tree Options edits the tree shown.
  ClickTab(0);
  EXPECT_EQ(window_->Session().Trees().ActiveTab(), 0);
  EXPECT_EQ(Items(), QStringList{"My Notes"});
  Answer([&] { Commands().TreeOptions->trigger(); }, {TypeTitle("First")});
  EXPECT_EQ(TabTitles(), (QStringList{"First", "Second", "Third"}));
}

TEST_F(FormMainWindowTest, NewPasswordIsRefusedUntilBothFieldsMatch) {
  TPassDialog dialog("title", QString(), QString::fromUtf8("Enter new password: "));
  dialog.AddConfirmation(QString::fromUtf8(kConfirmPasswordLabel));
  QTest::keyClicks(dialog.Edit(), "secret");
  QTest::keyClicks(dialog.ConfirmEdit(), "secrex");
  EXPECT_FALSE(dialog.OkButton()->isEnabled());
  EXPECT_FALSE(dialog.findChild<QLabel*>("lbMismatch")->text().isEmpty());
  dialog.accept();  // Return in a field: refused as well
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  QTest::keyClick(dialog.ConfirmEdit(), Qt::Key_Backspace);
  QTest::keyClicks(dialog.ConfirmEdit(), "t");
  EXPECT_TRUE(dialog.OkButton()->isEnabled());
  EXPECT_TRUE(dialog.findChild<QLabel*>("lbMismatch")->text().isEmpty());
  // Wide enough for a long title naming a file.
  TPassDialog named(QString("Set new password for database \"%1\" authentification")
                        .arg(QString(30, 'n') + ".bpn"),
                    QString(), "Enter new password: ");
  EXPECT_GE(named.minimumWidth(), named.fontMetrics().horizontalAdvance(named.windowTitle()));
}

}  // namespace
}  // namespace bp
