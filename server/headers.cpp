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

bool iequals(std::string_view a, std::string_view b) { return boost::beast::iequals(a, b); }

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

void removeHopByHop(bhttp::fields& headers) {
  std::vector<std::string> named;
  for (auto [it, end] = headers.equal_range(bhttp::field::connection); it != end; ++it)
    for (auto token : bhttp::token_list{it->value()}) named.emplace_back(token);
  for (const auto& name : named)
    if (!framing(name)) headers.erase(name);
  headers.erase(bhttp::field::connection);
  headers.erase(bhttp::field::keep_alive);
  headers.erase(bhttp::field::te);
  headers.erase(bhttp::field::trailer);
  headers.erase(bhttp::field::upgrade);
  for (auto it = headers.begin(); it != headers.end();) {
    auto name = it->name_string();
    if (name.size() >= 6 && iequals(name.substr(0, 6), "Proxy-"))
      it = headers.erase(it);
    else
      ++it;
  }
}

void rewriteRequestHeaders(bhttp::fields& headers, const ProxyOrigins& origins, net::http::BodyFraming framing) {
  removeHopByHop(headers);
  net::http::setFraming(headers, framing);
  headers.set(bhttp::field::host, origins.coreHost);

  auto origin = headers.find(bhttp::field::origin);
  if (origin != headers.end() && !origin->value().empty())
    headers.set(bhttp::field::origin, origins.core);
  else
    headers.erase(bhttp::field::origin);

  if (auto referer = headers.find(bhttp::field::referer); referer != headers.end()) {
    auto value = referer->value();
    auto moved = moveOrigin(value, origins.preview, origins.core);
    if (!moved) moved = moveOrigin(value, origins.localhost, origins.core);
    if (moved) headers.set(bhttp::field::referer, *moved);
  }

  headers.erase("X-Forwarded-For");
  headers.erase("X-Forwarded-Host");
  headers.erase("X-Forwarded-Proto");
  headers.erase("Forwarded");
  headers.erase(coreSecretHeader);
  if (!origins.coreSecret.empty()) headers.set(coreSecretHeader, origins.coreSecret);
}

void rewriteResponseHeaders(bhttp::fields& headers, const ProxyOrigins& origins) {
  removeHopByHop(headers);
  if (auto location = headers.find(bhttp::field::location); location != headers.end()) {
    if (auto moved = moveOrigin(location->value(), origins.core, origins.preview))
      headers.set(bhttp::field::location, *moved);
  }
}

}  // namespace server
