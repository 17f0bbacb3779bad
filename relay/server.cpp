/*
 * Serves HTTPS and WebSocket clients with one coroutine per connection, each on its own strand of
 * a shared io_context. Ordinary requests go to the service on a separate pool of blocking workers,
 * so that storage calls do not hold up the network threads. Long polls and notification sockets
 * instead subscribe to the hub, which storage feeds with its changes, and sleep on a timer that
 * each change cancels. Starting checks the certificate, the key and the listening address before
 * any thread runs; stopping ends the loop, joins its threads and then drops the workers.
 */
#include "relay/server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <atomic>
#include <charconv>
#include <thread>
#include <vector>

#include "net/http_read.h"
#include "net/io.h"
#include "net/logger.h"
#include "relay/hub.h"
#include "relay/messages.h"

namespace relay {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
// Operations given this token return their error code as the first element of a tuple instead of
// throwing, so each caller has to look at it.
constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

using Stream = beast::ssl_stream<beast::tcp_stream>;
using Socket = websocket::stream<Stream>;
using Response = bhttp::response<bhttp::string_body>;

// Peers have nothing to say on a notification socket, as what they send is dropped, so its message
// limit is small. The idle limit bounds the wait for a request's header, also between two requests
// on a kept connection.
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kSocketMessageLimit = 4096;
constexpr auto kHandshakeLimit = 10s;
constexpr auto kIdleLimit = 60s;
constexpr auto kBodyStall = 30s;

// Everything is denied first and then opened for the page's own origin only, with data: URLs
// allowed for images. API answers load nothing at all.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "manifest-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
constexpr const char* kApiPolicy = "default-src 'none'; frame-ancestors 'none'";

void secure(Response& res, bool page) {
  res.set("Strict-Transport-Security", "max-age=31536000");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set("X-Frame-Options", "DENY");
  res.set("Cross-Origin-Opener-Policy", "same-origin");
  res.set("Content-Security-Policy", page ? kPagePolicy : kApiPolicy);
  // A page may be cached but must be checked with the relay before it is used again; an API answer
  // must not be stored.
  res.set(bhttp::field::cache_control, page ? "no-cache" : "no-store");
}

Response makeResponse(const Reply& reply, unsigned version, bool head) {
  Response res{static_cast<bhttp::status>(reply.status), version};
  res.set(bhttp::field::content_type, reply.contentType);
  if (reply.retryAfter > 0) res.set(bhttp::field::retry_after, std::to_string(reply.retryAfter));
  secure(res, reply.page);
  res.body() = reply.body;
  res.prepare_payload();
  // The body is cleared only after prepare_payload has set Content-Length from it, so a HEAD
  // answer states the length a GET would have and carries no bytes.
  if (head) res.body().clear();
  return res;
}

Reply errorReply(unsigned status, std::string_view reason) { return Reply{status, messages::errorAnswer(reason)}; }

// What the log may show of a path: printable ASCII, at most 100 characters.
std::string loggable(std::string_view path) {
  // Spaces and line breaks become '?' too, so a path cannot split a log line or its fields: "/a b"
  // is logged as "/a?b".
  std::string out;
  for (char c : path.substr(0, 100)) out += (c > 0x20 && c < 0x7F) ? c : '?';
  return out;
}

// Finds the first "since=" pair: "x=1&since=42" skips "x=1", moves past the '&' and gives 42.
// Gives nullopt when the pair is absent, or its value is empty, negative, too large or followed by
// other characters.
std::optional<std::int64_t> sinceOf(std::string_view query) {
  std::int64_t since = 0;
  for (std::size_t at = 0; at <= query.size();) {
    auto end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    auto pair = query.substr(at, end - at);
    if (pair.substr(0, 6) == "since=") {
      auto v = pair.substr(6);
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), since);
      if (ec != std::errc{} || p != v.data() + v.size() || since < 0) return std::nullopt;
      return since;
    }
    at = end + 1;
  }
  return std::nullopt;
}

// The secret in the offered subprotocols, when `wanted` is offered beside "auth.<secret>".
std::optional<std::string> offeredSecret(std::string_view header, std::string_view wanted) {
  // The two items may come in either order: "korvel-v1, auth.abc" gives "abc" once the space after
  // the comma is trimmed. If several items start with "auth.", the last one counts.
  bool found = false;
  std::optional<std::string> secret;
  while (!header.empty()) {
    auto comma = header.find(',');
    auto item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == wanted) found = true;
    if (item.substr(0, 5) == "auth.") secret = std::string(item.substr(5));
  }
  if (!found) return std::nullopt;
  return secret;
}

