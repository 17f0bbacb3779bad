// How long `korvel -no-browser` takes from its start to the first 200 of GET /, the first time (the
// core file is written out) and then with an intact core file, against the core alone from its
// start to its first healthy answer. Runs itself in a private loopback, since the preview port is
// fixed.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/core_client.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Time from spawning the program to the first 200 for path at origin.
double timeToFirstAnswer(const std::vector<std::string>& command, const std::string& origin, const std::string& path,
                         const std::string& quitOrigin) {
  auto start = Clock::now();
  pid_t pid = spawn(command);
  for (;;) {
    auto res = host::requestCore(net::Context::background(), origin, path, "GET");
    if (res && res->status == 200) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (auto quit = host::requestCore(net::Context::background(), quitOrigin, "/api/quit", "POST")) quit->body.close();
  int status = 0;
  ::waitpid(pid, &status, 0);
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

  char pattern[] = "/tmp/korvel-bench-XXXXXX";
  std::filesystem::path data = ::mkdtemp(pattern);
  ::setenv("LOCALAPPDATA", data.c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const std::string preview = "http://127.0.0.1:38653";
  const std::vector<std::string> host{KORVEL_HOST_BINARY, "-no-browser"};

  double cold = timeToFirstAnswer(host, preview, "/", preview);
  std::vector<double> warm, core;
  for (int i = 0; i < runs; ++i) warm.push_back(timeToFirstAnswer(host, preview, "/", preview));
  const std::string coreOrigin = "http://127.0.0.1:38654";
  for (int i = 0; i < runs; ++i)
    core.push_back(timeToFirstAnswer({KORVEL_CORE_BINARY, "-port", "38654", "-data", (data / "core-alone").string(),
                                      "-no-browser"},
                                     coreOrigin, "/api/health", coreOrigin));
  std::filesystem::remove_all(data);

  double warmMedian = median(warm), coreMedian = median(core);
  std::printf("startup: korvel -no-browser to the first 200 of GET /\n");
  std::printf("  first start (core file written): %8.1f ms\n", cold);
  std::printf("  later starts, median of %d:       %8.1f ms\n", runs, warmMedian);
  std::printf("  core alone to healthy, median:    %8.1f ms\n", coreMedian);
  std::printf("  host start / core start:          %8.2f\n", warmMedian / coreMedian);
  return 0;
}
