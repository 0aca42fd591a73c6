// Access keys of the menus: every item gets an underlined letter, unique
// within its menu, so that each command can be reached from the keyboard.
//
// Captions are written without them; a caption that already has one keeps
// it. The others take the first free letter that starts a word, else any free
// letter or digit of the caption. The keys are given again whenever a menu
// is about to show, so items added later (the recent list, the editor's own
// commands) get theirs too.
#pragma once

#include <QChar>
#include <QString>

class QMenu;

namespace bp {

// Gives the keys to `menu` and its submenus now and before each showing.
void GiveAccessKeys(QMenu* menu);

// The letter a caption's access key stands for, lower-cased; null when none.
QChar AccessKey(const QString& caption);

}  // namespace bp
