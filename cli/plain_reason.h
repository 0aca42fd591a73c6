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

#include "engine/plain_messages.h"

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

// The texts of engine/plain_messages.h, as bpn has always reached them.
using bp::PlainDetail;
using bp::PlainLogLine;
using bp::WithoutClassNames;

}  // namespace bp::cli
