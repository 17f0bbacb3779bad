#pragma once
// The Tandem key: which relay, which workspace, and the bearer token the desktop presents there.
// Every key is checked here before anything uses it, whether it comes from the key file or from
// the relay's enrolment answer. Pure code: no sockets, no files.

#include <cstdint>
#include <expected>
#include <memory>
#include <regex>
#include <string>
#include <string_view>

#include "base/error.h"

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

// A relay origin taken apart. Both the key check and the relay client read an origin only through
// parseRelayOrigin, so a key that passes is always one the client can connect to.
struct RelayOrigin {
  std::string host;       // the name or address to connect to and verify (an IPv6 one unbracketed)
  std::uint16_t port = 443;
  std::string authority;  // host and any port as written: the Host header, and what the host pattern sees
  std::string origin;     // "https://" + authority: the normalised origin
};

enum class OriginProblem {
  invalid,   // not "scheme://host[:port]" with an optional "/" (or a port outside 1-65535)
  notHttps,  // well formed, but not https
};

// "https://host[:port]" with an optional trailing "/"; no user information, query, fragment or
// other path. The host must be non-empty and not percent-encoded (the pattern and the connection
// must see the same name); a port, when a ":" is written, is 1 to 65535 in plain decimal digits
// without a leading zero. The scheme is compared without regard to case.
std::expected<RelayOrigin, OriginProblem> parseRelayOrigin(std::string_view text);

// "^[a-f0-9]{32}_[A-Za-z0-9_-]{43}_[A-Za-z0-9_-]{22}$": tokens and pairing codes.
bool hasTokenForm(std::string_view text);

// Compact JSON with the members in the order origin, token, workspaceId.
std::string tandemKeyJSON(const TandemKey& key);

// The checks every key passes before it is used, in this order, each with its own error:
// "Invalid Tandem enrollment file", "Invalid Tandem origin", "Tandem requires the separate HTTPS
// preview relay". On success the origin is normalised (canonical form, one trailing "/" removed)
// and members beyond the three are dropped.
korvel::Result<TandemKey> checkTandemKey(std::string_view json, const RelaySettings& settings);

}  // namespace tandem
