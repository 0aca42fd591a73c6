// Window tests: a main window over a profile folder of its own, and the
// widgets the tests reach for by their object names.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>
#include <QTreeView>
#include <functional>
#include <memory>

#include "app/app_paths.h"
#include "app/command_set.h"
#include "app/form_main.h"
#include "app/note_panel.h"
#include "engine/database.h"
#include "testing/temp_dir.h"

namespace bp::test {

class FormMainFixture : public ::testing::Test {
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
  // A window as started without a notebook on the command line; the one
  // before (if any) is gone by then, as after the program was restarted.
  void MakeWindow() {
    window_.reset();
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
  // Titles of the shown tree's items, depth first, children indented by one
  // blank per level.
  QStringList Items() const {
    QStringList items;
    const QAbstractItemModel* model = Tree()->model();
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
      for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        items << QString(depth, ' ') + index.data().toString();
        walk(index, depth + 1);
      }
    };
    walk({}, 0);
    return items;
  }
  void ClickTab(int index) {
    QTest::mouseClick(Tabs(), Qt::LeftButton, {}, Tabs()->tabRect(index).center());
  }

  TempDir dir_;
  QString profile_;
  std::unique_ptr<TFormMain> window_;
};

}  // namespace bp::test
