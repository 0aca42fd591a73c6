// The program's one optional argument: a notebook to open at start.
#pragma once

#include <QString>
#include <QStringList>

namespace bp {

// The notebook extension, for file dialogs and the argument rule.
inline constexpr const char* kNotebookExtension = ".bpn";

// `arguments` as QCoreApplication::arguments() gives them (program first). Returns
// the absolute path of the first argument when its extension, in any letter case,
// is the notebook extension; an empty string for anything else.
QString NotebookArgument(const QStringList& arguments);

}  // namespace bp
