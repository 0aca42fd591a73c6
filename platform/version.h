// Product name and version shown in captions, dialogs and `bpn --version`.
#pragma once

namespace bp {

inline constexpr const char* kProductName = "Branchpad";
inline constexpr const char* kProductVersion = "1.0";
inline constexpr const char* kProductTitle = "Branchpad 1.0";
inline constexpr int kBuildNumber = 180;

}  // namespace bp
