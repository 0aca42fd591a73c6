#include "app/menu_keys.h"

#include <QAction>
#include <QMenu>
#include <QSet>

namespace bp {
namespace {

constexpr const char* kWired = "bpAccessKeysWired";

// Index of the letter to underline, or -1.
int Choose(const QString& caption, const QSet<QChar>& used) {
  for (int i = 0; i < caption.size(); ++i) {
    const bool wordStart = i == 0 || !caption[i - 1].isLetterOrNumber();
    if (wordStart && caption[i].isLetterOrNumber() && !used.contains(caption[i].toLower()))
      return i;
  }
  for (int i = 0; i < caption.size(); ++i) {
    if (caption[i].isLetterOrNumber() && !used.contains(caption[i].toLower())) return i;
  }
  return -1;
}

void Assign(QMenu* menu) {
  QSet<QChar> used;
  const QList<QAction*> actions = menu->actions();
  for (QAction* action : actions) {
    const QChar key = AccessKey(action->text());
    if (!key.isNull()) used.insert(key);
  }
  for (QAction* action : actions) {
    if (action->isSeparator() || action->text().isEmpty()) continue;
    if (!AccessKey(action->text()).isNull()) continue;
    const QString caption = action->text();
    const int at = Choose(caption, used);
    if (at < 0) continue;
    used.insert(caption[at].toLower());
    // A literal ampersand in the caption stays one.
    QString withKey = caption;
    withKey.replace(QLatin1Char('&'), QStringLiteral("&&"));
    int shifted = at + static_cast<int>(caption.left(at).count(QLatin1Char('&')));
    withKey.insert(shifted, QLatin1Char('&'));
    action->setText(withKey);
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
