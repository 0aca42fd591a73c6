/*
 * Builds the window's menu button bar and its six command bars, and keeps the layout of the six in
 * the settings file. CreateToolBars() comes first; the save and restore functions work on the bars
 * it returns. A bar's object name is the link to its saved section, so renaming a bar loses its
 * stored place. Positions are saved in pixels, but restoring uses them only to work out which bars
 * share a row and in what order. The menu bar is not saved and always takes the top row.
 */
#include "app/tool_bars.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFontComboBox>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

#include "app/command_set.h"
#include "app/ini_file.h"

namespace bp {

namespace {

// Object names, also the settings section names of the bars.
constexpr std::array<const char*, 6> kBarNames = {"tbTree", "tbFont",  "tbText",
                                                  "tbEdit", "tbTable", "tbParagraph"};

const char* const kFontSizes[] = {"4",  "6",  "8",  "9",  "10", "11", "12", "14", "16", "18", "20",
                                  "22", "24", "26", "28", "32", "40", "48", "56", "64", "72", "90"};

QToolButton* MenuButton(QToolBar* bar, const char* name, const QString& caption, QMenu* menu) {
  auto* button = new QToolButton(bar);
  button->setObjectName(QString::fromLatin1(name));
  button->setText(caption);
  // setMenu() does not take ownership; the menu still belongs to whoever created it.
  button->setMenu(menu);
  // The button has no action of its own, so a plain click opens the menu at once.
  button->setPopupMode(QToolButton::InstantPopup);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setAutoRaise(true);
  bar->addWidget(button);
  return button;
}

// `index` picks both the caption and the object name, so the two arrays must keep the same order.
// Captions are translated in the "TCommands" context, where their translations have to be found.
QToolBar* CommandBar(QMainWindow* window, int index) {
  auto* bar =
      new QToolBar(QCoreApplication::translate("TCommands", kToolBarCaptions[index]), window);
  bar->setObjectName(QString::fromLatin1(kBarNames[index]));
  // The saved layout knows only rows at the top of the window. A bar docked elsewhere or floating
  // would have coordinates that RestoreToolBarLayout() could not turn into a row.
  bar->setAllowedAreas(Qt::TopToolBarArea);
  bar->setFloatable(false);
  bar->setIconSize(QSize(20, 20));
  return bar;
}

QString Section(const QToolBar* bar) { return QStringLiteral("ToolBar.") + bar->objectName(); }

}  // namespace

// The window is the parent of the bars and deletes them, so the returned pointers are good only
// while it lives.
TToolBars CreateToolBars(QMainWindow* window, TCommands& c) {
  TToolBars bars;
  bars.Menu = new QToolBar(QObject::tr("Menu"), window);
  bars.Menu->setObjectName(QStringLiteral("ToolBarMenu"));
  bars.Menu->setMovable(false);
  bars.Menu->setFloatable(false);
  bars.Menu->setAllowedAreas(Qt::TopToolBarArea);
  // The menu buttons' captions end in a blank, which gives the drop-down arrow room.
  // Their underlined first letters open them with Alt, as a menu bar's would.
  bars.FileButton = MenuButton(bars.Menu, "btnFile", QObject::tr("&File "), c.FileMenu);
  bars.ViewButton = MenuButton(bars.Menu, "btnView", QObject::tr("&View "), c.ViewMenu);
  bars.EditButton = MenuButton(bars.Menu, "btnEdit", QObject::tr("&Edit "), c.EditMenu);
  bars.SearchButton = MenuButton(bars.Menu, "btnSearch", QObject::tr("&Search "), c.SearchMenu);
  bars.ToolsButton = MenuButton(bars.Menu, "btnTools", QObject::tr("&Tools "), c.ToolsMenu);
  bars.AboutButton = MenuButton(bars.Menu, "btnAbout", QObject::tr("&About "), c.AboutMenu);
  window->addToolBar(Qt::TopToolBarArea, bars.Menu);
  // Ends the row, so the menu buttons have it to themselves.
  window->addToolBarBreak();

  for (int i = 0; i < 6; ++i) bars.Bars[i] = CommandBar(window, i);

  bars.TreeTools()->addActions({c.AddNewTree, c.InsertChildItem, c.InsertRootItem, c.InsertAfter,
                                c.ItemProperties, c.DeleteItem});
  bars.Edit()->addActions({c.Undo, c.Redo});
  bars.Edit()->addSeparator();
  bars.Edit()->addActions({c.Cut, c.Copy, c.Paste});
  bars.Edit()->addSeparator();
  bars.Edit()->addActions({c.Find, c.Replace});

  // Having the bar as parent does not place the box on it; addWidget() below does, and it runs
  // before addActions() so that both boxes stand ahead of the colour buttons.
  bars.FontBox = new QFontComboBox(bars.FontOptions());
  bars.FontBox->setObjectName(QStringLiteral("cmbFont"));
  bars.FontBox->setToolTip(QObject::tr("Font name"));
  bars.FontBox->setStatusTip(QObject::tr("Font of the selected text"));
  bars.FontBox->setMaximumWidth(170);
  bars.SizeBox = new QComboBox(bars.FontOptions());
  bars.SizeBox->setObjectName(QStringLiteral("ComboBoxSize"));
  // Sizes outside the list can be typed; the NoInsert policy keeps them from being added to it.
  bars.SizeBox->setEditable(true);
  bars.SizeBox->setInsertPolicy(QComboBox::NoInsert);
  for (const char* size : kFontSizes) bars.SizeBox->addItem(QString::fromLatin1(size));
  // On an editable box this sets the text shown, not the current index, so the size has to be read
  // from the text.
  bars.SizeBox->setCurrentText(QStringLiteral("10"));
  bars.SizeBox->setToolTip(QObject::tr("Font size"));
  bars.SizeBox->setStatusTip(QObject::tr("Size of the selected text in points"));
  bars.SizeBox->setMinimumContentsLength(3);
  bars.FontOptions()->addWidget(bars.FontBox);
  bars.FontOptions()->addWidget(bars.SizeBox);
  bars.FontOptions()->addActions({c.TextColor, c.BackColor});

  bars.TextOptions()->addActions({c.Bold, c.Italic, c.Underline, c.AllCaps});
  bars.TextOptions()->addSeparator();
  bars.TextOptions()->addActions({c.GrowFont, c.ShrinkFont});

  bars.ParagraphOptions()->addActions({c.AlignLeft, c.AlignCenter, c.AlignRight, c.Justify});
  bars.ParagraphOptions()->addSeparator();
  bars.ParagraphOptions()->addActions({c.Bullets, c.Numbering, c.Outdent, c.Indent});
  bars.ParagraphOptions()->addSeparator();
  bars.ParagraphOptions()->addActions({c.Spacing100, c.Spacing150});

  bars.TableOptions()->addActions({c.InsertTable, c.RowBelow, c.ColumnRight, c.DeleteRows,
                                   c.DeleteColumns, c.MergeCells, c.SplitCells, c.GridLines});

  // Default rows: tree and edit tools, then font and text, then paragraph and table.
  window->addToolBar(Qt::TopToolBarArea, bars.TreeTools());
  window->addToolBar(Qt::TopToolBarArea, bars.Edit());
  window->addToolBarBreak();
  window->addToolBar(Qt::TopToolBarArea, bars.FontOptions());
  window->addToolBar(Qt::TopToolBarArea, bars.TextOptions());
  window->addToolBarBreak();
  window->addToolBar(Qt::TopToolBarArea, bars.ParagraphOptions());
  window->addToolBar(Qt::TopToolBarArea, bars.TableOptions());
  return bars;
}

void SaveToolBarLayout(const TToolBars& bars, TIniFile& ini) {
  for (QToolBar* bar : bars.Bars) {
    const QString section = Section(bar);
    // A bar hidden since the start has never been laid out; its saved place
    // is still the best one to keep.
    if (!bar->isHidden() || !ini.HasSection(section)) {
      // Also reached by a hidden bar that has no section yet. Without these keys
      // RestoreToolBarLayout() would read 0 for both and sort the bar to the front.
      ini.WriteInteger(section, QStringLiteral("Left"), bar->x());
      ini.WriteInteger(section, QStringLiteral("Top"), bar->y());
    }
    // Must follow the HasSection() test: written first, it would create the section, and a hidden
    // bar would never get its Left and Top. isHidden() is used because isVisible() is false for
    // every bar while the window itself is not shown.
    ini.WriteBool(section, QStringLiteral("Visible"), !bar->isHidden());
  }
}

void RestoreToolBarLayout(QMainWindow* window, const TToolBars& bars, const TIniFile& ini) {
  struct Placed {
    QToolBar* bar;
    int left;
    int top;
  };
  // All positions are read before the window is touched, so the early return below leaves the
  // default rows whole.
  std::vector<Placed> placed;
  for (QToolBar* bar : bars.Bars) {
    const QString section = Section(bar);
    if (!ini.HasSection(section)) return;  // an older or partial file: keep the defaults
    placed.push_back({bar, ini.ReadInteger(section, QStringLiteral("Left"), 0),
                      ini.ReadInteger(section, QStringLiteral("Top"), 0)});
  }
  // Orders by row, then from left to right. Bars at (Left 200, Top 30), (0, 58) and (0, 30) become
  // (0, 30), (200, 30), (0, 58). Bars with equal positions keep their order in `Bars`.
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return a.top != b.top ? a.top < b.top : a.left < b.left;
  });
  // Rebuild the whole top area so no line break of the default rows is left over.
  window->removeToolBar(bars.Menu);
  // removeToolBar() takes a bar out of the layout and hides it but does not delete it, so the same
  // objects can be added again.
  for (const Placed& p : placed) window->removeToolBar(p.bar);
  window->addToolBar(Qt::TopToolBarArea, bars.Menu);
  // Adding a removed bar back does not show it, so this is needed or the menus would stay hidden.
  bars.Menu->show();
  for (size_t i = 0; i < placed.size(); ++i) {
    // A row starts after the menu bar and wherever Top changes: tops of 30, 30 and 58 give two
    // rows. Only exactly equal values share one.
    if (i == 0 || placed[i].top != placed[i - 1].top) window->addToolBarBreak();
    window->addToolBar(Qt::TopToolBarArea, placed[i].bar);
  }
  // Comes last because the removal above hid every bar. A section without the key counts as
  // visible.
  for (QToolBar* bar : bars.Bars) {
    bar->setVisible(ini.ReadBool(Section(bar), QStringLiteral("Visible"), true));
  }
}

}  // namespace bp
