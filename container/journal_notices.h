// Journal notices: what opening a notebook did with a journal that was not
// its own, for the program to tell its user. The container cannot show
// anything, and a notebook is opened deep below the command that asked for
// it, so the page file posts the sentence here and the window or `bpn`
// takes it once the command is done. Single-threaded, like the rest.
#pragma once

#include <string>
#include <vector>

namespace bp {

void PostJournalNotice(std::string text);
// The notices posted since the last call, oldest first; clears them.
std::vector<std::string> TakeJournalNotices();

}  // namespace bp
