// Product name and version shown in captions, dialogs and `bpn --version`.
#pragma once

namespace bp {

inline constexpr const char* kProductName = "Branchpad";
// The version is written once, in project(VERSION) of the top CMakeLists.txt;
// the targets that show it link bp_version, which defines BP_VERSION.
#ifndef BP_VERSION
#error "BP_VERSION is not defined: link this target with bp_version"
#endif
inline constexpr const char* kProductVersion = BP_VERSION;
inline constexpr const char* kProductTitle = "Branchpad " BP_VERSION;
inline constexpr int kBuildNumber = 180;

}  // namespace bp
