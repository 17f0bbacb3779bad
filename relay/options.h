#pragma once
// korvel-relay's command line. Pure: parsing only, so every rule is tested without starting a
// relay.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace relay {

struct Options {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8443;
  std::string certFile;
  std::string keyFile;
  std::string dataDir;
  std::string database;  // empty: SQLite in dataDir
  std::string origin;    // the public origin; empty: https://<listen address>
  std::string webDir;    // empty: ../web/phone beside the executable
  bool help = false;
};

// The switches as `-h` lists them.
std::string usage();

// "-name value" pairs (also "--name" and "-name=value"). -cert, -key and -data are required
// unless -h is given. -listen is "address:port" ("[v6]:port" for IPv6), the port 0 to 65535 (0: any free
// port, which the start-up log line names); an
// -origin must be "https://host[:port]".
korvel::Result<Options> parseOptions(const std::vector<std::string>& args);

}  // namespace relay
