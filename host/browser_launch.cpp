/*
 * Opens a target in a browser's app window, or through the shell when that is not wanted or no
 * candidate starts. The shorter launchBrowser only gathers the candidates; the longer one does the
 * work with whatever list it is given.
 */
#include "host/browser_launch.h"

#include <cstdlib>
#include <system_error>

#include "platform/browsers.h"
#include "platform/process.h"
#include "platform/shell_open.h"

namespace host {

std::vector<std::filesystem::path> browserCandidates() {
  std::vector<std::filesystem::path> candidates;
  for (const char* base : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    const char* folder = std::getenv(base);
    // An empty value would turn the paths below into relative ones, looked up from the current
    // folder.
    if (!folder || !*folder) continue;
    std::filesystem::path root(folder);
    candidates.push_back(root / "Microsoft" / "Edge" / "Application" / "msedge.exe");
    candidates.push_back(root / "Google" / "Chrome" / "Application" / "chrome.exe");
  }
  // The order is the preference: launchBrowser tries the list from the front, so these come after
  // the fixed locations.
  for (auto& p : platform::installedBrowsers()) candidates.push_back(std::move(p));
  return candidates;
}

std::vector<std::string> appWindowArguments(std::string_view target, const std::filesystem::path& profile) {
  std::vector<std::string> args{
      "--app=" + std::string(target),
      "--user-data-dir=" + profile.string(),
      "--no-first-run",
      "--disable-session-crashed-bubble",
      "--disable-background-mode",
      "--autoplay-policy=no-user-gesture-required",
  };
  for (auto& extra : platform::browserExtraArguments()) args.push_back(std::move(extra));
  return args;
}

korvel::Result<void> launchBrowser(std::string_view target, const std::filesystem::path& profile,
                                   bool useDefaultBrowser) {
  return launchBrowser(target, profile, useDefaultBrowser, useDefaultBrowser ? std::vector<std::filesystem::path>{}
                                                                            : browserCandidates());
}

korvel::Result<void> launchBrowser(std::string_view target, const std::filesystem::path& profile,
                                   bool useDefaultBrowser, const std::vector<std::filesystem::path>& candidates) {
  if (!useDefaultBrowser) {
    auto args = appWindowArguments(target, profile);
    for (const auto& candidate : candidates) {
      std::error_code ec;
      auto status = std::filesystem::status(candidate, ec);
      if (ec || !std::filesystem::exists(status)) continue;
      // A candidate that fails to start is passed over without a report, and the next one is
      // tried.
      if (platform::startDetached({candidate, args, {}, false})) return {};
    }
  }
  // Also reached with an empty list. The shell receives only the target, so the profile and window
  // arguments do not apply, and its result is what the caller gets.
  return platform::openWithShell(target);
}

}  // namespace host
