#pragma once
// The front door's decisions that need no socket: which Host and Origin values are the host's own,
// how a request target becomes the path that routing compares, which route a path takes, the
// content type of a built-in file, and the intro marker in the page shell.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace server {

// The two origins the browser may use for the preview port and the Host values they imply.
struct PreviewOrigins {
  std::string preview;        // "http://127.0.0.1:38653"
  std::string localhost;      // "http://localhost:38653"
  std::string previewHost;    // "127.0.0.1:38653"
  std::string localhostHost;  // "localhost:38653"

  // Fails when the text is not an http origin with a host and a port.
  static korvel::Result<PreviewOrigins> derive(std::string_view previewOrigin);

  // Exact, case-sensitive comparisons: browsers send these values exactly as the page's origin.
  bool acceptsHost(std::string_view host) const { return host == previewHost || host == localhostHost; }
  bool acceptsOrigin(std::string_view origin) const { return origin == preview || origin == localhost; }
};

// The preview origin with its first "127.0.0.1" replaced by "localhost".
std::string localhostOrigin(std::string_view previewOrigin);

// The percent-decoded path of an origin-form request target ("/path?query"); the query plays no
// part. Nothing else is normalised: "%2F" becomes "/" and dot segments stay. Returns nullopt for a
// target that is not origin-form or holds a "%" not followed by two hexadecimal digits.
std::optional<std::string> decodePath(std::string_view target);

enum class Route { healthProbe, tandem, builtIn, proxy };

struct RouteMatch {
  Route route;
  std::string_view file;  // for builtIn: the name under "web/", for example "index.html"
};

inline constexpr std::string_view healthPath = "/api/tandem-preview-health";
inline constexpr std::string_view tandemPrefix = "/api/tandem/";

// Compares the decoded path byte for byte against the route table.
RouteMatch route(std::string_view path);

inline constexpr std::string_view apiPrefix = "/api/";

// Whether a request for this decoded path, carrying this Sec-Fetch-Site value, is refused as coming
// from another site: under "/api/", "cross-site" and "same-site" (in any letter case) are. A page
// elsewhere could otherwise reach the API with an image or a form, which sends no Origin: hold a
// planner window open, or make the core act. Browsers always send the header; programs that send
// none are not browsers and pass. The Tandem local API under "/api/tandem/" is left to its own
// guard, which refuses the same requests with its own fixed answer.
bool crossSiteRefused(std::string_view path, std::string_view secFetchSite);

// "text/html; charset=utf-8" for ".html", "text/plain; charset=utf-8" for ".txt", else JavaScript.
std::string_view contentTypeFor(std::string_view file);

// Replaces the first "<body>" with the opening tag that tells the page the intro has been shown.
// Returns false (and leaves the text alone) when there is no "<body>".
bool markIntroComplete(std::string& html);

}  // namespace server
