// The settings file, the recent-notebooks list and the command-line rule.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/app_paths.h"
#include "app/command_line.h"
#include "app/ini_file.h"
#include "app/recent_list.h"
#include "app/window_placement.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The order of the writes matters: the last check expects the sections in the order they were
// first written.
TEST(IniFileTest, SavedFileStartsWithTheCommentAndReadsBack) {
  TempDir dir;
  const QString path = Q(dir.Path("options.ini"));
  TIniFile ini;
  ini.WriteString("FormMain", "Title", "a=b; c");  // '=' and ';' inside a value
  ini.WriteInteger("FormMain", "Width", -12);
  ini.WriteBool("tbEdit", "Visible", false);
  // An entry takes one line of the file, so a line break cannot be kept; it reads back as a blank,
  // giving "two lines".
  ini.WriteString("Line", "Value", "two\nlines");
  ASSERT_TRUE(ini.Save(path));

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The file is opened without text translation and readLine() keeps the line end, so this pins
  // the exact bytes, a bare "\n" included.
  EXPECT_EQ(file.readLine(), QByteArray(";Automatically generated file. DO NOT MODIFY!!!\n"));

  // A second, empty object, so the values can come only from the file.
  TIniFile back;
  ASSERT_TRUE(back.Load(path));
  EXPECT_EQ(back.ReadString("formmain", "TITLE"), "a=b; c");  // names ignore case
  // The defaults here and below (0 and true) differ from what was saved, so a value that failed to
  // read cannot pass by accident.
  EXPECT_EQ(back.ReadInteger("FormMain", "Width", 0), -12);
  EXPECT_FALSE(back.ReadBool("tbEdit", "Visible", true));
  EXPECT_EQ(back.ReadString("Line", "Value"), "two lines");
  EXPECT_EQ(back.Sections(), QStringList({"FormMain", "tbEdit", "Line"}));
}

// One TAppPaths object is asked three times while files appear, so HelpFile() has to look at the
// disk on each call; an answer kept from construction would fail here.
TEST(AppPathsTest, HelpPageBesideTheProgramElseInTheInstalledShareFolder) {
  TempDir dir;
  ASSERT_TRUE(QDir().mkpath(Q(dir.Path("bin"))));
  ASSERT_TRUE(QDir().mkpath(Q(dir.Path("share/branchpad"))));
  const TAppPaths paths = TAppPaths::InFolder(Q(dir.Path("bin")), Q(dir.path()));
  // Neither there: the place beside the program, which Help then finds missing.
  EXPECT_EQ(paths.HelpFile(), Q(dir.Path("bin/Branchpad.html")));

  // Opening for writing creates an empty file, and its existence alone is enough to be chosen.
  QFile shared(Q(dir.Path("share/branchpad/Branchpad.html")));
  ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
  shared.close();
  EXPECT_EQ(paths.HelpFile(), Q(dir.Path("share/branchpad/Branchpad.html")));

  QFile beside(Q(dir.Path("bin/Branchpad.html")));  // a build tree or portable copy
  ASSERT_TRUE(beside.open(QIODevice::WriteOnly));
  beside.close();
  EXPECT_EQ(paths.HelpFile(), Q(dir.Path("bin/Branchpad.html")));
}

TEST(IniFileTest, OddInputGivesDefaultsForWhatCannotBeRead) {
  TIniFile ini;
  ini.Parse(
      QString::fromLatin1("orphan=1\n[]\nx=2\n[S]\r\nnoequals\n=novalue\n"
                          "Num=12abc\nBool=maybe\nKept=yes\r\n[S]\nMore=1\n\x01\xff\x00\x7f"));
  // Neither "orphan=1", which stands before any section, nor "x=2" under "[]" creates a section
  // without a name.
  EXPECT_FALSE(ini.HasSection(""));
  // The whole value must be a number: "12abc" gives the default 7, not 12.
  EXPECT_EQ(ini.ReadInteger("S", "Num", 7), 7);
  EXPECT_TRUE(ini.ReadBool("S", "Bool", true));
  // This line and the "[S]" header end in "\r\n"; the carriage return belongs to neither the value
  // nor the section name.
  EXPECT_EQ(ini.ReadString("S", "Kept"), "yes");
  EXPECT_EQ(ini.ReadString("S", "More"), "1");  // a repeated section continues the first
  EXPECT_EQ(ini.Sections(), QStringList({"S"}));

  // The object still holds section S from Parse(), so the next two checks show that a failed
  // Load() leaves it empty rather than with its old content.
  TempDir dir;
  EXPECT_FALSE(ini.Load(Q(dir.Path("missing.ini"))));
  EXPECT_TRUE(ini.Sections().isEmpty());
}

