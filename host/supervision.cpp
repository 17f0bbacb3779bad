/*
 * Starts the core process, waits until it answers and ends it again. A detached thread waits for
 * the process, logs how it ended and raises a shared exit signal; waitForHealth and stopCore watch
 * that signal instead of the process. The secret given to start goes out with their requests, so
 * it must be the one coreCommand wrote to the core's input.
 */
#include "host/supervision.h"

#include <openssl/rand.h>

#include <thread>

#include "host/core_client.h"
#include "net/logger.h"

namespace host {

korvel::Result<std::string> newCoreSecret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return korvel::fail("no random bytes for the core's secret");
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    // High half first: the byte 0xAF becomes "af".
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

korvel::Result<std::shared_ptr<SupervisedCore>> SupervisedCore::start(const platform::ProcessCommand& command,
                                                                      std::string secret) {
  auto process = platform::Process::start(command);
  if (!process) return korvel::fail(process.error());
  auto core = std::make_shared<SupervisedCore>();
  core->process_ = *process;
  core->secret_ = std::move(secret);
  // The watcher holds its own copies: it outlives nothing it does not own.
  std::thread([process = *process, exited = core->exited_]() mutable {
    auto status = process.wait();
    net::logger::line("Original core exited: " + (status.success() ? std::string("<nil>") : status.text()));
    // Raised after logging, so whoever this wakes finds the exit line already written.
    exited->raise();
  }).detach();
  return core;
}

platform::ProcessCommand SupervisedCore::coreCommand(const std::filesystem::path& coreFile,
                                                  const std::filesystem::path& dataFolder, unsigned short port,
                                                  std::string_view secret) {
  platform::ProcessCommand command{coreFile,
                                   {"-port", std::to_string(port), "-data", dataFolder.string(), "-no-browser"},
                                   coreFile.parent_path()};
  command.heldInput = std::string(secret) + "\n";
  return command;
}

HealthOutcome waitForHealth(const SupervisedCore& core, std::string_view coreOrigin, const net::ContextPtr& stop,
                            const HealthWait& wait) {
  for (int attempt = 0; attempt < wait.attempts; ++attempt) {
    // Cancellation is tested first, so it wins when the core has exited as well.
    if (stop->cancelled()) return HealthOutcome::interrupted;
    if (core.exited().raised()) return HealthOutcome::coreExited;
    // With the defaults, 100 attempts of up to 250 ms and a 100 ms pause give up after about 35
    // seconds, or about 10 when the checks fail at once.
    if (coreHealth(stop->withTimeout(wait.limit), coreOrigin, core.secret())) return HealthOutcome::healthy;
    // An exit during the pause is reported at the next attempt without waiting the pause out.
    core.exited().waitFor(wait.pause);
  }
  return HealthOutcome::unverified;
}

void stopCore(SupervisedCore& core, std::string_view coreOrigin, std::chrono::milliseconds grace) {
  if (core.exited().raised()) return;
  auto background = net::Context::background();
  // Quit goes only to an answerer that passes the health check. Otherwise the core still gets its
  // grace period before the kill.
  if (coreHealth(background, coreOrigin, core.secret())) {
    if (auto res = requestCore(background, coreOrigin, "/api/quit", "POST", core.secret())) res->body.close();
  }
  if (core.exited().waitFor(grace)) return;
  core.kill();
  // The kill is not the end: the watcher still has to collect the process and log its exit.
  core.exited().wait();
}

}  // namespace host
