#pragma once
// A small HTTPS/1.1 client for the relay: one request per connection, no redirects followed (a 3xx
// answer is returned like any other), an optional overall time-out that covers the whole exchange
// including the body, and every body read through a byte limit.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "net/context.h"
#include "tandem/key.h"
#include "tandem/tls_stream.h"

namespace tandem {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent with Content-Length when present
};

struct HttpResponse {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                     // at most the limit that was asked for
  bool bodyTooLarge = false;            // more bytes followed the limit
  std::optional<korvel::Error> bodyError;  // the body broke off before its end (or the limit)

  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// The origin's parts as the client needs them: the name or address to connect to and verify, the
// port, and the Host header text.
struct HttpsOrigin {
  std::string host;
  std::uint16_t port = 443;
  std::string hostHeader;
  // "https://host[:port]", read by the same check as every Tandem key (parseRelayOrigin).
  static korvel::Result<HttpsOrigin> parse(std::string_view origin);
};

// An answer whose connection stays open after its header: the notification socket's upgrade.
struct OpenedStream {
  HttpResponse response;  // status and headers; no body is read
  std::shared_ptr<TlsStream> stream;
  std::string leftover;   // bytes that arrived after the header
};

class HttpsClient {
 public:
  // With keepAlive, connections whose answer was read to its end wait (a few, briefly) for the
  // next request; otherwise every request has a connection of its own.
  HttpsClient(HttpsOrigin origin, std::shared_ptr<TlsConnector> tls,
              std::optional<std::chrono::milliseconds> timeout, bool keepAlive = false);

  // Sends, reads the answer and its body through bodyLimit. An error means no answer arrived
  // (connection, TLS, time-out, cancellation, a malformed header); a body that broke off is
  // reported in the response instead. A kept connection that turns out closed by the server before
  // any answer byte is replaced once by a new one (for a POST, only when the request could not even
  // be written, so that it is never sent twice).
  boost::asio::awaitable<korvel::Result<HttpResponse>> send(net::ContextPtr ctx, HttpRequest request,
                                                            std::size_t bodyLimit) const;

  // Sends and reads only the answer header, handing over the open connection.
  boost::asio::awaitable<korvel::Result<OpenedStream>> open(net::ContextPtr ctx, HttpRequest request) const;

  const HttpsOrigin& origin() const { return origin_; }

  // Closes the kept connections, from any thread; safe to call after the client is gone.
  std::function<void()> idleCloser() const;

  struct IdlePool;

 private:
  HttpsOrigin origin_;
  std::shared_ptr<TlsConnector> tls_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::shared_ptr<IdlePool> idle_;  // none without keepAlive
};

}  // namespace tandem
