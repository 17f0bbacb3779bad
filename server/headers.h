#pragma once
// Header rules of the front door as pure functions over a header set: the security headers of the
// host's own answers, and the rewrites that make a forwarded request look, to the core, like a
// same-origin request to the core's own origin (and its redirects point back at the preview).

#include <boost/beast/http/fields.hpp>
#include <string>
#include <string_view>

#include "net/http_framing.h"

namespace server {

namespace bhttp = boost::beast::http;

// Sets (replacing) Cache-Control, X-Content-Type-Options, Referrer-Policy, X-Frame-Options and
// Content-Security-Policy. Never applied to proxied answers.
void previewHeaders(bhttp::fields& headers);

// Sets only those of the five headers that the answer does not carry yet: the same result as
// setting them before a handler that may replace some of them.
void previewHeadersUnderneath(bhttp::fields& headers);

// The header that carries the secret the host shares with its core.
inline constexpr std::string_view coreSecretHeader = "X-Korvel-Secret";

struct ProxyOrigins {
  std::string core;       // "http://127.0.0.1:<core port>"
  std::string coreHost;   // "127.0.0.1:<core port>"
  std::string preview;    // "http://127.0.0.1:38653"
  std::string localhost;  // "http://localhost:38653"
  std::string coreSecret = {};  // sent in coreSecretHeader unless empty
};

// Removes the connection-level headers a proxy must not forward: Connection and every header it
// names, Keep-Alive, TE, Trailer, Upgrade and every Proxy-* header. Content-Length and
// Transfer-Encoding stay even when Connection names them: they describe the framing of the body in
// hand, which the proxy re-frames for the next hop.
void removeHopByHop(bhttp::fields& headers);

// The outgoing request's headers: hop-by-hop headers removed, Host set to the core, a non-empty
// Origin replaced by the core origin (an empty or missing one sends none), a Referer on either
// preview origin moved to the core origin, no forwarding headers, and the core's secret in place
// of any the client sent. The browser's framing fields are replaced by the framing of the body the
// proxy sends, as the server's parser read it: the proxy never passes on a framing it did not
// itself use to find the end of the body.
void rewriteRequestHeaders(bhttp::fields& headers, const ProxyOrigins& origins, net::http::BodyFraming framing);

// The answer's headers on the way back: hop-by-hop headers removed and a Location on the core
// origin moved to the preview origin. Nothing else is touched.
void rewriteResponseHeaders(bhttp::fields& headers, const ProxyOrigins& origins);

}  // namespace server
