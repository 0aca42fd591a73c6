/*
 * Keeps settings in memory as an ordered list of sections, each with an ordered list of key and
 * value strings, and converts that list to and from INI text. Loading decodes the file and hands
 * it to the parser, which stores entries through the same write method that callers use. The typed
 * reads and writes are thin layers over those strings. Names match without regard to case, and
 * lookups scan from the front, so order and first spelling survive a round trip.
 */
#include "app/ini_file.h"

#include <QFile>
#include <QSaveFile>

namespace bp {

namespace {

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// A line break inside a value would be parsed back as a separate line, so each CR and each LF
// becomes a space: "a\r\nb" is stored with two spaces between the letters.
QString OneLine(QString value) {
  value.replace(QLatin1Char('\r'), QLatin1Char(' '));
  value.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return value;
}

}  // namespace

bool TIniFile::Load(const QString& path) {
  // Cleared before the file is opened, so a failed load leaves no settings behind, not the
  // previous ones.
  sections_.clear();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return false;
  Parse(QString::fromUtf8(bytes));
  return true;
}

bool TIniFile::Save(const QString& path) const {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
  file.write(ToText().toUtf8());
  // QSaveFile writes to a temporary file and replaces the target only here. An earlier write error
  // also makes commit return false, so the old file stays in place.
  return file.commit();
}

void TIniFile::Parse(const QString& text) {
  sections_.clear();
  QString current;  // empty while outside any section
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (QString line : lines) {
    // Values are cut from the untrimmed line, so the CR of a CRLF ending has to go first or it
    // would end up in the value.
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) ||
        trimmed.startsWith(QLatin1Char('#'))) {
      continue;
    }
    if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
      current = trimmed.mid(1, trimmed.size() - 2).trimmed();
      // Registers the section even if no entries follow, so HasSection finds it and ToText writes
      // it back. A blank name such as "[ ]" leaves current empty, and the lines below it are
      // skipped until the next named header.
      if (!current.isEmpty()) SectionFor(current);
      continue;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // Drops lines without '=' (-1) and lines that begin with it (0).
    if (current.isEmpty() || equals <= 0) continue;
    const QString key = line.left(equals).trimmed();
    // Only the key is trimmed and only the first '=' splits: "a = b=c" gives key "a" and value "
    // b=c". A repeated key overwrites the earlier value but keeps its position.
    if (!key.isEmpty()) WriteString(current, key, line.mid(equals + 1));
  }
}

QString TIniFile::ToText() const {
  QString text = QString::fromLatin1(kHeaderComment) + QLatin1Char('\n');
  for (const Section& section : sections_) {
    text += QLatin1Char('[') + section.name + QLatin1String("]\n");
    for (const Entry& entry : section.entries) {
      text += entry.key + QLatin1Char('=') + entry.value + QLatin1Char('\n');
    }
    text += QLatin1Char('\n');
  }
  return text;
}

QString TIniFile::ReadString(const QString& section, const QString& key,
                             const QString& defaultValue) const {
  const Entry* entry = FindEntry(section, key);
  return entry ? entry->value : defaultValue;
}

// The default also covers text that is not a whole decimal int, such as "12px", an empty value or
// a number out of range.
int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
  const Entry* entry = FindEntry(section, key);
  if (entry == nullptr) return defaultValue;
  bool ok = false;
  const int value = entry->value.trimmed().toInt(&ok);
  return ok ? value : defaultValue;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
  const Entry* entry = FindEntry(section, key);
  if (entry == nullptr) return defaultValue;
  const QString value = entry->value.trimmed();
  if (value == QLatin1String("1") || SameName(value, QStringLiteral("true"))) return true;
  if (value == QLatin1String("0") || SameName(value, QStringLiteral("false"))) return false;
  // Any other text, such as "yes" or "2", counts as unset.
  return defaultValue;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  Section& target = SectionFor(section);
  for (Entry& entry : target.entries) {
    if (SameName(entry.key, key)) {
      entry.value = OneLine(value);
      return;
    }
  }
  target.entries.push_back({key, OneLine(value)});
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
  WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
  WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::HasSection(const QString& section) const { return FindSection(section) != nullptr; }

void TIniFile::EraseSection(const QString& section) {
  std::erase_if(sections_, [&](const Section& s) { return SameName(s.name, section); });
}

QStringList TIniFile::Sections() const {
  QStringList names;
  for (const Section& section : sections_) names << section.name;
  return names;
}

const TIniFile::Section* TIniFile::FindSection(const QString& name) const {
  for (const Section& section : sections_) {
    if (SameName(section.name, name)) return &section;
  }
  return nullptr;
}

// Unlike FindSection, adds the section at the end when no name matches, so a write never fails for
// want of one.
TIniFile::Section& TIniFile::SectionFor(const QString& name) {
  for (Section& section : sections_) {
    if (SameName(section.name, name)) return section;
  }
  sections_.push_back({OneLine(name), {}});
  return sections_.back();
}

// Null means that either the section or the key is absent; a key with an empty value still yields
// an entry, so ReadString returns the empty text and not the default.
const TIniFile::Entry* TIniFile::FindEntry(const QString& section, const QString& key) const {
  const Section* found = FindSection(section);
  if (found == nullptr) return nullptr;
  for (const Entry& entry : found->entries) {
    if (SameName(entry.key, key)) return &entry;
  }
  return nullptr;
}

}  // namespace bp
