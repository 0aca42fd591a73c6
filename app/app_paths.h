// Where the program finds its files: the program folder (help page), the folder
// of options.ini and the data folder that the file dialogs start in.
//
// A portable copy keeps everything beside the executable; an installed copy, whose
// folder the user cannot write, keeps options.ini in ~/.config/Branchpad and its
// data in ~/Documents/Branchpad. BRANCHPAD_CONFIG_DIR puts both options.ini and
// the data folder into one folder of the caller's choice (tests, several profiles).
#pragma once

#include <QString>

namespace bp {

struct TAppPaths {
  QString programDir;  // folder of the executable
  QString configDir;   // folder of options.ini
  QString dataDir;     // default folder of the file dialogs

  QString SettingsFile() const;
  QString HelpFile() const;  // beside the program, else in ../share/branchpad

  // The paths for an executable in `programDir`, following the rules above.
  static TAppPaths Resolve(const QString& programDir);
  // Everything inside one folder (BRANCHPAD_CONFIG_DIR, tests).
  static TAppPaths InFolder(const QString& programDir, const QString& folder);
};

// File names inside those folders.
inline constexpr const char* kSettingsFileName = "options.ini";
inline constexpr const char* kHelpFileName = "Branchpad.html";
inline constexpr const char* kDataFolderName = "data";
inline constexpr const char* kConfigDirVariable = "BRANCHPAD_CONFIG_DIR";

}  // namespace bp
