// The first line of a failure the window shows. The engine words its errors
// for its developers and names its classes ("TVizaDatabaseManager.SetConnected
// - Invalid password or corrupted database file."); those texts stay, as the
// detail a bug report needs, but above them the window says what failed in
// words a user can act on: the notebook is missing, a folder, held by another
// program, read-only, not a notebook or damaged, or the disk is full. It
// finds out by looking at the notebook file itself.
#pragma once

#include <QString>

namespace bp {

// Whether `text` is one of the engine's developer texts (class and method
// names, handles, error numbers) that needs a plain line above it.
bool NamesEngineInternals(const QString& text);

// `text` with a plain first line above it when it needs one (else `text` as
// it is). `notebook` is the file the failed command worked on (empty when
// none); `password` the one it was opened with.
QString WithPlainFirstLine(const QString& text, const QString& notebook, const QString& password);

}  // namespace bp
