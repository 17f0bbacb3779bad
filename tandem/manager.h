#pragma once
// The one owner of the desktop's Tandem state (`tandemManager`): whether it is enrolled, the live
// relay while it is, and the transitions between these. Created once at start, before the preview
// server serves; its only user is the local Tandem API.
//
// `mu` serialises everything that reads or replaces the relay. It is an asynchronous mutex: it is
// held across the enrolment call without holding a thread. The operations that need it take the
// Guard as proof that the caller holds it.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/context.h"
#include "tandem/async_mutex.h"
#include "tandem/key.h"
#include "tandem/relay.h"

namespace tandem {

struct TandemOptions {
  RelaySettings relay = RelaySettings::fromEnvironment();
  TransportTimings timings{};
};

class TandemManager {
 public:
  using Lock = AsyncMutex::Guard;

  TandemManager(std::filesystem::path dir, net::ContextPtr ctx, TandemOptions options);

  // True when Tandem can be used in this run: no key file failed to load at start.
  bool available() const { return !loadError_; }
  const net::ContextPtr& context() const { return ctx_; }
  std::filesystem::path keyPath() const;
  const std::string& origin() const { return options_.relay.origin; }

  boost::asio::awaitable<Lock> lock() { return mu_.lock(); }

  // The live relay, none while not enrolled.
  RelayPtr current(const Lock& held) const;

  // Enrols when not enrolled yet; nothing is sent when a relay is current.
  boost::asio::awaitable<korvel::Result<void>> enable(const Lock& held, net::ContextPtr ctx);
  // Replaces the current workspace by a new one; the old key stays current on every failure.
  boost::asio::awaitable<korvel::Result<void>> reconnect(const Lock& held, net::ContextPtr ctx);
  // The enrolment request behind both: POST origin + path, the answer's key saved and made current.
  boost::asio::awaitable<korvel::Result<void>> enroll(const Lock& held, net::ContextPtr ctx, std::string_view path,
                                                      std::optional<std::string> bearer, std::string body,
                                                   const TandemKey* replacing);

 private:
  AsyncMutex mu_;
  RelayPtr p_;
  std::filesystem::path dir_;
  net::ContextPtr ctx_;
  TandemOptions options_;
  std::shared_ptr<TlsConnector> tls_;  // the enrolment client's; none when TLS could not be set up
  bool loadError_ = false;
};

// Builds the manager and loads the key file; never fails (a key that cannot be loaded makes
// available() false for the whole run).
std::shared_ptr<TandemManager> newTandemManager(std::filesystem::path dataDir, net::ContextPtr hostContext,
                                                TandemOptions options = {});

}  // namespace tandem
