#pragma once
// The core's command line ("-port N -data DIR -no-browser", as the host starts it) and the two
// timings that tests may shorten through the environment.

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace core {

struct CoreOptions {
  unsigned short port = 0;
  std::filesystem::path dataFolder;
  bool noBrowser = false;  // accepted for the host's sake: the core never opens a browser
};

// Parses the arguments after the program name. Each switch may be written with one or two dashes,
// and "-port" and "-data" take their value either as the next argument or after "=". Both are
// required; anything else is an error whose message names the offending argument.
korvel::Result<CoreOptions> parseCoreOptions(std::span<const std::string_view> args);

std::string_view coreUsage();

struct WindowTimings {
  std::chrono::milliseconds grace{15000};      // last window closed -> exit, unless one reconnects
  std::chrono::milliseconds keepalive{15000};  // comment line on every open window stream
};

// Reads KORVEL_CORE_WINDOW_GRACE_MS and KORVEL_CORE_KEEPALIVE_MS through getenv. Only tests set
// them; a value that is not a positive whole number of milliseconds keeps the default.
WindowTimings windowTimingsFromEnvironment();
WindowTimings windowTimingsFrom(const char* grace, const char* keepalive);

}  // namespace core
