/*
 * Turns the command line into one of three outcomes: parsing that already settles an exit status,
 * a printed version, or a run of the host.
 */
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/main_sequence.h"
#include "host/switches.h"
#include "host/versions.h"

namespace {

void writeAll(std::FILE* out, std::string_view text) {
  // The length is passed because a string_view need not end in a null.
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = host::parseSwitches(args);
  if (parsed.exitStatus) {
    writeAll(stderr, parsed.message);
    return *parsed.exitStatus;
  }
  if (parsed.switches.version) {
    writeAll(stdout, std::string(host::hostVersion) + "\n");
    return 0;
  }
  host::runHost(parsed.switches);
  return 0;
}