TEST(RecentListTest, KeepsTheTenNewestAndIgnoresListedPathsInAnyCase) {
  TRecentList list;
  // Twelve additions to a list of ten: 1 and 2, the oldest, drop off the end, leaving 12 at the
  // front down to 3 at the back.
  for (int i = 1; i <= 12; ++i) EXPECT_TRUE(list.Add(QString("/n/%1.bpn").arg(i)));
  ASSERT_EQ(list.Entries().size(), 10);
  EXPECT_EQ(list.Entries().front(), "/n/12.bpn");
  EXPECT_EQ(list.Entries().back(), "/n/3.bpn");

  const QStringList before = list.Entries();
  EXPECT_FALSE(list.Add("/N/5.BPN"));  // listed already: no move to the top
  EXPECT_FALSE(list.Add(""));
  EXPECT_FALSE(list.Add("  "));
  EXPECT_FALSE(list.Add("/n/a\nb.bpn"));
  EXPECT_EQ(list.Entries(), before);

  // Remove() ignores case as Add() does. Since Add() refuses a listed path, removing it first is
  // what brings an entry back to the top.
  EXPECT_TRUE(list.Remove("/n/12.BPN"));
  EXPECT_TRUE(list.Add("/n/12.bpn"));
  EXPECT_EQ(list.Entries().front(), "/n/12.bpn");
}

TEST(RecentListTest, SurvivesTheSettingsFileAndCleansHandEditedEntries) {
  TRecentList list;
  list.Add("/b/Older.bpn");
  list.Add("/a/Newer.bpn");
  TIniFile ini;
  list.Save(ini);
  EXPECT_EQ(ini.ReadString("OpenDatabase", "Caption"), "Branchpad files");

  // Load() must take the entries in file order. Passing them one by one through Add(), which puts
  // each at the front, would turn the list round.
  TRecentList back;
  back.Load(ini);
  EXPECT_EQ(back.Entries(), QStringList({"/a/Newer.bpn", "/b/Older.bpn"}));

  TIniFile edited;
  QString text = "[OpenDatabase]\nCount=14\nValue0=/x.bpn\nValue1=/X.BPN\nValue2=\n";
  // The usable entries are /x.bpn and /f3.bpn to /f13.bpn, twelve in all. Load() keeps the first
  // ten in file order, so /f11.bpn is last and the final two are left out.
  for (int i = 3; i < 14; ++i) text += QString("Value%1=/f%1.bpn\n").arg(i);
  edited.Parse(text);
  back.Load(edited);
  // The duplicate in other letters and the blank are skipped; ten good ones remain.
  EXPECT_EQ(back.Entries().size(), 10);
  EXPECT_EQ(back.Entries().front(), "/x.bpn");
  EXPECT_EQ(back.Entries().back(), "/f11.bpn");

  // With a Count that is no number no entry is taken, not even the good Value0, and the ten
  // entries from the load before are gone too.
  edited.Parse("[OpenDatabase]\nCount=garbage\nValue0=/x.bpn\n");
  back.Load(edited);
  EXPECT_TRUE(back.IsEmpty());
}

TEST(CommandLineTest, OnlyTheNotebookExtensionInAnyCaseIsKept) {
  // `arguments` includes the program name, so the notebook is expected at index 1; a list without
  // even a program name must also be handled.
  struct Case {
    QStringList arguments;
    bool kept;
  };
  const Case cases[] = {
      {{"branchpad", "/home/u/Notes.bpn"}, true},
      {{"branchpad", "/home/u/NOTES.BPN"}, true},
      {{"branchpad", "/home/u/n.Bpn"}, true},
      {{"branchpad", "/home/u/archive.tar.bpn"}, true},
      {{"branchpad", "/home/u/n.bpn", "/home/u/other.txt"}, true},
      {{"branchpad", "/home/u/n.bpn.txt"}, false},
      {{"branchpad", "/home/u/n.bpnx"}, false},
      {{"branchpad", "/home/u/bpn"}, false},
      {{"branchpad", "/home/u/dir.bpn/notes"}, false},
      {{"branchpad", "/home/u/n.txt", "/home/u/n.bpn"}, false},  // only the first counts
      {{"branchpad", ""}, false},
      {{"branchpad"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    const QString kept = NotebookArgument(c.arguments);
    // An empty string means that no notebook was given.
    EXPECT_EQ(!kept.isEmpty(), c.kept) << c.arguments.join(' ').toStdString();
    if (c.kept) {
      EXPECT_EQ(kept, c.arguments[1]);
    }
  }
  // A relative path is kept as a full path.
  EXPECT_TRUE(NotebookArgument({"branchpad", "rel/n.bpn"}).startsWith('/'));
}

TEST(WindowPlacementTest, FirstSizeIsComfortableForTheScreen) {
  struct Case {
    QSize available;
    QSize size;
  };
  // Fractions are cut off: 1366 * 2 / 3 gives 910. For 800x600 the shares are 533x450, raised to
  // the minimum 669x474. For 3840x2100 they are 2560x1575, lowered to 1600x1100. The screen limit
  // comes after the minimum, or 640x440 would get a window larger than itself.
  const Case cases[] = {
      {{1920, 1040}, {1280, 780}},  // two thirds wide, three quarters high
      {{1366, 728}, {910, 546}},    {{800, 600}, {669, 474}},  // never below the design size...
      {{640, 440}, {640, 440}},                                // ...unless the screen is smaller
      {{3840, 2100}, {1600, 1100}},  // nor sprawling on a very large screen
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComfortableWindowSize(c.available), c.size)
        << c.available.width() << "x" << c.available.height();
  }
}

}  // namespace
}  // namespace bp
