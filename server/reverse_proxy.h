#pragma once
// The reverse proxy to the core: each forwarded request is rewritten (server/headers.h), its body
// relayed through a fixed buffer, and the core's answer streamed back piece by piece as it arrives,
// both by the relay loop of net/http_relay.h. Connections to the core are kept alive in a pool shared by all
// requests. There is no time limit: a forwarded request lasts as long as the core and the browser
// keep it open, and when the browser goes away the connection to the core is closed at once.
//
// Includes Asio and Beast through net/http_server.h.

#include <memory>

#include "net/http_server.h"
#include "server/headers.h"

namespace server {

// Reads and drops an unread request body of up to 256 KiB before an answer that does not use it,
// so the connection can stay open and closing it cannot turn the answer into a reset. A client
// waiting for "100 Continue" has sent nothing; its connection is closed after the answer instead.
net::http::asio::awaitable<void> discardBody(net::http::Exchange& ex);

class ReverseProxy {
 public:
  // core is the core's listening address; origins give the rewrites. Connections to the core are
  // made on the event loop of the browser connection they serve and kept for that loop.
  ReverseProxy(net::http::tcp::endpoint core, ProxyOrigins origins);
  ~ReverseProxy();
  ReverseProxy(const ReverseProxy&) = delete;
  ReverseProxy& operator=(const ReverseProxy&) = delete;

  // Forwards one request whose header has been read and whose body is still in the stream, and
  // writes the answer: the core's, or 502 "Korvel core unavailable" when none could be obtained.
  net::http::asio::awaitable<void> forward(net::http::Exchange& ex);

  struct Pool;

 private:
  std::shared_ptr<Pool> pool_;
  ProxyOrigins origins_;
};

}  // namespace server
