// The settings file: a plain INI text of [sections] and key=value lines.
//
// Our own small reader and writer rather than QSettings, because the file starts
// with a comment line that must survive every save and QSettings drops comments.
// Section and key names are compared without regard to case; sections and keys
// keep the order in which they were first set, so a saved file reads naturally.
//
// Reading is forgiving: a missing or unreadable file, binary noise, lines without
// "=" and keys outside any section are ignored, and whatever could be read stays.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace bp {

class TIniFile {
 public:
  // The first line of every saved file.
  static constexpr const char* kHeaderComment = ";Automatically generated file. DO NOT MODIFY!!!";

  // Replaces the contents by the file's; false (and empty contents) when the file
  // cannot be read.
  bool Load(const QString& path);
  // Writes the whole file through a temporary file and a rename, so an interrupted
  // save never leaves half a settings file behind. False when writing failed.
  bool Save(const QString& path) const;

  // Parses INI text (used by Load; public for tests of odd input).
  void Parse(const QString& text);
  QString ToText() const;

  QString ReadString(const QString& section, const QString& key,
                     const QString& defaultValue = {}) const;
  // Integers outside int range or not numbers at all give the default.
  int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
  bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;

  // Values must be one line: line breaks are replaced by blanks.
  void WriteString(const QString& section, const QString& key, const QString& value);
  void WriteInteger(const QString& section, const QString& key, int value);
  void WriteBool(const QString& section, const QString& key, bool value);

  bool HasSection(const QString& section) const;
  void EraseSection(const QString& section);
  QStringList Sections() const;

 private:
  struct Entry {
    QString key;
    QString value;
  };
  struct Section {
    QString name;
    std::vector<Entry> entries;
  };

  const Section* FindSection(const QString& name) const;
  Section& SectionFor(const QString& name);
  const Entry* FindEntry(const QString& section, const QString& key) const;

  std::vector<Section> sections_;
};

}  // namespace bp
