// korvel-core: the planner's back end, started by the desktop host as
// "korvel-core -port N -data DIR -no-browser" with its secret on standard input.

#include <cstdio>
#include <string_view>
#include <vector>

#include "core/core_options.h"
#include "core/core_service.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto options = core::parseCoreOptions(args);
  if (!options) {
    std::fprintf(stderr, "korvel-core: %s\n%s", options.error().message.c_str(), core::coreUsage().data());
    return 2;
  }
  return core::runCore(*options, core::windowTimingsFromEnvironment());
}
