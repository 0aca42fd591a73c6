/*
 * Works out, from the command line and the environment, what the program should answer before a
 * window exists. Nothing here prints or exits: the functions return a request or a text, and the
 * caller acts on it. Both argument scans stop at "--", so what follows it is never taken for an
 * option. The environment is read through a function passed in, which lets tests supply their own
 * variables.
 */
#include "app/startup.h"

#include "app/app_paths.h"
#include "app/command_line.h"
#include "platform/version.h"

namespace bp {

TStartRequest StartRequest(const std::vector<std::string>& arguments) {
  // The first match wins, so "--help --version" asks for help. Whole arguments are compared, so
  // "--helpme" is no request.
  for (const std::string& argument : arguments) {
    if (argument == "--") break;
    if (argument == "-h" || argument == "--help") return TStartRequest::Help;
    if (argument == "-v" || argument == "--version") return TStartRequest::Version;
  }
  return TStartRequest::Run;
}

std::string HelpText() {
  return std::string("Usage: branchpad [OPTION] [NOTEBOOK") + kNotebookExtension +
         "]\n"
         "The " +
         kProductName +
         " notes organiser: trees of notes kept in one notebook file.\n"
         "\n"
         "Options:\n"
         "  -h, --help     show this help and exit\n"
         "  -v, --version  show the version and exit\n"
         "The toolkit's own options (-platform NAME, -style NAME, ...) are accepted too.\n"
         "\n"
         "A notebook argument is accepted only with the " +
         kNotebookExtension +
         " extension (in any letter case)\n"
         "and is opened at start; a protected notebook asks for its password.\n"
         "\n"
         "Settings (options.ini) and the data folder live beside the program when its\n"
         "folder is writable, otherwise in ~/.config/Branchpad and ~/Documents/Branchpad;\n" +
         kConfigDirVariable +
         " names one folder for both.\n"
         "The command-line tool bpn reads and writes notebooks without a window.\n";
}

std::string VersionText() {
  return std::string("branchpad (") + kProductName + ") " + kProductVersion + ", build " +
         std::to_string(kBuildNumber) + "\n";
}

std::string MissingDisplayReason(const std::vector<std::string>& arguments,
                                 const TEnvironment& environment) {
  // A variable that is set but empty counts as unset, here and for the two display variables
  // below.
  if (!environment("QT_QPA_PLATFORM").empty()) return {};
  // The option counts only if another argument follows it, so a lone "-platform" chooses nothing.
  // Writing the bound as i + 1 also keeps an empty list from wrapping round, as size() - 1 would.
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "--") break;
    if (arguments[i] == "-platform" || arguments[i] == "--platform") return {};
  }
  if (!environment("DISPLAY").empty() || !environment("WAYLAND_DISPLAY").empty()) return {};
  return "branchpad: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is "
         "set)";
}

}  // namespace bp
