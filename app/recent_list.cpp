#include "app/recent_list.h"

#include "app/ini_file.h"

namespace bp {

namespace {

const QString kCountKey = QStringLiteral("Count");
const QString kValueKey = QStringLiteral("Value");

QString Section() { return QString::fromLatin1(TRecentList::kSection); }

}  // namespace

bool TRecentList::Add(const QString& path) {
  if (path.trimmed().isEmpty() || path.contains(QLatin1Char('\n')) ||
      path.contains(QLatin1Char('\r')) || Contains(path)) {
    return false;
  }
  entries_.prepend(path);
  while (entries_.size() > kMaxEntries) entries_.removeLast();
  return true;
}

bool TRecentList::Remove(const QString& path) {
  for (qsizetype i = 0; i < entries_.size(); ++i) {
    if (entries_[i].compare(path, Qt::CaseInsensitive) == 0) {
      entries_.removeAt(i);
      return true;
    }
  }
  return false;
}

bool TRecentList::Contains(const QString& path) const {
  return entries_.contains(path, Qt::CaseInsensitive);
}

void TRecentList::Load(const TIniFile& ini) {
  entries_.clear();
  const int count = ini.ReadInteger(Section(), kCountKey, 0);
  // Stored newest first; adding oldest first rebuilds the same order.
  for (int i = std::min(count, kMaxEntries) - 1; i >= 0; --i) {
    Add(ini.ReadString(Section(), kValueKey + QString::number(i)));
  }
}

void TRecentList::Save(TIniFile& ini) const {
  ini.EraseSection(Section());
  ini.WriteString(Section(), QStringLiteral("Caption"), QString::fromLatin1(kCaption));
  ini.WriteInteger(Section(), kCountKey, static_cast<int>(entries_.size()));
  for (qsizetype i = 0; i < entries_.size(); ++i) {
    ini.WriteString(Section(), kValueKey + QString::number(i), entries_[i]);
  }
}

}  // namespace bp
