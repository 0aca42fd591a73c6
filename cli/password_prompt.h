// Passwords for `bpn`. They never come from the command line, where other
// users could read them from the process list: a variable of the environment
// names one, and when it is unset and a terminal is attached the user is asked
// on the terminal with echo turned off.
#pragma once

#include <optional>
#include <string>

namespace bp::cli {

// True when the user can be asked: standard input or standard error is a
// terminal and the controlling terminal can be opened.
bool TerminalAttached();

// The value of variable, or, when it is unset, the answer to prompt typed on
// the terminal; with confirm the user types it twice and must type the same.
// Without a variable and a terminal the result is the empty password.
// Throws bp::Exception when the two entries differ or the terminal fails.
std::string ObtainPassword(const char* variable, const std::string& prompt, bool confirm);

// Reads one line from the terminal without echo; nullopt when there is no
// terminal.
std::optional<std::string> ReadHiddenLine(const std::string& prompt);

}  // namespace bp::cli
