#include "platform/browsers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace platform {
namespace {

struct Browser {
  std::vector<std::string_view> commands;  // names on PATH, preferred first
  std::string_view installPath;            // where its package puts it
};

// Edge, then Chrome, then Chromium, as their Linux packages install them.
const Browser browsers[] = {
    {{"microsoft-edge", "microsoft-edge-stable"}, "/opt/microsoft/msedge/msedge"},
    {{"google-chrome", "google-chrome-stable"}, "/opt/google/chrome/chrome"},
    {{"chromium", "chromium-browser"}, "/usr/bin/chromium"},
};

// The program a shell would run for command, if any.
std::optional<std::filesystem::path> onPath(std::string_view command) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  for (;;) {
    auto colon = rest.find(':');
    auto dir = rest.substr(0, colon);
    if (!dir.empty()) {
      auto candidate = std::filesystem::path(dir) / command;
      struct stat st{};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

std::vector<std::filesystem::path> installedBrowsers() {
  std::vector<std::filesystem::path> result;
  auto add = [&](const std::filesystem::path& p) {
    if (std::find(result.begin(), result.end(), p) == result.end()) result.push_back(p);
  };
  for (const auto& b : browsers) {
    for (auto command : b.commands)
      if (auto p = onPath(command)) add(*p);
    add(b.installPath);
  }
  return result;
}

std::vector<std::string> browserExtraArguments() {
  // The browser's sandbox refuses to run as root; tests and CI do.
  if (::geteuid() == 0) return {"--no-sandbox"};
  return {};
}

}  // namespace platform
