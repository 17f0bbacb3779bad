#pragma once
// What the platform adds to the search for an app-mode browser window.

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Browsers installed in the system's own way, most preferred first, beyond those under the
// program folders named by ProgramFiles(x86), ProgramFiles and LOCALAPPDATA. A path may not exist;
// the caller checks.
std::vector<std::filesystem::path> installedBrowsers();

// Switches this system needs after the app-mode window's own arguments (none on most systems).
std::vector<std::string> browserExtraArguments();

}  // namespace platform
