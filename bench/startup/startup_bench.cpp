// How long `korvel -no-browser` takes from its start to the first 200 of GET /, the first time (the
// core file is written out) and then with an intact core file, against the core alone from its
// start to its first healthy answer. Then the intro: the decision and the download of its video
// through the front door from the real core, before its window shows, and the time from the end
// of its fade to the planner window's start (a stand-in browser), each against its budget. Runs
// itself in a private loopback, since the preview port is fixed, with a virtual display of its own.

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
#include "host/intro_player.h"
#include "host/window_handoff.h"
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

double millisSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

const std::string preview = "http://127.0.0.1:38653";

// Starts `korvel -no-browser` on the data folder (a fresh folder: its core grants the startup claim
// once in ten minutes) and waits for its first page.
platform::Process startHost(const std::filesystem::path& data) {
  ::setenv("LOCALAPPDATA", data.c_str(), 1);
  auto process = platform::Process::start({KORVEL_HOST_BINARY, {"-no-browser"}});
  if (!process) {
    std::fprintf(stderr, "%s\n", process.error().message.c_str());
    std::exit(1);
  }
  for (;;) {
    auto res = host::requestCore(net::Context::background(), preview, "/", "GET");
    if (res && res->status == 200) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::move(*process);
}

void stopHost(platform::Process& process) {
  if (auto quit = host::requestCore(net::Context::background(), preview, "/api/quit", "POST")) quit->body.close();
  process.wait();
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("KORVEL_BENCH_PRIVATE")) {
    ::setenv("KORVEL_BENCH_PRIVATE", "1", 1);
    std::vector<char*> args{const_cast<char*>("/bin/sh"), const_cast<char*>(KORVEL_PRIVATE_LOOPBACK),
                            const_cast<char*>(KORVEL_WITH_XVFB)};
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
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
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

  // The intro, played on the virtual display with the core's own video; the planner window is a
  // stand-in browser that exits at once (found first, as Edge, on PATH).
  ::setenv("DISPLAY", display.c_str(), 1);
  platform::testing::TempDir browsers("korvel-bench-browser");
  platform::testing::writeFile(browsers / "microsoft-edge", "#!/bin/sh\nexit 0\n", 0755);
  ::setenv("PATH", (browsers.path().string() + ":" + std::getenv("PATH")).c_str(), 1);

  std::vector<double> decisions, windowAfterFade;
  std::uintmax_t videoBytes = 0;
  for (int i = 0; i < std::max(3, runs / 3); ++i) {
    platform::testing::TempDir folder("korvel-bench-intro");
    auto process = startHost(folder.path());
    auto start = Clock::now();
    auto video = host::prepareIntro(preview);
    decisions.push_back(millisSince(start));
    if (video.file.empty()) {
      std::fprintf(stderr, "the core granted no intro\n");
      return 1;
    }
    videoBytes = std::filesystem::file_size(video.file);
    std::filesystem::remove(video.file);
    stopHost(process);
  }
  for (int i = 0; i < 3; ++i) {
    platform::testing::TempDir folder("korvel-bench-intro");
    auto process = startHost(folder.path());
    auto flag = std::make_shared<std::atomic<int>>(0);
    // The flag is raised at the fade's end; the hand-off returns once the browser has started.
    std::atomic<bool> over{false};
    Clock::time_point raised{};
    std::thread watch([&] {
      while (flag->load() == 0 && !over.load()) std::this_thread::yield();
      raised = Clock::now();
    });
    host::runHandOff({preview, folder / "Browser-Commercial", false, false, flag});
    auto opened = Clock::now();
    over = true;
    watch.join();
    stopHost(process);
    if (flag->load() == 0) {
      std::fprintf(stderr, "the intro did not complete; is the display there?\n");
      return 1;
    }
    windowAfterFade.push_back(std::chrono::duration<double, std::milli>(opened - raised).count());
  }
  double decision = median(decisions), afterFade = median(windowAfterFade);
  std::printf("intro: the core's video, %ju bytes, on a virtual display\n", videoBytes);
  std::printf("  decision and download, median:     %8.1f ms  (of its 150 ms: %.2f)\n", decision, decision / 150);
  std::printf("  fade end to the planner window:    %8.1f ms  (of its 100 ms: %.2f)\n", afterFade, afterFade / 100);
  return 0;
}
