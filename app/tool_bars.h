// The tool bars of the main window: the menu tool bar with the buttons that drop
// down the File, View, Edit, Search, Tools and About menus, and the six command tool bars
// that the View menu switches.
//
// The command tool bars stay in the top area, in rows. Their layout is kept in
// options.ini as each bar's Left, Top and Visible values; restoring sorts the bars
// into rows by Top and within a row by Left, which rebuilds the saved arrangement
// without an opaque state blob in the file.
#pragma once

#include <QString>
#include <array>

class QComboBox;
class QFontComboBox;
class QMainWindow;
class QToolBar;
class QToolButton;

namespace bp {

class TCommands;
class TIniFile;

struct TToolBars {
  QToolBar* Menu = nullptr;
  QToolButton* FileButton = nullptr;
  QToolButton* ViewButton = nullptr;
  QToolButton* EditButton = nullptr;
  QToolButton* SearchButton = nullptr;
  QToolButton* ToolsButton = nullptr;
  QToolButton* AboutButton = nullptr;

  // By View-menu tag - 1: Tree tools, Font options, Text options, Edit, Table
  // options, Paragraph options.
  std::array<QToolBar*, 6> Bars{};
  QToolBar* TreeTools() const { return Bars[0]; }
  QToolBar* FontOptions() const { return Bars[1]; }
  QToolBar* TextOptions() const { return Bars[2]; }
  QToolBar* Edit() const { return Bars[3]; }
  QToolBar* TableOptions() const { return Bars[4]; }
  QToolBar* ParagraphOptions() const { return Bars[5]; }

  QFontComboBox* FontBox = nullptr;  // cmbFont
  QComboBox* SizeBox = nullptr;      // ComboBoxSize
};

// Builds every tool bar into `window` in the default arrangement.
TToolBars CreateToolBars(QMainWindow* window, TCommands& commands);

// Writes each command tool bar's Left, Top and Visible values.
void SaveToolBarLayout(const TToolBars& bars, TIniFile& ini);
// Applies saved values; bars without saved values keep their place and visibility.
void RestoreToolBarLayout(QMainWindow* window, const TToolBars& bars, const TIniFile& ini);

}  // namespace bp
