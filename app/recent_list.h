// The recent-notebooks list behind File > Reopen: full paths, newest first.
//
// Adding a path puts it at the top and drops whatever falls beyond the tenth
// entry; adding a path that is already listed (compared without regard to case)
// changes nothing, so reopening a notebook never reorders the list. Loading from
// the settings applies the same rules, so a hand-edited file cannot smuggle in
// duplicates, blanks or an eleventh entry.
#pragma once

#include <QString>
#include <QStringList>

namespace bp {

class TIniFile;

class TRecentList {
 public:
  static constexpr int kMaxEntries = 10;
  // Where the list lives in options.ini.
  static constexpr const char* kSection = "OpenDatabase";
  static constexpr const char* kCaption = "Branchpad files";

  const QStringList& Entries() const { return entries_; }
  bool IsEmpty() const { return entries_.isEmpty(); }

  // False when the path was empty, contained a line break or was already listed.
  bool Add(const QString& path);
  // Takes one entry out (the Reopen menu removes a chosen entry before using it).
  bool Remove(const QString& path);
  bool Contains(const QString& path) const;
  void Clear() { entries_.clear(); }

  void Load(const TIniFile& ini);
  void Save(TIniFile& ini) const;

 private:
  bool IsUsable(const QString& path) const;

  QStringList entries_;
};

}  // namespace bp
