#pragma once
// The core service: every request the host and the planner page make of it, served on
// 127.0.0.1 at the given port. Kept behind this Boost-free header because the server code is
// expensive to compile.

#include "core/core_options.h"

namespace core {

// Reads the host's secret from standard input, opens Startup.log in the data folder, locks the
// folder, loads what is stored there and serves until the core is asked to quit, the last planner
// window has closed, its standard input ends (the host has gone) or SIGTERM/SIGINT arrives; each
// of those ends the process with status 0 once any store in progress has finished. Returns
// (non-zero) only when the core cannot start (no secret, another core holds the folder, ...) or
// serving fails.
int runCore(const CoreOptions& options, const WindowTimings& timings);

}  // namespace core
