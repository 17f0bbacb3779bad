#pragma once
// The background task that opens the planner's window once the front door serves.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

namespace host {

struct HandOff {
  std::string previewOrigin;
  std::filesystem::path browserProfile;
  bool pair = false;            // open at the Tandem pairing dialog
  bool defaultBrowser = false;  // the user's normal browser instead of an app-mode window
  std::shared_ptr<std::atomic<int>> introComplete;  // raised by an intro that faded out; none: no intro
};

// The URL the window opens.
std::string handOffTarget(const HandOff& handOff);

// Plays the intro (not for the default browser), then opens the window; a failure is shown with alert while the host keeps serving.
void runHandOff(const HandOff& handOff);

}  // namespace host