// A socket's or long poll's view of its workspace, touched only on its own strand. Changes from
// the hub are posted there and wake whoever waits on `wake`.
struct Watch : std::enable_shared_from_this<Watch> {
  explicit Watch(asio::any_io_executor ex) : executor(ex), wake(ex) {}
  asio::any_io_executor executor;
  asio::steady_timer wake;
  std::int64_t latest = -1;
  bool closed = false;
  bool revoked = false;
  bool ended = false;  // the peer is gone
  std::string deviceId;
  Hub::Subscription subscription;

  void watch(Hub& hub, const std::string& workspaceId) {
    // The watch owns the subscription, so a shared pointer in the callback could keep both alive
    // for ever. shared_from_this also means that a Watch must already be held by a shared_ptr when
    // this is called.
    std::weak_ptr<Watch> weak = shared_from_this();
    auto ex = executor;
    subscription = hub.subscribe(workspaceId, [weak, ex](const Change& c) {
      // The publisher may be on any thread, so the change is copied and applied on the watch's
      // strand. The waiting coroutines can then read these fields without a lock.
      asio::post(ex, [weak, c] {
        auto self = weak.lock();
        if (!self) return;
        // Versions only move up, and closed and revoked are never reset, so changes that arrive
        // late or out of order cannot undo newer news.
        self->latest = std::max(self->latest, c.version);
        self->closed = self->closed || c.closed;
        if (c.revokedDevice && *c.revokedDevice == self->deviceId) self->revoked = true;
        // Cancelling has no effect when nobody is waiting. Nothing is lost then, because the
        // waiting loops look at the fields before they sleep.
        self->wake.cancel();
      });
    });
  }
};

}  // namespace

// The order of the members matters. The service refers to *storage, so storage is built first.
// Coroutines left suspended at the end are destroyed with io, and they hold hub subscriptions and
// TLS streams, so hub and tls are declared before it and outlive it.
struct RelayServer::Impl {
  std::unique_ptr<Storage> storage;
  Hub hub;
  Service service;
  ServerSettings settings;
  ssl::context tls{ssl::context::tls_server};
  std::unique_ptr<net::io::Blocking> blocking;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;
  std::atomic<bool> stopped{false};

  Impl(std::unique_ptr<Storage> s, ServiceSettings serviceSettings, ServerSettings serverSettings)
      : storage(std::move(s)), service(*storage, std::move(serviceSettings)), settings(std::move(serverSettings)),
        blocking(std::make_unique<net::io::Blocking>(std::max(2, settings.threads))) {
    storage->onChange([this](const Change& c) { hub.publish(c); });
  }

  ~Impl() { stop(); }

  void stop() {
    // Only the first call does the work, since stop() is reached from the destructors as well as
    // from outside. It joins the loop's threads, so it must not be called from one of them.
    if (stopped.exchange(true)) return;
    io.stop();
    for (auto& t : threads)
      if (t.joinable()) t.join();
    // Storage calls still running post their results to the stopped loop, where they are dropped.
    blocking.reset();
  }

  void log(const std::string& address, std::string_view method, std::string_view path, unsigned status,
           std::chrono::steady_clock::time_point began) {
    if (!settings.log) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    net::logger::line(address + " " + std::string(method) + " " + loggable(path) + " " + std::to_string(status) + " " +
                      std::to_string(ms) + "ms");
  }

