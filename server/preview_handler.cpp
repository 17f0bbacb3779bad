/*
 * Sorts each request on the preview port into a refusal, a local answer or a forward to the core.
 * previewHandler() builds one FrontDoor, which all connections then share through const
 * references; the intro flag it points to is changed while serving, and is atomic for that reason.
 * handle() checks host, origin, path and fetch site in that order before it routes, so a refused
 * request reaches neither the Tandem API nor the core. Local answers leave through finish(), while
 * forwarded ones go to the proxy with their body unread.
 */
#include "server/preview_handler.h"

#include <charconv>

#include "base/version.h"
#include "net/logger.h"
#include "server/front_door_policy.h"
#include "server/headers.h"
#include "server/reverse_proxy.h"
#include "server/tandem_interim.h"

namespace server {
namespace {

namespace asio = net::http::asio;
using net::http::Exchange;
using net::http::Response;
using net::http::tcp;
using bhttp::field;
using bhttp::status;
using bhttp::verb;


// Until valid is set, handle() refuses everything. files and introComplete may be null and are
// tested before use; tandem and proxy are filled in by previewHandler() in every case and are
// called without a test.
struct FrontDoor {
  bool valid = false;
  PreviewOrigins origins;
  TandemApi tandem;
  std::shared_ptr<const FileSet> files;
  std::shared_ptr<std::atomic<int>> introComplete;
  std::unique_ptr<ReverseProxy> proxy;
};

korvel::Result<tcp::endpoint> endpointOf(const boost::urls::url& origin) {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(std::string(origin.host_address()), ec);
  if (ec) return korvel::fail("core origin has no address: " + std::string(origin.buffer()));
  auto port = origin.port();
  unsigned value = 0;
  auto [end, perr] = std::from_chars(port.data(), port.data() + port.size(), value);
  // Comparing end with the end of the text rejects trailing characters, and an empty port already
  // fails in from_chars. The range is checked before the cast: 70000 would otherwise become port
  // 4464.
  if (perr != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535)
    return korvel::fail("core origin has no usable port: " + std::string(origin.buffer()));
  return tcp::endpoint(address, static_cast<unsigned short>(value));
}

// The front door's own answers: a HEAD gets the header with the length of the body it would have.
asio::awaitable<void> finish(Exchange& ex, Response res, bool head) {
  co_await discardBody(ex);
  if (head) {
    // An answer that already states its length keeps it: builtInFile() leaves the body of a HEAD
    // empty, so counting here would report 0.
    if (!res.has_content_length()) res.content_length(res.body().size());
    res.body().clear();
  }
  co_await net::http::writeResponse(ex, std::move(res));
}

Response builtInFile(const FrontDoor& door, Exchange& ex, std::string_view file) {
  const auto method = ex.header().method();
  Response res{status::ok, ex.header().version()};
  // Set before the method check, so that the 405 carries the security headers as well.
  previewHeaders(res);
  if (method != verb::get && method != verb::head) {
    res.result(status::method_not_allowed);
    res.set(field::allow, "GET, HEAD");
    return res;
  }
  res.set(field::content_type, contentTypeFor(file));
  std::optional<std::string_view> bytes;
  if (door.files) bytes = door.files->read("web/" + std::string(file));
  if (!bytes) {
    net::logger::line("http: built-in file missing: web/" + std::string(file));
    // This is a new response that replaces res, so the headers put on res are lost and have to be
    // set again.
    auto failed = net::http::textResponse(ex, status::internal_server_error, "Preview resource unavailable");
    previewHeaders(failed);
    return failed;
  }
  // The file set's bytes are read-only and shared, so the marker goes into a copy. exchange(0)
  // reads and clears the flag in one step: of two page loads at the same moment, only one gets the
  // marker.
  std::string body(*bytes);
  // Only a GET consumes the intro flag: a HEAD must not take the marker from the page load.
  if (file == "index.html" && method == verb::get && door.introComplete && door.introComplete->exchange(0) != 0)
    markIntroComplete(body);
  // Measured after the marker may have been added, since that can change the size.
  res.content_length(body.size());
  if (method == verb::get) res.body() = std::move(body);
  return res;
}

asio::awaitable<void> answerTandem(const FrontDoor& door, Exchange& ex, bool head) {
  auto res = co_await door.tandem(ex);
  // Fills in only what the API left unset, so its own Cache-Control survives.
  previewHeadersUnderneath(res);
  co_await finish(ex, std::move(res), head);
}

// Decides synchronously and hands back the one coroutine that answers, so that the proxy's request
// runs with no frame of this function around it. The door outlives every exchange: the server
// holds the handler for as long as one of its connections runs.
asio::awaitable<void> handle(const FrontDoor& door, Exchange& ex) {
  const auto& header = ex.header();
  const bool head = header.method() == verb::head;

  // A repeated Host is refused like a missing one, because header[] would look at the first copy
  // only and leave the second unchecked.
  if (!door.valid || header.count(field::host) != 1 || !door.origins.acceptsHost(header[field::host]))
    return finish(ex, net::http::textResponse(ex, status::forbidden, "Invalid host"), head);
  // Every Origin field is checked, not just the first. A request with no Origin, or an empty one,
  // passes.
  for (auto [it, end] = header.equal_range(field::origin); it != end; ++it) {
    if (!it->value().empty() && !door.origins.acceptsOrigin(it->value()))
      return finish(ex, net::http::textResponse(ex, status::forbidden, "Invalid origin"), head);
  }
  // Decoding comes before the fetch site check, whose verdict depends on the path.
  auto path = decodePath(header.target());
  if (!path) return finish(ex, net::http::textResponse(ex, status::bad_request, "Bad request"), head);
  for (auto [it, end] = header.equal_range("Sec-Fetch-Site"); it != end; ++it) {
    if (crossSiteRefused(*path, it->value()))
      return finish(ex, net::http::textResponse(ex, status::forbidden, "Invalid origin"), head);
  }

  auto match = route(*path);
  switch (match.route) {
    case Route::healthProbe: {
      Response res{status::ok, header.version()};
      previewHeaders(res);
      // A HEAD is refused here too, unlike for the built-in files, which is why Allow names GET
      // alone.
      if (header.method() != verb::get) {
        res.result(status::method_not_allowed);
        res.set(field::allow, "GET");
      } else {
        res.set(field::content_type, "text/plain; charset=utf-8");
        res.body() = korvel::versionText;
      }
      return finish(ex, std::move(res), head);
    }
    case Route::tandem:
      return answerTandem(door, ex, head);
    case Route::builtIn:
      return finish(ex, builtInFile(door, ex, match.file), head);
    case Route::proxy:
      break;
  }
  // No discardBody() on this way: the body still has to be relayed to the core.
  return door.proxy->forward(ex);
}

}  // namespace

net::http::Handler previewHandler(PreviewOptions options) {
  auto door = std::make_shared<FrontDoor>();
  auto origins = PreviewOrigins::derive(options.previewOrigin);
  if (origins) {
    door->valid = true;
    door->origins = std::move(*origins);
  } else {
    net::logger::line("http: preview origin unusable, refusing every request: " + origins.error().message);
  }
  door->tandem = options.tandem ? std::move(options.tandem) : interimTandemApi(options.previewOrigin);
  door->files = std::move(options.files);
  door->introComplete = std::move(options.introComplete);

  const auto& core = options.coreOrigin;
  ProxyOrigins proxyOrigins;
  proxyOrigins.coreHost = std::string(core.encoded_host_and_port());
  proxyOrigins.core = std::string(core.scheme()) + "://" + proxyOrigins.coreHost;
  // Copied from the derived origins, so this has to follow derive(). If that failed, they are
  // still the defaults, but then no request gets as far as the proxy.
  proxyOrigins.preview = door->origins.preview;
  proxyOrigins.localhost = door->origins.localhost;
  proxyOrigins.coreSecret = std::move(options.coreSecret);
  auto endpoint = endpointOf(core);
  if (!endpoint) net::logger::line("http: " + endpoint.error().message + "; every forwarded request fails");
  // The proxy is built even without a usable endpoint, so the pointer handle() follows is never
  // null.
  door->proxy = std::make_unique<ReverseProxy>(endpoint.value_or(tcp::endpoint{}), std::move(proxyOrigins));

  return [door](Exchange& ex) { return handle(*door, ex); };
}

}  // namespace server
