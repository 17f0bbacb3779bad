// The front door's decisions over arbitrary text: Host, Origin, the path decoding, the route table
// and the cross-site rule never crash, and their answers keep to what routing relies on.
//
// Input: four fields separated by NUL bytes: request target, Host, Origin, Sec-Fetch-Site.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/property.h"
#include "server/front_door_policy.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = input.find('\0');
    parts.push_back(input.substr(0, at));
    if (at == std::string_view::npos || parts.size() == 4) break;
    input.remove_prefix(at + 1);
  }
  parts.resize(4);
  const std::string_view target = parts[0], host = parts[1], origin = parts[2], site = parts[3];

  static const auto origins = server::PreviewOrigins::derive("http://127.0.0.1:38653").value();
  check(origins.acceptsHost(host) == (host == "127.0.0.1:38653" || host == "localhost:38653"));
  check(origins.acceptsOrigin(origin) == (origin == "http://127.0.0.1:38653" || origin == "http://localhost:38653"));

  // Any text as the preview origin: derived or refused, never half-made.
  if (auto derived = server::PreviewOrigins::derive(target)) {
    check(derived->acceptsOrigin(derived->preview));
    check(derived->acceptsHost(derived->previewHost));
    check(derived->preview.starts_with("http://"));
  }

  auto path = server::decodePath(target);
  if (!path) {
    check(target.empty() || target.front() != '/' || target.substr(0, target.find('?')).find('%') != std::string_view::npos);
    return 0;
  }
  check(path->size() <= target.size());
  check(path->front() == '/');
  // Without escapes the path is the target up to its query.
  auto raw = target.substr(0, target.find('?'));
  if (raw.find('%') == std::string_view::npos) check(*path == raw);

  auto match = server::route(*path);
  switch (match.route) {
    case server::Route::healthProbe: check(*path == server::healthPath); break;
    case server::Route::tandem: check(path->starts_with(server::tandemPrefix)); break;
    case server::Route::builtIn:
      check(!match.file.empty() && !match.file.starts_with("/"));
      check(*path == "/" || path->substr(1) == match.file);
      break;
    case server::Route::proxy: check(*path != "/" && *path != server::healthPath && !path->starts_with(server::tandemPrefix)); break;
  }

  bool refused = server::crossSiteRefused(*path, site);
  if (refused) check(path->starts_with(server::apiPrefix) && !path->starts_with(server::tandemPrefix));
  if (!path->starts_with(server::apiPrefix)) check(!refused);
  if (site.empty() || site == "same-origin" || site == "none") check(!refused);
  return 0;
}