  asio::awaitable<void> accept() {
    for (;;) {
      // Each connection gets its own strand, so the coroutines of one connection never run at the
      // same time although several threads run the loop.
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), noThrow);
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {
        // Out of descriptors, most likely: wait a little rather than spin.
        asio::steady_timer pause(io, 100ms);
        co_await pause.async_wait(noThrow);
        continue;
      }
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      // Taken before the socket is moved: within one call the order in which arguments are
      // evaluated is not fixed.
      auto ex = socket.get_executor();
      asio::co_spawn(ex, session(std::move(socket)), asio::detached);
    }
  }

  // Runs fn on the blocking workers and gives the caller something to await. The callables passed
  // here own copies of the strings they need, as they run on another thread.
  template <class Fn>
  auto runBlocking(Fn fn) {
    return blocking->run(std::move(fn));
  }

  // Serves one connection until the client leaves, an error occurs, keep-alive ends or the
  // connection becomes a WebSocket. Deadlines are set on the TCP layer and replaced before each
  // phase, so a slow client is cut off by whichever one is in force.
  asio::awaitable<void> session(tcp::socket socket) {
    boost::system::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    std::string address = ec ? "?" : remote.address().to_string();
    Stream stream(std::move(socket), tls);
    auto& lowest = beast::get_lowest_layer(stream);
    lowest.expires_after(kHandshakeLimit);
    auto [hec] = co_await stream.async_handshake(ssl::stream_base::server, noThrow);
    if (hec) co_return;

    // Declared outside the loop because it may already hold the start of the next request when one
    // is finished. The size is its upper bound.
    beast::flat_buffer buffer(128 * 1024);
    for (;;) {
      bhttp::request_parser<bhttp::empty_body> header;
      header.header_limit(kHeaderLimit);
      // The length is checked against the path's own limit once the header is in; Beast's
      // default would refuse a long one inside the header read, unanswered.
      header.body_limit(boost::none);
      lowest.expires_after(kIdleLimit);
      auto rec = co_await net::http::readHeader(stream, buffer, header);
      if (rec) {
        // Only a client that sent part of a request which then failed to parse or read gets a 400.
        // A timeout, or an end between requests, closes without an answer.
        if (header.got_some() && rec != beast::error::timeout && rec != bhttp::error::end_of_stream) {
          lowest.expires_after(5s);
          auto bad = makeResponse(errorReply(400, "bad request"), 11, false);
          bad.keep_alive(false);
          co_await bhttp::async_write(stream, bad, noThrow);
        }
        break;
      }
      auto began = std::chrono::steady_clock::now();
      lowest.expires_after(kBodyStall);
      // The target, method, version and keep-alive flag are copied out here because the header
      // parser is moved from below, while the answer and the log still need them.
      // "/api/wait?since=5" splits into "/api/wait" and "since=5".
      std::string target(header.get().target());
      auto q = target.find('?');
      std::string path = target.substr(0, q);
      std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);
      std::string method(header.get().method_string());
      unsigned version = header.get().version();

      if (websocket::is_upgrade(header.get()) && (path == "/api/events" || path == "/api/phone/events")) {
        auto upgrade = header.release();
        bool phone = path == "/api/phone/events";
        // A socket waits for a long time: the header's read buffer (64 KiB at least) goes now.
        // Nothing should follow an upgrade request before its answer.
        buffer.consume(buffer.size());
        buffer.shrink_to_fit();
        // The stream may have been moved into the WebSocket by the time this returns, so the
        // session ends here and must not touch it again.
        co_await socketSession(stream, upgrade, address, phone, began);
        co_return;
      }

      // The body, through its path's limit.
      std::size_t limit = Service::bodyLimit(path);
      Request request{method, path, query, std::nullopt, {}, address};
      if (auto it = header.get().find(bhttp::field::authorization); it != header.get().end())
        request.authorization = std::string(it->value());
      bool keepAlive = header.get().keep_alive();
      const Reply tooLarge = errorReply(413, "body too large");
      // A declared length above the limit is refused before any more of the body is read. A
      // chunked body declares none, so the parser's own limit catches that one below.
      if (header.content_length() && *header.content_length() > limit) {
        co_await answer(stream, tooLarge, version, false, false);
        log(address, method, path, 413, began);
        co_await drain(stream);
        break;
      }
      // A client that waits to be told to send its body (curl does, for large ones) is told now.
      if (auto expect = header.get().find(bhttp::field::expect);
          expect != header.get().end() && beast::iequals(expect->value(), "100-continue")) {
        static constexpr std::string_view proceed = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [cec, cn] = co_await asio::async_write(stream, asio::buffer(proceed), noThrow);
        if (cec) break;
      }
      bhttp::request_parser<bhttp::string_body> parser(std::move(header));
      parser.body_limit(limit);
      boost::system::error_code bec;
      while (!parser.is_done()) {
        bec = co_await net::http::readSome(stream, buffer, parser);
        if (bec) break;
      }
      if (bec == bhttp::error::body_limit) {
        co_await answer(stream, tooLarge, version, false, false);
        log(address, method, path, 413, began);
        co_await drain(stream);
        break;
      }
      // Any other read error, such as a timeout or a lost peer, ends the connection without an
      // answer.
      if (bec) break;
      request.body = std::move(parser.get().body());

      Reply reply;
      if (path == "/api/wait") {
        reply = co_await longPoll(request);
      } else {
        // The request is moved to the worker; method, path and address were copied into it, so the
        // log line below can still use the originals.
        auto work = [this, request = std::move(request)]() { return service.handle(request); };
        reply = co_await runBlocking(std::move(work));
      }
      // A long poll or a slow storage call can outlast the deadline set before the body, so
      // writing the answer gets a new one.
      lowest.expires_after(kBodyStall);
      bool ok = co_await answer(stream, reply, version, keepAlive, method == "HEAD");
      log(address, method, path, reply.status, began);
      if (!ok || !keepAlive) break;
    }
    // The TLS goodbye gets one second, so a peer that does not reply cannot hold the connection
    // open.
    lowest.expires_after(1s);
    co_await stream.async_shutdown(noThrow);
  }

  // After refusing a body unread: the answer has gone out, and the client may still be sending.
  // Closing now would reset the connection and could destroy the answer before the client reads
  // it, so what arrives is read and dropped for a moment first.
  static asio::awaitable<void> drain(Stream& stream) {
    // Set once for the whole drain and not for each read, so a client that keeps sending still
    // ends it after two seconds, or sooner at 8 MiB.
    beast::get_lowest_layer(stream).expires_after(2s);
    std::vector<char> sink(64 * 1024);
    std::size_t total = 0;
    while (total < 8 * 1024 * 1024) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), noThrow);
      if (ec) break;
      total += n;
    }
  }

  // Returns false when the answer could not be written. The reply is taken by reference, so the
  // caller has to keep it alive until the await is over.
  asio::awaitable<bool> answer(Stream& stream, const Reply& reply, unsigned version, bool keepAlive, bool head) {
    auto res = makeResponse(reply, version, head);
    res.keep_alive(keepAlive);
    auto [ec, n] = co_await bhttp::async_write(stream, res, noThrow);
    co_return !ec;
  }

  // GET /api/wait?since=N: answers as soon as the version differs from N, else with the current
  // version once the wait limit has passed.
  asio::awaitable<Reply> longPoll(const Request& request) {
    if (request.method != "GET") co_return errorReply(405, "method not allowed");
    auto token = bearer(request.authorization);
    if (!token) co_return errorReply(401, "unauthorized");
    auto since = sinceOf(request.query);
    if (!since) co_return errorReply(400, "invalid version");
    std::string secret(*token);
    auto check = [this, secret]() { return service.desktop(secret); };
    Access a = co_await runBlocking(std::move(check));
    if (a.status != 200) co_return errorReply(a.status, a.status == 500 ? "storage unavailable" : "unauthorized");

    auto watch = std::make_shared<Watch>(co_await asio::this_coro::executor);
    watch->watch(hub, a.workspaceId);
    // Read again now that changes are watched, so that none falls between the two.
    auto reread = [this, id = a.workspaceId]() { return storage->workspace(id); };
    auto ws = co_await runBlocking(std::move(reread));
    if (!ws || !*ws) co_return errorReply(500, "storage unavailable");
    // A change may have been applied while the workspace was being read, so the higher of the two
    // versions is kept.
    watch->latest = std::max(watch->latest, (*ws)->version);
    auto deadline = std::chrono::steady_clock::now() + settings.waitLimit;
    // The condition is checked again after each wake-up, because a change can wake the poll
    // without raising the version. With since=7, a workspace already at 8 is answered at once, and
    // one at 7 sleeps until a change or the deadline.
    while (watch->latest == *since && std::chrono::steady_clock::now() < deadline) {
      watch->wake.expires_at(deadline);
      co_await watch->wake.async_wait(noThrow);
    }
    co_return Reply{200, messages::versionAnswer(watch->latest)};
  }

  // A notification socket. Desktops offer "korvel-v1" and "auth.<token>", phones
  // "korvel-phone-v1" and "auth.<credential>"; either gets {"version":N} at once and on every
  // change. A phone also learns of its revocation or its workspace's close, and the socket closes.
  asio::awaitable<void> socketSession(Stream& stream, const bhttp::request<bhttp::empty_body>& req,
                                      const std::string& address, bool phone,
                                      std::chrono::steady_clock::time_point began) {
    std::string path = phone ? "/api/phone/events" : "/api/events";
    const char* protocol = phone ? "korvel-phone-v1" : "korvel-v1";
    auto offered = offeredSecret(req[bhttp::field::sec_websocket_protocol], protocol);
    Access a;
    if (offered) {
      auto check = [this, phone, secret = *offered]() { return phone ? service.phone(secret) : service.desktop(secret); };
      a = co_await runBlocking(std::move(check));
    } else {
      a.status = 401;
    }
    // The refusal goes out as a plain HTTP answer before the WebSocket handshake, so the client
    // gets a real status code.
    if (a.status != 200) {
      beast::get_lowest_layer(stream).expires_after(5s);
      auto reason = a.status == 410 ? "closed" : a.status == 500 ? "storage unavailable" : "unauthorized";
      const Reply refusal = errorReply(a.status, reason);
      co_await answer(stream, refusal, req.version(), false, false);
      log(address, "GET", path, a.status, began);
      co_return;
    }

    // Shared because the reading coroutine started below uses the same socket and may finish after
    // this one.
    auto ws = std::make_shared<Socket>(std::move(stream));
    // From here the WebSocket layer's own timeouts apply, so the TCP layer's deadline is switched
    // off; left on, it would cut an idle socket.
    beast::get_lowest_layer(*ws).expires_never();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = kHandshakeLimit;
    // Beast pings after half the idle timeout without traffic, so doubling the interval makes the
    // pings come at pingInterval. With 30 seconds, a silent peer is pinged after 30 and dropped
    // after 60.
    limits.idle_timeout = settings.pingInterval * 2;
    limits.keep_alive_pings = true;
    ws->set_option(limits);
    // The answer must name one of the offered subprotocols, or browsers reject the connection.
    // Only the protocol's name is sent back, not the item with the secret.
    ws->set_option(websocket::stream_base::decorator([protocol](websocket::response_type& res) {
      res.set(bhttp::field::sec_websocket_protocol, protocol);
    }));
    ws->read_message_max(kSocketMessageLimit);
    ws->auto_fragment(false);
    ws->text(true);
    auto [aec] = co_await ws->async_accept(req, noThrow);
    log(address, "GET", path, aec ? 400 : 101, began);
    if (aec) co_return;

    auto watch = std::make_shared<Watch>(co_await asio::this_coro::executor);
    // Set before watching starts, since each change compares its revoked device with this id.
    watch->deviceId = a.deviceId;
    watch->watch(hub, a.workspaceId);
    // The subscription reports only later changes, so the state is read once more after it is in
    // place. For a phone, a device that is gone or revoked becomes 401, while a failed device read
    // leaves the status as it was.
    auto reread = [this, id = a.workspaceId, device = a.deviceId, phone]() {
      Access now;
      now.status = 500;  // a failed read tells the socket nothing new
      auto w = storage->workspace(id);
      if (!w || !*w) return now;
      now.status = 200;
      now.version = (*w)->version;
      now.closed = (*w)->closed;
      if (phone) {
        auto d = storage->device(device);
        if (d && (!*d || (*d)->revoked)) now.status = 401;
      }
      return now;
    };
    Access current = co_await runBlocking(std::move(reread));
    watch->latest = std::max(watch->latest, current.version);
    if (phone && current.status == 401) watch->revoked = true;
    if (phone && current.closed) watch->closed = true;

    // Reader and writer share the strand, so they take turns on the watch, and Beast permits one
    // read and one write to be pending together.
    asio::co_spawn(co_await asio::this_coro::executor, readUntilEnd(ws, watch), asio::detached);

    std::int64_t sent = -1;
    for (;;) {
      // Checked before the version, so a revoked or closed phone gets that message and no further
      // versions. The close codes lie in the range left to applications and echo the 401 and 410
      // used when a socket is refused.
      if (phone && (watch->revoked || watch->closed)) {
        bool revoked = watch->revoked;
        auto message = messages::stateMessage(revoked ? "revoked" : "closed");
        auto [wec, n] = co_await ws->async_write(asio::buffer(message), noThrow);
        if (!wec) {
          websocket::close_reason why(static_cast<std::uint16_t>(revoked ? 4401 : 4410));
          co_await ws->async_close(why, noThrow);
        }
        break;
      }
      if (watch->ended) break;
      // Only the newest version is sent: if 6 and 7 arrive while 5 is being written, the next
      // message says 7. After each write the loop starts over, as anything may have changed
      // meanwhile.
      if (watch->latest != sent) {
        sent = watch->latest;
        auto message = messages::versionAnswer(sent);
        auto [wec, n] = co_await ws->async_write(asio::buffer(message), noThrow);
        if (wec) break;
        continue;
      }
      // There is no deadline here; only a cancel from a change or from the reader ends the wait.
      // Nothing else runs on the strand between the checks above and this wait, so no wake-up can
      // slip through.
      watch->wake.expires_at(asio::steady_timer::time_point::max());
      co_await watch->wake.async_wait(noThrow);
    }
    // Closing the TCP socket makes the reader's pending read fail, so that coroutine ends and lets
    // go of the socket and the watch.
    if (!watch->ended) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(*ws).socket().close(ignored);
    }
  }

  // Reads (and drops) what the peer sends, which also answers its pings and sees its close.
  static asio::awaitable<void> readUntilEnd(std::shared_ptr<Socket> ws, std::shared_ptr<Watch> watch) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await ws->async_read(buffer, noThrow);
      if (ec) break;
      buffer.consume(buffer.size());
    }
    // Set before the cancel, so the writing loop finds it when it wakes.
    watch->ended = true;
    watch->wake.cancel();
  }
};

