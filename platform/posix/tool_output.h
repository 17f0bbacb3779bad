#pragma once
// Runs a helper program of the desktop (a clipboard tool, the settings tool) and collects what it
// writes: directly, without a shell, with the null device as input and error, in a process group
// of its own, under a time limit and a byte limit. Linux only; the Windows layer asks the system.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"

namespace platform::posix {

struct ToolOutput {
  bool exitedZero = false;  // ended by itself with status 0
  std::string output;       // its standard output
};

// An error when the program cannot be started, writes more than bytes, or has not ended within
// time (it is then killed with everything it started).
korvel::Result<ToolOutput> runTool(const std::vector<std::string>& command, std::chrono::milliseconds time,
                                   std::size_t bytes);

}  // namespace platform::posix
