/*
 * Decides from header values whether a request may go on, and maps its path to a route and the
 * methods that route accepts. One constant table serves the lookups by path and by route, so a
 * path and its methods are changed in one place. The functions keep no state between calls.
 * checkRequest() stops at the first check that fails, so its message names only that one.
 */
#include "core/request_policy.h"

#include <array>

#include "core/version.h"

namespace core {
namespace {

// The allow text is both the Allow header's value and the list methodAllowed() takes apart, so its
// items must stay separated by a comma and one space.
struct Entry {
  std::string_view path;
  Route route;
  std::string_view allow;
};

constexpr std::array routes{
    Entry{"/api/health", Route::health, "GET, HEAD"},
    Entry{"/api/quit", Route::quit, "POST"},
    Entry{"/api/presentation", Route::presentation, "GET, HEAD, PUT"},
    Entry{"/api/startup-claim", Route::startupClaim, "POST"},
    Entry{"/api/startup-video", Route::startupVideo, "GET, HEAD"},
    Entry{"/api/data", Route::data, "GET, HEAD, PUT"},
    Entry{"/api/clipboard-html", Route::clipboardHtml, "POST"},
    Entry{"/api/window", Route::window, "GET"},
    Entry{"/style.css", Route::styleSheet, "GET, HEAD"},
    Entry{"/logo.webp", Route::logo, "GET, HEAD"},
    Entry{"/Korvel.ico", Route::icon, "GET, HEAD"},
    Entry{"/glyphs.woff2", Route::glyphs, "GET, HEAD"},
    Entry{"/glyphs-bold.woff2", Route::glyphsBold, "GET, HEAD"},
};

const Entry& entryOf(Route route) {
  for (const auto& e : routes)
    if (e.route == route) return e;
  return routes.front();  // unreachable: every route is in the table
}

}  // namespace

// Without a question mark find() gives npos, and substr() then keeps the whole target.
std::string_view targetPath(std::string_view target) { return target.substr(0, target.find('?')); }

std::optional<Route> findRoute(std::string_view path) {
  for (const auto& e : routes)
    if (e.path == path) return e.route;
  return std::nullopt;
}

std::string_view allowedMethods(Route route) { return entryOf(route).allow; }

// Compares whole items, so "GE" does not match "GET". For HEAD in "GET, HEAD" the comma is at 3,
// five characters are dropped and "HEAD" is left to compare. Letter case counts.
bool methodAllowed(Route route, std::string_view method) {
  std::string_view allow = entryOf(route).allow;
  while (!allow.empty()) {
    auto comma = allow.find(", ");
    if (allow.substr(0, comma) == method) return true;
    if (comma == std::string_view::npos) break;
    allow.remove_prefix(comma + 2);
  }
  return false;
}

// Names the exceptions, so a route added to the enum counts as API unless it is listed here too.
bool isApi(Route route) {
  return route != Route::styleSheet && route != Route::logo && route != Route::icon && route != Route::glyphs &&
         route != Route::glyphsBold;
}

// Cuts the parameters off before trimming, so " application/json ;x" comes down to the bare 16
// characters. The parameters themselves are not looked at.
bool isJsonContentType(std::string_view value) {
  auto type = value.substr(0, value.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  constexpr std::string_view json = "application/json";
  if (type.size() != json.size()) return false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != json[i]) return false;
  }
  return true;
}

bool sameSecret(std::string_view given, std::string_view expected) {
  // The length is no secret (the host's are all 64 characters); the bytes are.
  if (expected.empty() || given.size() != expected.size()) return false;
  // Collects the differing bits of all bytes instead of returning at the first difference, which
  // would make the time depend on its position.
  unsigned char differ = 0;
  for (std::size_t i = 0; i < given.size(); ++i) differ |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return differ == 0;
}

std::optional<Refusal> checkRequest(const RequestFacts& facts, unsigned short port, std::string_view secret) {
  if (!facts.secret || !sameSecret(*facts.secret, secret)) return Refusal{403, "Missing or invalid X-Korvel-Secret header"};
  std::string self = "127.0.0.1:" + std::to_string(port);
  if (!facts.host || *facts.host != self) return Refusal{403, "Invalid host"};
  if (facts.repeatedOrigin) return Refusal{403, "Invalid origin"};
  // An absent or empty Origin passes; any other must match in full, so a trailing slash or "null"
  // is refused.
  if (facts.origin && !facts.origin->empty() && *facts.origin != "http://" + self)
    return Refusal{403, "Invalid origin"};
  bool safe = facts.method == "GET" || facts.method == "HEAD";
  // An absent marker compares unequal to the expected value, so it is refused like a wrong one.
  if (!safe && facts.marker != markerValue) return Refusal{403, "Missing or invalid X-Korvel header"};
  return std::nullopt;
}

}  // namespace core
