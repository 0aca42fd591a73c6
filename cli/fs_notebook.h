// Opening a notebook for `bpn fs`, and the messages a person reads when that
// or a later step fails. The container's own texts stay exactly as they are;
// bpn puts one plain line before them that says what happened to which file
// (by its full path) and, where there is one, what to do about it.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "container/single_file_system.h"

namespace bp::cli {

// The notebook's path as the messages show it: absolute, so a message copied
// from a script's log names the file without doubt.
std::string FullNotebookPath(const std::string& notebook);

// Opens a notebook for reading or writing. A notebook that another program
// holds for writing is tried again every fraction of a second for up to
// wait_seconds (0: refused at once). Throws bp::Exception with a message as
// ExplainFailure makes it.
std::unique_ptr<TESingleFileSystem> OpenFsNotebook(const std::string& notebook, bool writable,
                                                   double wait_seconds = 0);

// The notebook's container password: BPN_PASSWORD, or asked on the
// terminal; empty without asking when the notebook has none. Throws when it
// has one and there is neither the variable nor a terminal.
// The password for repairing a notebook whose header may be damaged: the
// header's cipher byte as it stands decides whether to ask for one.
std::string RepairPasswordFor(const std::string& notebook);
std::string NotebookPassword(const std::string& notebook);

// The message for a failure of a command on notebook: a plain first line and,
// on the next line, the container's text (without class names) when it says
// more than that line. `advise_repair` is false for the repair itself.
std::string ExplainFailure(const std::string& notebook, const std::exception& error,
                           bool advise_repair = true);
// Refuses a folder given as a notebook, which the container would call a
// damaged header.
void RefuseFolder(const std::string& notebook);

}  // namespace bp::cli
