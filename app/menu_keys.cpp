#include "app/menu_keys.h"

#include <QAction>
#include <QMenu>
#include <QHash>
#include <QSet>
#include <cstdint>
#include <vector>

namespace bp {
namespace {

constexpr const char* kWired = "bpAccessKeysWired";

// The letters a caption may underline, those that start a word first.
std::vector<int> Candidates(const QString& caption) {
  std::vector<int> starts, others;
  QSet<QChar> seen;
  for (int i = 0; i < caption.size(); ++i) {
    if (!caption[i].isLetterOrNumber() || seen.contains(caption[i].toLower())) continue;
    seen.insert(caption[i].toLower());
    const bool wordStart = i == 0 || !caption[i - 1].isLetterOrNumber();
    (wordStart ? starts : others).push_back(i);
  }
  starts.insert(starts.end(), others.begin(), others.end());
  return starts;
}

// Gives item `k` a letter, moving earlier items to other letters of theirs
// when that frees one (augmenting paths), so that every item gets a letter
// whenever the menu's captions allow it.
bool Match(std::size_t k, const std::vector<QString>& captions,
           const std::vector<std::vector<int>>& candidates, QHash<QChar, std::size_t>& owner,
           std::vector<int>& chosen, QSet<QChar>& visited) {
  for (const int at : candidates[k]) {
    const QChar letter = captions[k][at].toLower();
    if (visited.contains(letter)) continue;
    visited.insert(letter);
    const auto held = owner.find(letter);
    if (held == owner.end() ||
        (held.value() != SIZE_MAX &&
         Match(held.value(), captions, candidates, owner, chosen, visited))) {
      owner[letter] = k;
      chosen[k] = at;
      return true;
    }
  }
  return false;
}

void Assign(QMenu* menu) {
  const QList<QAction*> actions = menu->actions();
  // Letters already set by hand stay where they are.
  QHash<QChar, std::size_t> owner;
  for (QAction* action : actions) {
    const QChar key = AccessKey(action->text());
    if (!key.isNull()) owner[key] = SIZE_MAX;
  }
  std::vector<QAction*> open;
  std::vector<QString> captions;
  std::vector<std::vector<int>> candidates;
  for (QAction* action : actions) {
    if (action->isSeparator() || action->text().isEmpty()) continue;
    if (!AccessKey(action->text()).isNull()) continue;
    open.push_back(action);
    captions.push_back(action->text());
    candidates.push_back(Candidates(action->text()));
  }
  std::vector<int> chosen(open.size(), -1);
  for (std::size_t k = 0; k < open.size(); ++k) {
    QSet<QChar> visited;
    Match(k, captions, candidates, owner, chosen, visited);
  }
  for (std::size_t k = 0; k < open.size(); ++k) {
    if (chosen[k] < 0) continue;
    const QString& caption = captions[k];
    const int at = chosen[k];
    // A literal ampersand in the caption stays one.
    QString withKey = caption;
    withKey.replace(QLatin1Char('&'), QStringLiteral("&&"));
    const int shifted = at + static_cast<int>(caption.left(at).count(QLatin1Char('&')));
    withKey.insert(shifted, QLatin1Char('&'));
    open[k]->setText(withKey);
  }
  for (QAction* action : actions) {
    if (QMenu* sub = action->menu()) GiveAccessKeys(sub);
  }
}

}  // namespace

QChar AccessKey(const QString& caption) {
  for (int i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != QLatin1Char('&')) continue;
    if (caption[i + 1] == QLatin1Char('&')) {
      ++i;
      continue;
    }
    return caption[i + 1].toLower();
  }
  return {};
}

void GiveAccessKeys(QMenu* menu) {
  if (!menu) return;
  if (!menu->property(kWired).toBool()) {
    menu->setProperty(kWired, true);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { Assign(menu); });
  }
  Assign(menu);
}

}  // namespace bp
