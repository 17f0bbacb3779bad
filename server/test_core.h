#pragma once
// Test support for the front door: a stand-in for the core that serves on an ephemeral loopback
// port from the caller's io_context, and a blocking HTTP client for the test thread. The same
// stand-in answers by a test's script instead (scripted_core.h) for the host's tests.
//
// The stand-in answers:
//   GET  /api/health            200 "Korvel <core version>"
//   any  /echo...               200 JSON {method, target, version, headers: [[name, value]...], body}
//   GET  /redirect/home         302 to the core origin + "/x"
//   GET  /redirect/away         302 to "http://127.0.0.2:9/x"
//   GET  /events                chunked event stream "data: <i>\n\n", i = 1..3; event i is written
//                               once eventsReleased >= i
//   GET  /events-close          the same, delimited by closing the connection
//   GET  /events-length         the same three events under one Content-Length
//   GET  /api/window            ": open\n\n", then holds the stream until the other side closes it
//                               and counts windowsClosed
//   PUT  /upload                streams the body, counting uploadBytes as it goes; 200 JSON
//                               {bytes, hash} with a 64-bit FNV-1a hash of the body
//   PUT  /api/data              with a data folder: the body written to data.json and fsynced,
//                               then 204; without one, like /upload

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "net/http_server.h"
#include "server/scripted_core.h"

namespace server::testing {

namespace asio = net::http::asio;
namespace bhttp = net::http::bhttp;
using net::http::tcp;

struct CoreState {
  std::atomic<int> eventsReleased{0};
  std::atomic<int> windowsOpened{0};
  std::atomic<int> windowsClosed{0};
  std::atomic<std::uint64_t> uploadBytes{0};
  std::atomic<int> requests{0};
};

class TestCore {
 public:
  // Serves the routes above.
  explicit TestCore(asio::io_context& io, std::filesystem::path dataFolder = {});
  // Answers every request by script instead, and records it (requests()).
  TestCore(asio::io_context& io, Script script);
  ~TestCore();

  unsigned short port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  CoreState& state() { return *state_; }
  std::vector<ScriptedRequest> requests() const;

  // Stops serving and closes every connection; the port then refuses connections.
  void stop();

 private:
  asio::io_context& io_;
  std::shared_ptr<CoreState> state_;
  std::shared_ptr<struct ScriptRecorder> recorder_;
  std::unique_ptr<net::http::Server> server_;
  unsigned short port_ = 0;
  bool stopped_ = false;
};

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 1469598103934665603ull);

// A blocking client connection for the test thread.
class Client {
 public:
  explicit Client(unsigned short port);
  void send(std::string_view bytes);
  // Sends a request (Content-Length computed when a body is set and no framing is given).
  void send(bhttp::request<bhttp::string_body> req);
  bhttp::response<bhttp::string_body> read(bool head = false);
  bhttp::response<bhttp::string_body> roundTrip(bhttp::request<bhttp::string_body> req);
  // The next bytes, however many arrive in one read; empty when the peer has closed.
  std::string readSome();
  // Everything until the peer closes.
  std::string drain();
  void close();
  tcp::socket& socket() { return socket_; }

 private:
  asio::io_context io_;
  tcp::socket socket_{io_};
  net::http::beast::flat_buffer buffer_;
};

// A request with Host 127.0.0.1:38653, as the browser sends it to the preview port.
bhttp::request<bhttp::string_body> previewRequest(bhttp::verb method, std::string target);

}  // namespace server::testing
