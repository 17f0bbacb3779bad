#pragma once
// The Tandem key: which relay, which workspace, and the bearer token the desktop presents there.
// Every key is checked here before anything uses it, whether it comes from the key file or from
// the relay's enrolment answer. Pure code: no sockets, no files.

#include <memory>
#include <regex>
#include <string>
#include <string_view>

#include "net/error.h"

namespace tandem {

struct TandemKey {
  std::string origin;       // "https://host[:port]", no path, no trailing "/"
  std::string token;        // the bearer credential; never logged, shown or stored in the clear
  std::string workspaceId;  // 32 lower-case hex digits, the token's first 32 characters
};

// Where enrolment goes and which relay hosts a key may name. Built once at start; the host pattern
// is compiled there and shared by every check.
struct RelaySettings {
  std::string origin;                        // the configured relay, without a trailing "/"
  std::shared_ptr<const std::regex> hosts;   // matched against the whole host text (with any port)

  // The build's defaults, overridden by KORVEL_TANDEM_RELAY and KORVEL_TANDEM_RELAY_HOSTS. A host
  // pattern that does not compile matches nothing, so no key passes rather than any key.
  static RelaySettings fromEnvironment();
  static RelaySettings make(std::string origin, std::string_view hostPattern);
};

// "^[a-f0-9]{32}_[A-Za-z0-9_-]{43}_[A-Za-z0-9_-]{22}$": tokens and pairing codes.
bool hasTokenForm(std::string_view text);

// Compact JSON with the members in the order origin, token, workspaceId.
std::string tandemKeyJSON(const TandemKey& key);

// The checks every key passes before it is used, in this order, each with its own error:
// "Invalid Tandem enrollment file", "Invalid Tandem origin", "Tandem requires the separate HTTPS
// preview relay". On success the origin is normalised (canonical form, one trailing "/" removed)
// and members beyond the three are dropped.
net::Result<TandemKey> checkTandemKey(std::string_view json, const RelaySettings& settings);

}  // namespace tandem
