#pragma once
// Opening the planner: an app-mode window of an installed Edge or Chrome with a profile of its own,
// else (or when asked) the user's default browser.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace host {

// Where to look, most preferred first: Edge, then Chrome, under each of the folders named by
// ProgramFiles(x86), ProgramFiles and LOCALAPPDATA (unset or empty ones skipped), then what the
// platform installs its own way. Paths that do not exist are included; the launch skips them.
std::vector<std::filesystem::path> browserCandidates();

// The app-mode window's arguments.
std::vector<std::string> appWindowArguments(std::string_view target, const std::filesystem::path& profile);

// Opens target. Without useDefaultBrowser, the first candidate that exists and starts gets it in an
// app-mode window; with it, or when none starts, the desktop's default browser does. Only the
// default browser's failure is reported.
korvel::Result<void> launchBrowser(std::string_view target, const std::filesystem::path& profile,
                                   bool useDefaultBrowser);

// The same with an explicit candidate list.
korvel::Result<void> launchBrowser(std::string_view target, const std::filesystem::path& profile,
                                   bool useDefaultBrowser, const std::vector<std::filesystem::path>& candidates);

}  // namespace host
