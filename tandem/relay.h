#pragma once
// The live relay (`tandemRelay`): a validated key with its two HTTPS clients and the host context,
// built only from a key that passed every check, never changed afterwards and replaced whole when
// the key changes. Its operations talk to the relay for the enrolled desktop: an authenticated
// request, and a wait for the next workspace version over the notification socket, falling back to
// one long poll.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/context.h"
#include "tandem/key.h"
#include "tandem/relay_http.h"

namespace tandem {

using std::chrono::milliseconds;

// The transport's time limits. Tests shorten them; the host uses these values.
struct TransportTimings {
  milliseconds request{30000};        // each desktop call, body included
  milliseconds enrolment{25000};      // each enrolment or reconnection
  milliseconds socketWindow{50000};   // a quiet notification socket ends the wait after this
  milliseconds fallbackPause{15000};  // after a failed socket, before the one long poll
};

inline constexpr std::size_t kRelayAnswerLimit = 2097152;
inline constexpr std::size_t kLongPollLimit = 4096;

class TandemRelay {
 public:
  TandemRelay(TandemKey key, HttpsOrigin origin, std::shared_ptr<TlsConnector> tls, net::ContextPtr stop,
              TransportTimings timings);

  const TandemKey& key() const { return key_; }
  // The host context: when it is cancelled, every relay call in flight is cancelled too.
  const net::ContextPtr& stop() const { return stop_; }

  // method "GET" or "POST"; path begins with "/". Sends the bearer token, and Content-Type
  // "application/json" for POST. The answer's body is read through bodyLimit.
  boost::asio::awaitable<korvel::Result<HttpResponse>> request(net::ContextPtr ctx, std::string_view method,
                                                               std::string_view path,
                                                            std::optional<std::string> body,
                                                            std::size_t bodyLimit = kRelayAnswerLimit) const;

  struct WaitResult {
    std::int64_t version = 0;  // a version other than since, or since itself when nothing changed
    std::optional<korvel::Error> error;
  };
  boost::asio::awaitable<WaitResult> wait(net::ContextPtr ctx, std::int64_t since) const;

  // One notification socket: a version other than since, or the reason it ended.
  boost::asio::awaitable<korvel::Result<std::int64_t>> waitSocket(net::ContextPtr ctx, std::int64_t since) const;

 private:
  TandemKey key_;
  HttpsClient client_;  // desktop calls: the request limit, no redirects
  HttpsClient ws_;      // the notification socket: HTTP/1.1 upgrade, no overall limit, no redirects
  net::ContextPtr stop_;
  TransportTimings timings_;
  net::Context::Hook stopHook_;  // the host's end closes the kept connections at once
};

using RelayPtr = std::shared_ptr<const TandemRelay>;

// Checks the key's JSON (checkTandemKey) and builds its relay.
korvel::Result<RelayPtr> parseTandemKey(std::string_view json, net::ContextPtr stop, const RelaySettings& settings,
                                        const TransportTimings& timings = {});

// Loading at start: no key (nullptr) when the file does not exist, the relay, or a load failure
// whose reason is deliberately not kept.
struct LoadedKey {
  RelayPtr relay;
  bool failed = false;
};
LoadedKey loadTandemKey(const std::filesystem::path& dataDir, net::ContextPtr stop, const RelaySettings& settings,
                        const TransportTimings& timings = {});

// Saving: the key is stored only if it would load again; on any error the old file stays as it was.
korvel::Result<RelayPtr> saveTandemKey(const std::filesystem::path& dataDir, const TandemKey& key, net::ContextPtr stop,
                                       const RelaySettings& settings, const TransportTimings& timings = {});

}  // namespace tandem
