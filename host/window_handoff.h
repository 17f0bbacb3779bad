#pragma once
// The background task that opens the planner's window once the front door serves.

#include <filesystem>
#include <string>

namespace host {

struct HandOff {
  std::string previewOrigin;
  std::filesystem::path browserProfile;
  bool pair = false;            // open at the Tandem pairing dialog
  bool defaultBrowser = false;  // the user's normal browser instead of an app-mode window
};

// The URL the window opens.
std::string handOffTarget(const HandOff& handOff);

// Opens the window; a failure is shown with alert while the host keeps serving.
void runHandOff(const HandOff& handOff);

}  // namespace host
