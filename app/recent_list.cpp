#include "app/recent_list.h"

#include <algorithm>

#include "app/ini_file.h"

namespace bp {

namespace {

const QString kCountKey = QStringLiteral("Count");
const QString kValueKey = QStringLiteral("Value");

// More than any program of ours ever writes; bounds the work on a damaged file.
constexpr int kMaxStoredEntries = 1000;

QString Section() { return QString::fromLatin1(TRecentList::kSection); }

}  // namespace

bool TRecentList::IsUsable(const QString& path) const {
  return !path.trimmed().isEmpty() && !path.contains(QLatin1Char('\n')) &&
         !path.contains(QLatin1Char('\r')) && !Contains(path);
}

bool TRecentList::Add(const QString& path) {
  if (!IsUsable(path)) return false;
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
  // Stored newest first. Unusable and repeated entries are skipped, and the first
  // ten good ones are kept, so the newer of two spellings of one path wins.
  const int count = std::clamp(ini.ReadInteger(Section(), kCountKey, 0), 0, kMaxStoredEntries);
  for (int i = 0; i < count && entries_.size() < kMaxEntries; ++i) {
    const QString path = ini.ReadString(Section(), kValueKey + QString::number(i));
    if (IsUsable(path)) entries_.append(path);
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
