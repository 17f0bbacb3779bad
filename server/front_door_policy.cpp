/*
 * Pure functions over text, with no shared state. PreviewOrigins::derive turns the configured
 * origin into the values that Host and Origin are compared with. For a request, decodePath comes
 * first, because crossSiteRefused and route both expect its decoded result; the file named by a
 * built-in match then selects the type in contentTypeFor.
 */
#include "server/front_door_policy.h"

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <cctype>
#include <charconv>

namespace server {
namespace {

// "host:port" of an http origin without path, query or user information.
korvel::Result<std::string> hostAndPort(std::string_view origin) {
  // This grammar has no fragment, so a "#" already fails here, as does a missing scheme.
  auto url = boost::urls::parse_absolute_uri(origin);
  if (!url) return korvel::fail("not an origin: " + std::string(origin));
  if (url->scheme() != "http" || url->host().empty() || !url->has_port() || url->has_userinfo() ||
      !url->encoded_path().empty() || url->has_query())
    return korvel::fail("not an http origin with a port: " + std::string(origin));
  // Boost.URL's port_number() wraps above 65535, so the digits are checked here.
  auto port = url->port();
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535)
    return korvel::fail("bad port in origin: " + std::string(origin));
  return std::string(url->encoded_host_and_port());
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct BuiltIn {
  std::string_view path;
  std::string_view file;
};

// The size must equal the number of entries: a spare slot would be empty and make route match an
// empty path.
constexpr std::array<BuiltIn, 8> builtIns{{
    {"/", "index.html"},
    {"/index.html", "index.html"},
    {"/app.js", "app.js"},
    {"/tandem.js", "tandem.js"},
    {"/tandem-qr.js", "tandem-qr.js"},
    {"/Korvel-Privacy-Policy.txt", "Korvel-Privacy-Policy.txt"},
    {"/Tandem-Privacy-Notice.txt", "Tandem-Privacy-Notice.txt"},
    {"/Korvel-License-Agreement.txt", "Korvel-License-Agreement.txt"},
}};

}  // namespace

std::string localhostOrigin(std::string_view previewOrigin) {
  std::string out(previewOrigin);
  if (auto at = out.find("127.0.0.1"); at != std::string::npos) out.replace(at, 9, "localhost");
  return out;
}

korvel::Result<PreviewOrigins> PreviewOrigins::derive(std::string_view previewOrigin) {
  PreviewOrigins o;
  o.preview = std::string(previewOrigin);
  o.localhost = localhostOrigin(previewOrigin);
  auto preview = hostAndPort(o.preview);
  if (!preview) return korvel::fail(preview.error());
  auto localhost = hostAndPort(o.localhost);
  if (!localhost) return korvel::fail(localhost.error());
  o.previewHost = std::move(*preview);
  o.localhostHost = std::move(*localhost);
  return o;
}

std::optional<std::string> decodePath(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  // Cut before decoding, so an encoded "%3F" stays in the path and a bad escape in the query does
  // no harm.
  auto path = target.substr(0, target.find('?'));
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    // Both digits must exist: in "/%4" i is 1 and the size 3, so 3 >= 3 refuses it.
    if (i + 2 >= path.size()) return std::nullopt;
    int high = hexValue(path[i + 1]);
    int low = hexValue(path[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2E" gives 2 * 16 + 14 = 46, a dot. Output is not decoded again: "%2541" becomes "%41".
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// The returned file views point at string literals, so they outlive the path. The health path
// lacks the slash that ends tandemPrefix, so the first two checks cannot both match.
RouteMatch route(std::string_view path) {
  if (path == healthPath) return {Route::healthProbe, {}};
  if (path.starts_with(tandemPrefix)) return {Route::tandem, {}};
  for (const auto& b : builtIns)
    if (path == b.path) return {Route::builtIn, b.file};
  return {Route::proxy, {}};
}

bool crossSiteRefused(std::string_view path, std::string_view secFetchSite) {
  if (!path.starts_with(apiPrefix) || path.starts_with(tandemPrefix)) return false;
  // Each word must be given in lower case, as only the header's side is lowered. The size check
  // comes first because std::equal reads as many characters as the word has.
  auto is = [secFetchSite](std::string_view word) {
    return secFetchSite.size() == word.size() &&
           std::equal(word.begin(), word.end(), secFetchSite.begin(), [](char a, char b) {
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  };
  return is("cross-site") || is("same-site");
}

// A built-in file of another kind needs its own branch, or it is served as JavaScript.
std::string_view contentTypeFor(std::string_view file) {
  if (file.ends_with(".html")) return "text/html; charset=utf-8";
  if (file.ends_with(".txt")) return "text/plain; charset=utf-8";
  return "text/javascript; charset=utf-8";
}

bool markIntroComplete(std::string& html) {
  auto at = html.find("<body>");
  if (at == std::string::npos) return false;
  // 6 is the length of "<body>"; the text grows by 27 bytes, so a length taken earlier no longer
  // holds.
  html.replace(at, 6, R"(<body data-intro-complete="true">)");
  return true;
}

}  // namespace server
