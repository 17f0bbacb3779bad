/*
 * From the TLS handshake on, call and Socket start operations whose handlers set a flag, then pump
 * their own io_context through runUntil on the calling thread until the flag is set. There is no
 * background thread, so a Socket makes progress only inside its constructor and next. Network
 * failures come back as values: an Http with status 0 and the failed step in its body, or a Socket
 * whose open is false. The handlers write to locals of the function that started them, so after it
 * returns they must not run.
 */
#pragma once
// A small HTTPS and WebSocket client for the relay's tests and its benchmark: verified TLS against
// the test authority, one connection per call, every wait bounded so that a relay that fails to
// answer fails the test instead of hanging it.

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tandem/test_pki.h"

namespace relaytest {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

struct Http {
  unsigned status = 0;  // 0: no answer
  std::map<std::string, std::string> headers;
  std::string body;
  // The lookup is case-sensitive, on the name as the relay spelled it; a missing header and an
  // empty one look the same.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Only the test authority is loaded as a root. This verifies the chain alone, so each stream adds
// its own host name check.
inline ssl::context clientTls() {
  ssl::context tls(ssl::context::tls_client);
  tls.load_verify_file(testPki().authorityFile);
  tls.set_verify_mode(ssl::verify_peer);
  return tls;
}

// Runs io until done() or the limit passes; false on the limit.
template <class Done>
bool runUntil(asio::io_context& io, Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  // A context that ran out of work stays stopped, and run_for would then return at once without
  // handling anything.
  io.restart();
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) io.run_for(std::chrono::milliseconds(20));
  // Asked once more, so a completion in the last 20 ms slice still counts.
  return done();
}

inline Http call(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body = "",
                 const std::optional<std::string>& bearer = std::nullopt, std::map<std::string, std::string> extra = {}) {
  // Declared before the stream so that it outlives it; handlers left after a timeout are destroyed
  // with it, not run.
  asio::io_context io;
  auto tls = clientTls();
  beast::ssl_stream<beast::tcp_stream> stream(io, tls);
  stream.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
  auto& lowest = beast::get_lowest_layer(stream);
  // One deadline for all asynchronous steps, never renewed: a handshake of 5 s leaves 35 s for the
  // exchange.
  lowest.expires_after(std::chrono::seconds(40));
  boost::system::error_code ec;
  lowest.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return Http{0, {}, "connect: " + ec.message()};
  bool handshook = false;
  stream.async_handshake(ssl::stream_base::client, [&](auto e) { ec = e, handshook = true; });
  if (!runUntil(io, [&] { return handshook; }) || ec) return Http{0, {}, "handshake: " + ec.message()};

  bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
  req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
  if (method == "POST") req.set(bhttp::field::content_type, "application/json");
  if (bearer) req.set(bhttp::field::authorization, "Bearer " + *bearer);
  // Comes after the standard fields because set replaces: a test can override Host or
  // Authorization through extra.
  for (auto& [k, v] : extra) req.set(k, v);
  req.body() = body;
  // Must follow the body, from which it derives Content-Length.
  req.prepare_payload();
  bool written = false, read = false;
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> res;
  res.body_limit(16 * 1024 * 1024);
  // Reading from the start: a relay that refuses an oversized body answers before reading it all.
  bhttp::async_read(stream, buffer, res, [&](auto e, std::size_t) { ec = e, read = true; });
  // The write's error is dropped, since an early answer may come with a connection that closes
  // before the whole body is sent.
  bhttp::async_write(stream, req, [&](auto, std::size_t) { written = true; });
  if (!runUntil(io, [&] { return written && read; }, std::chrono::seconds(40))) return Http{0, {}, "no answer"};
  // Judged by the header, not by ec: a connection cut in mid-body still yields the status and the
  // part that arrived.
  if (!res.is_header_done()) return Http{0, {}, "read: " + ec.message()};
  Http out{res.get().result_int(), {}, res.get().body()};
  // A repeated header keeps only its last value.
  for (const auto& f : res.get()) out.headers[std::string(f.name_string())] = std::string(f.value());
  return out;
}

// A notification socket, opened with the given subprotocols.
class Socket {
 public:
  Socket(std::uint16_t port, const std::string& path, const std::string& protocols)
      : tls_(clientTls()), ws_(std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(io_, tls_)) {
    auto& lowest = beast::get_lowest_layer(*ws_);
    boost::system::error_code ec;
    lowest.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return;
    ws_->next_layer().set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    bool done = false;
    ws_->next_layer().async_handshake(ssl::stream_base::client, [&](auto e) { ec = e, done = true; });
    // After a timeout the handler still refers to done and ec; open_ stays false, so next returns
    // before it could run io_ again.
    if (!runUntil(io_, [&] { return done; }) || ec) return;
    ws_->set_option(websocket::stream_base::decorator(
        [protocols](websocket::request_type& req) { req.set(bhttp::field::sec_websocket_protocol, protocols); }));
    done = false;
    // upgrade_ keeps the relay's answer even when it declines, so upgradeStatus can tell why open
    // is false.
    ws_->async_handshake(upgrade_, "127.0.0.1:" + std::to_string(port), path, [&](auto e) { ec = e, done = true; });
    if (!runUntil(io_, [&] { return done; })) return;
    open_ = !ec;
  }

  bool open() const { return open_; }
  unsigned upgradeStatus() const { return upgrade_.result_int(); }
  std::string protocol() const { return std::string(upgrade_[bhttp::field::sec_websocket_protocol]); }

  // The next text message; nullopt when the socket closed (see closeCode) or nothing came in time.
  std::optional<std::string> next(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (!open_) return std::nullopt;
    beast::flat_buffer buffer;
    bool done = false;
    boost::system::error_code ec;
    ws_->async_read(buffer, [&](auto e, std::size_t) { ec = e, done = true; });
    if (!runUntil(io_, [&] { return done; }, limit)) {
      // Closing makes the pending read complete with an error; the second wait lets its handler
      // run while buffer, done and ec still exist. The socket is spent afterwards, so a test that
      // waits for silence cannot read from it again.
      beast::get_lowest_layer(*ws_).close();
      runUntil(io_, [&] { return done; });
      open_ = false;
      timedOut_ = true;
      return std::nullopt;
    }
    if (ec) {
      open_ = false;
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }
  // Set by the close frame the relay sent; 0 when none arrived.
  int closeCode() const { return ws_->reason().code; }
  bool timedOut() const { return timedOut_; }

 private:
  // io_ and tls_ stand before ws_, which is built on both and must be destroyed first.
  asio::io_context io_;
  ssl::context tls_;
  std::unique_ptr<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws_;
  websocket::response_type upgrade_;
  bool open_ = false;
  bool timedOut_ = false;
};

}  // namespace relaytest
