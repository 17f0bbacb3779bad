/*
 * Rewrites header sets in place for the front door: it stamps the host's own answers with a fixed
 * table of security headers and translates forwarded messages between the preview's origin and the
 * core's. Both rewrites call removeHopByHop() first and then apply their own changes. moveOrigin()
 * does the translation in both directions, for Referer on the way in and Location on the way out.
 * Nothing is kept between calls.
 */
#include "server/headers.h"

#include <array>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace server {
namespace {

struct Pair {
  std::string_view name;
  std::string_view value;
};

constexpr std::array<Pair, 5> securityHeaders{{
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
     "media-src 'self' blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
     "frame-ancestors 'none'; form-action 'none'"},
}};

namespace beast = boost::beast;

bool iequals(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

bool framing(std::string_view name) {
  return iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding");
}

// A value on one of the origins, followed by "/", moved onto another origin; nullopt otherwise.
std::optional<std::string> moveOrigin(std::string_view value, std::string_view from, std::string_view to) {
  if (value.size() <= from.size() || !value.starts_with(from) || value[from.size()] != '/') return std::nullopt;
  std::string out(to);
  out += value.substr(from.size());
  return out;
}

}  // namespace

void previewHeaders(bhttp::fields& headers) {
  for (const auto& h : securityHeaders) headers.set(h.name, h.value);
}

void previewHeadersUnderneath(bhttp::fields& headers) {
  for (const auto& h : securityHeaders)
    if (headers.find(h.name) == headers.end()) headers.set(h.name, h.value);
}

// Each of these walks the header once, deciding field by field by its known name where Beast has one
// (no lookups by name, no allocation), since they run for every forwarded request and answer.
void removeHopByHop(bhttp::fields& headers) {
  // The names Connection lists point into its values, so those go last. A listed "keep-alive" needs
  // no lookup: the Keep-Alive field goes anyway.
  std::array<beast::string_view, 8> listed;
  std::size_t count = 0;
  // Takes names from the ninth on as copies; while it stays empty it allocates nothing.
  std::vector<std::string> more;
  for (auto it = headers.begin(); it != headers.end();) {
    switch (it->name()) {
      case bhttp::field::connection:
        for (auto token : bhttp::token_list{it->value()}) {
          // "connection" must not be listed: erasing it by name below would free the values the
          // remaining entries still point into.
          if (iequals(token, "keep-alive") || iequals(token, "connection") || framing(token)) continue;
          if (count < listed.size())
            listed[count++] = token;
          else
            more.emplace_back(token);
        }
        ++it;
        continue;
      case bhttp::field::keep_alive:
      case bhttp::field::te:
      case bhttp::field::trailer:
      case bhttp::field::upgrade:
        it = headers.erase(it);
        continue;
      default: {
        auto name = it->name_string();
        if (name.size() >= 6 && iequals(name.substr(0, 6), "Proxy-"))
          it = headers.erase(it);
        else
          ++it;
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) headers.erase(listed[i]);
  for (const auto& name : more) headers.erase(name);
  headers.erase(bhttp::field::connection);
}

void rewriteRequestHeaders(bhttp::fields& headers, const ProxyOrigins& origins, net::http::BodyFraming framing) {
  // Comes before any header is set, so a Connection header that names Host or the secret header
  // cannot remove the values written below.
  removeHopByHop(headers);
  // The first Origin decides whether the core sees one, the first Referer whether it moves.
  std::optional<bool> origin;
  std::optional<std::string> referer;
  bool refererSeen = false;
  for (auto it = headers.begin(); it != headers.end();) {
    switch (it->name()) {
      case bhttp::field::content_length:
      case bhttp::field::transfer_encoding:
      case bhttp::field::host:
      case bhttp::field::forwarded:
        it = headers.erase(it);
        continue;
      case bhttp::field::origin:
        // Unset means no Origin was seen, false that the first was empty, true that the core gets
        // its own origin. Later ones are dropped without changing this.
        if (!origin) origin = !it->value().empty();
        it = headers.erase(it);
        continue;
      case bhttp::field::referer:
        if (!refererSeen) {
          refererSeen = true;
          auto value = it->value();
          // The result is a string of its own, so it outlives the field erased below. If the first
          // Referer moves, all are replaced by one; if not, all stay.
          referer = moveOrigin(value, origins.preview, origins.core);
          if (!referer) referer = moveOrigin(value, origins.localhost, origins.core);
        }
        if (referer)
          it = headers.erase(it);
        else
          ++it;
        continue;
      default: {
        auto name = it->name_string();
        if (iequals(name, "X-Forwarded-For") || iequals(name, "X-Forwarded-Host") ||
            iequals(name, "X-Forwarded-Proto") || iequals(name, coreSecretHeader))
          it = headers.erase(it);
        else
          ++it;
      }
    }
  }
  net::http::setFraming(headers, framing);
  headers.set(bhttp::field::host, origins.coreHost);
  if (origin && *origin) headers.set(bhttp::field::origin, origins.core);
  if (referer) headers.set(bhttp::field::referer, *referer);
  // With no secret configured none is sent, yet one from the client has already been removed in
  // the loop.
  if (!origins.coreSecret.empty()) headers.set(coreSecretHeader, origins.coreSecret);
}

void rewriteResponseHeaders(bhttp::fields& headers, const ProxyOrigins& origins) {
  removeHopByHop(headers);
  if (auto location = headers.find(bhttp::field::location); location != headers.end()) {
    // The target is the preview origin even for a browser that came in through localhost.
    if (auto moved = moveOrigin(location->value(), origins.core, origins.preview))
      headers.set(bhttp::field::location, *moved);
  }
}

}  // namespace server
