// How long `korvel -no-browser` takes from its start to the first 200 of GET /, the first time (the
// core file is written out) and then with an intact core file, against the core alone from its
// start to its first healthy answer. Runs itself in a private loopback, since the preview port is
// fixed.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/core_client.h"
#include "platform/process.h"
#include "platform/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Time from starting the program to the first 200 for path at origin. secret goes on the requests
// (and is what the core alone is handed, as the host would); the front door needs none.
double timeToFirstAnswer(platform::ProcessCommand command, const std::string& origin, const std::string& path,
                         const std::string& secret = {}) {
  if (!secret.empty()) command.heldInput = secret + "\n";
  auto start = Clock::now();
  auto process = platform::Process::start(command);
  if (!process) {
    std::fprintf(stderr, "%s\n", process.error().message.c_str());
    std::exit(1);
  }
  for (;;) {
    auto res = host::requestCore(net::Context::background(), origin, path, "GET", secret);
    if (res && res->status == 200) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (auto quit = host::requestCore(net::Context::background(), origin, "/api/quit", "POST", secret)) quit->body.close();
  process->wait();
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("KORVEL_BENCH_PRIVATE")) {
    ::setenv("KORVEL_BENCH_PRIVATE", "1", 1);
    std::vector<char*> args{const_cast<char*>("/bin/sh"), const_cast<char*>(KORVEL_PRIVATE_LOOPBACK)};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv("/bin/sh", args.data());
    std::perror("private loopback");
    return 1;
  }
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;

  platform::testing::TempDir folder("korvel-bench");
  const std::filesystem::path& data = folder.path();
  ::setenv("LOCALAPPDATA", data.c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const std::string preview = "http://127.0.0.1:38653";
  const platform::ProcessCommand host{KORVEL_HOST_BINARY, {"-no-browser"}};

  double cold = timeToFirstAnswer(host, preview, "/");
  std::vector<double> warm, core;
  for (int i = 0; i < runs; ++i) warm.push_back(timeToFirstAnswer(host, preview, "/"));
  const std::string coreOrigin = "http://127.0.0.1:38654";
  const platform::ProcessCommand coreAlone{
      KORVEL_CORE_BINARY, {"-port", "38654", "-data", (data / "core-alone").string(), "-no-browser"}};
  for (int i = 0; i < runs; ++i)
    core.push_back(timeToFirstAnswer(coreAlone, coreOrigin, "/api/health", "startup-bench-secret-0123456789abcdef"));

  double warmMedian = median(warm), coreMedian = median(core);
  std::printf("startup: korvel -no-browser to the first 200 of GET /\n");
  std::printf("  first start (core file written): %8.1f ms\n", cold);
  std::printf("  later starts, median of %d:       %8.1f ms\n", runs, warmMedian);
  std::printf("  core alone to healthy, median:    %8.1f ms\n", coreMedian);
  std::printf("  host start / core start:          %8.2f\n", warmMedian / coreMedian);
  return 0;
}
