#pragma once
// The core process under the host's care: its start, the exit watcher that alone raises the "core
// exited" signal, the wait for its first healthy answer, and the stop sequence.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/version.h"
#include "host/one_shot.h"
#include "net/context.h"
#include "platform/process.h"

namespace host {

inline constexpr std::string_view exitedBeforeReady =
    "Original Korvel " KORVEL_CORE_VERSION " exited before the preview was ready. See Startup.log in your Korvel data folder.";
inline constexpr std::string_view couldNotVerify =
    "Could not verify the original Korvel " KORVEL_CORE_VERSION " service. See Startup.log in your Korvel data folder.";

// A fresh secret for a core: 32 random bytes as 64 lower-case hexadecimal digits.
korvel::Result<std::string> newCoreSecret();

class SupervisedCore {
 public:
  // Starts the program and its exit watcher, which logs "Original core exited: <how>" and then
  // raises exited(). secret is what the command hands the core; the health checks and the quit
  // request carry it.
  static korvel::Result<std::shared_ptr<SupervisedCore>> start(const platform::ProcessCommand& command,
                                                               std::string secret = {});

  // The command line of the core service for a data folder and a port, with the secret as the
  // first line of its standard input. The host holds that pipe open for as long as it lives, so
  // the core, which ends when its input ends, never outlives the host, however the host ends.
  static platform::ProcessCommand coreCommand(const std::filesystem::path& coreFile,
                                           const std::filesystem::path& dataFolder, unsigned short port,
                                           std::string_view secret);

  const OneShot& exited() const { return *exited_; }
  void kill() { process_.kill(); }
  int id() const { return process_.id(); }
  const std::string& secret() const { return secret_; }

 private:
  platform::Process process_;
  std::string secret_;
  std::shared_ptr<OneShot> exited_ = std::make_shared<OneShot>();
};

struct HealthWait {
  int attempts = 100;
  std::chrono::milliseconds limit{250};  // for each health check
  std::chrono::milliseconds pause{100};  // between checks
};

enum class HealthOutcome { healthy, coreExited, unverified, interrupted };

// Polls coreHealth until the core answers, exits, the attempts run out, or stop is cancelled.
HealthOutcome waitForHealth(const SupervisedCore& core, std::string_view coreOrigin, const net::ContextPtr& stop,
                            const HealthWait& wait = {});

// Ends the core unless it has ended already: a quit request when it answers its health check,
// grace for it to exit, then a forced kill. Returns once the exit signal has been raised.
void stopCore(SupervisedCore& core, std::string_view coreOrigin,
              std::chrono::milliseconds grace = std::chrono::seconds(3));

}  // namespace host
