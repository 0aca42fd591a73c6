// What the program does before any window exists: answering --help and
// --version, and refusing plainly when there is no display to show a window on.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bp {

enum class TStartRequest {
  Run,      // start the window
  Help,     // print HelpText() and exit 0
  Version,  // print VersionText() and exit 0
};

// `arguments` without the program name. -h/--help and -v/--version anywhere
// before a "--" are requests; everything else belongs to the window (the
// notebook argument) or to the toolkit (-platform, -style, ...).
TStartRequest StartRequest(const std::vector<std::string>& arguments);

std::string HelpText();
std::string VersionText();

// Reads an environment variable; empty when unset.
using TEnvironment = std::function<std::string(const char* name)>;

// Empty when a window can be attempted: a platform was chosen explicitly
// (QT_QPA_PLATFORM or -platform) or an X or Wayland display is named.
// Otherwise the one-line reason to print before exiting with status 1.
std::string MissingDisplayReason(const std::vector<std::string>& arguments,
                                 const TEnvironment& environment);

}  // namespace bp
