// Failures as a person can act on them. The engine and the container word
// their errors for their own developers ("TVizaDatabaseManager.SetConnected
// - Invalid password or corrupted database file."); when a command on a
// notebook fails, bpn looks at the notebook itself and says what is wrong
// with it: missing, a folder, no notebook at all, protected by another
// password, held by another program, read-only. What it cannot tell it
// passes on with the class and method names taken off.
#pragma once

#include <string>
#include <vector>

namespace bp::cli {

// The notebook a command line names: the first word after the command (or
// after its subcommand, for the commands that have them); empty when none.
std::string NotebookOfCommand(const std::string& command, const std::vector<std::string>& args);

// Whether an error text needs PlainReason: it names the engine's classes,
// speaks of corrupted headers, or calls a folder missing. Texts that the
// commands word themselves are kept.
bool NeedsPlainWords(const std::string& notebook, const std::string& text);

// One line for "bpn: ..." about a failure of a command on `notebook` whose
// error said `text`. `advise_repair` is false for the repair itself, which
// must not send the user back to the command that just failed.
std::string PlainReason(const std::string& notebook, const std::string& text,
                        bool advise_repair = true);

// `text` without the developer's prefixes ("Error in TClass.Method - ",
// "TClass.Method - ") and with the container's own follow-up lines dropped.
std::string WithoutClassNames(const std::string& text);

// The first line of a container or engine text as a detail a person can read
// under a plain line: no class or method names, no variable names, no names
// of the container's own file type. Empty when it says nothing beyond "the
// header is damaged" or "the file is no notebook", which the plain line says.
std::string PlainDetail(const std::string& text);

// A line of a notebook's compact or repair log as the notebook's user reads
// it: class names off, and the files a table keeps inside the notebook
// ("/TEXT.bdf") named as that table's part ("the long values of table
// "TEXT"").
std::string PlainLogLine(const std::string& line);

}  // namespace bp::cli
