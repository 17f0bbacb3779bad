#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/main_sequence.h"
#include "host/switches.h"
#include "host/versions.h"

namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = host::parseSwitches(args);
  if (parsed.exitStatus) {
    writeAll(STDERR_FILENO, parsed.message);
    return *parsed.exitStatus;
  }
  if (parsed.switches.version) {
    writeAll(STDOUT_FILENO, std::string(host::hostVersion) + "\n");
    return 0;
  }
  host::runHost(parsed.switches);
  return 0;
}
