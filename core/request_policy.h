#pragma once
// Who may ask the core what: the Host, Origin and marker checks every request passes first, and
// the route table with the methods each path accepts. Pure functions of the request's header
// values, so they are tested without a socket.

#include <optional>
#include <string>
#include <string_view>

namespace core {

enum class Route {
  health,
  quit,
  presentation,
  startupClaim,
  startupVideo,
  data,
  clipboardHtml,
  window,
  styleSheet,
  logo,
  icon,
};

// The path of a request target ("/api/data?x" -> "/api/data"), compared byte for byte.
std::string_view targetPath(std::string_view target);

std::optional<Route> findRoute(std::string_view path);
// The Allow header's value for a route, for example "GET, HEAD, PUT".
std::string_view allowedMethods(Route route);
bool methodAllowed(Route route, std::string_view method);
// API answers are never cached; the style sheet, logo and icon may be, after revalidation.
bool isApi(Route route);

// True for "application/json", in any letter case and with or without parameters.
bool isJsonContentType(std::string_view value);

struct RequestFacts {
  std::string_view method;
  std::optional<std::string_view> host;    // nullopt when absent or sent more than once
  std::optional<std::string_view> origin;  // nullopt when absent
  bool repeatedOrigin = false;             // more than one Origin header
  std::optional<std::string_view> marker;  // the X-Korvel value
  std::optional<std::string_view> secret = std::nullopt;  // X-Korvel-Secret; nullopt when absent or repeated
};

struct Refusal {
  unsigned status;
  std::string_view message;
};

// First of all the request must carry the secret the host handed this core at its start: only
// the host (its own requests and its proxy) knows it, so no other program of the machine and no
// page a browser shows reaches the core. Then the Host must be exactly "127.0.0.1:<port>" (no
// other name reaches the core, so a page served from elsewhere cannot rebind a name to it); a
// non-empty Origin must be exactly the core's own origin; and every method that can change
// something (all but GET and HEAD) must carry the marker "X-Korvel: <core version>", which a
// cross-site form or image cannot send.
std::optional<Refusal> checkRequest(const RequestFacts& facts, unsigned short port, std::string_view secret);

// Equal texts, compared in a time that does not depend on where they first differ.
bool sameSecret(std::string_view given, std::string_view expected);

}  // namespace core