RelayServer::RelayServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RelayServer::~RelayServer() {
  if (impl_) impl_->stop();
}

// Each failure returns before a thread is started, and its message begins with the option at
// fault. The listening steps run only while ec is clear, so the error reported is that of the
// first step that failed.
korvel::Result<std::unique_ptr<RelayServer>> RelayServer::start(std::unique_ptr<Storage> storage,
                                                               ServiceSettings service, ServerSettings settings) {
  auto impl = std::make_unique<Impl>(std::move(storage), std::move(service), std::move(settings));
  auto& s = impl->settings;
  boost::system::error_code ec;
  impl->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                            ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                        ec);
  impl->tls.use_certificate_chain(asio::buffer(s.certificateChain), ec);
  if (ec) return korvel::fail("-cert: not a usable PEM certificate chain: " + ec.message());
  impl->tls.use_private_key(asio::buffer(s.privateKey), ssl::context::pem, ec);
  if (ec) return korvel::fail("-key: not a usable PEM private key: " + ec.message());
  if (SSL_CTX_check_private_key(impl->tls.native_handle()) != 1)
    return korvel::fail("-key: the private key does not belong to the certificate");
  // Thousands of sockets sit idle for minutes; OpenSSL gives back its own buffers between records.
  // (Asio's TLS stream keeps about 70 KiB of its own per connection, most of a socket's cost.)
  SSL_CTX_set_mode(impl->tls.native_handle(), SSL_MODE_RELEASE_BUFFERS);

  auto address = asio::ip::make_address(s.address, ec);
  if (ec) return korvel::fail("-listen: \"" + s.address + "\" is not an IP address");
  tcp::endpoint endpoint(address, s.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return korvel::fail("-listen " + s.address + ":" + std::to_string(s.port) + ": " + ec.message(), ec.value());

  // Spawned before the threads start, because run() returns at once on a loop that has no work.
  asio::co_spawn(impl->io, impl->accept(), asio::detached);
  // The threads keep a bare pointer to the loop. It stays valid because Impl lives on the heap and
  // does not move when its owner does.
  for (int i = 0; i < std::max(1, s.threads); ++i) impl->threads.emplace_back([io = &impl->io] { io->run(); });
  return std::unique_ptr<RelayServer>(new RelayServer(std::move(impl)));
}

// Reads the port actually bound, which matters when port 0 was asked for and the system chose one.
// Gives 0 if the acceptor has no local address.
std::uint16_t RelayServer::port() const {
  boost::system::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

std::size_t RelayServer::waiting() const { return impl_->hub.subscribers(); }

void RelayServer::runUntilSignalled() {
  asio::io_context signals;
  asio::signal_set set(signals, SIGINT, SIGTERM);
  // The handler is empty because its completion is the signal: it was the only work on this
  // separate loop, so run() returns and stop() is called on the waiting thread, which is not one
  // of those it joins.
  set.async_wait([](const boost::system::error_code&, int) {});
  signals.run();
  stop();
}

void RelayServer::stop() { impl_->stop(); }

}  // namespace relay
