#pragma once
// The host's life from the data folder to the end of serving.

#include "host/switches.h"

namespace host {

// Runs the host with parsed switches (not -version) until the core has exited or start-up has
// failed, and has stopped the core in every case. Failures are reported with alert.
void runHost(const Switches& switches);

}  // namespace host
