#include "server/reverse_proxy.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "net/logger.h"

namespace server {
namespace {

namespace asio = net::http::asio;
namespace beast = net::http::beast;
using net::http::Exchange;
using net::http::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t pumpSize = 64 * 1024;
constexpr std::size_t maxIdle = 256;

// A kept-alive connection to the core, with the read buffer and the pump buffer that belong to it.
struct CoreConnection {
  tcp::socket socket;
  beast::flat_buffer buffer;
  std::unique_ptr<char[]> pump{new char[pumpSize]};
  explicit CoreConnection(asio::any_io_executor executor) : socket(executor) {}
};

using CorePtr = std::unique_ptr<CoreConnection>;

// A reused connection may have been closed by the core while it sat in the pool; a peek that would
// block means it is still open and holds nothing unasked for.
bool stillOpen(CoreConnection& c) {
  char byte;
  boost::system::error_code ec;
  c.socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
  return ec == asio::error::would_block;
}

bool clientSentGarbage(const boost::system::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_chunk).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

std::string describe(const bhttp::request_header<>& header) {
  auto target = header.target();
  std::string out(header.method_string());
  out += ' ';
  out += target.substr(0, target.find('?'));
  return out;
}

asio::awaitable<void> answerText(Exchange& ex, unsigned version, bool head, bhttp::status status,
                                 std::string_view message) {
  net::http::Response res{status, version};
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::string(message) + "\n";
  res.content_length(res.body().size());
  if (head) res.body().clear();
  co_await net::http::writeResponse(ex, std::move(res));
}

enum class Sent { complete, coreFailed, clientGone, badBody };

// Writes the request to the core and pumps its body from the browser through the pump buffer.
asio::awaitable<Sent> sendRequest(Exchange& ex, bhttp::request_parser<bhttp::buffer_body>& in, CoreConnection& conn,
                                  bool expectContinue) {
  auto& req = in.get();
  auto& body = req.body();
  body.data = nullptr;
  body.size = 0;
  body.more = !in.is_done();
  bhttp::request_serializer<bhttp::buffer_body> sr(req);
  if (in.is_done()) {
    auto [ec, n] = co_await bhttp::async_write(conn.socket, sr, noThrow);
    co_return ec ? Sent::coreFailed : Sent::complete;
  }
  // With body bytes already in hand, the header goes out together with the first of them.
  if (expectContinue || ex.buffer.size() == 0) {
    auto [ec, n] = co_await bhttp::async_write_header(conn.socket, sr, noThrow);
    if (ec) co_return Sent::coreFailed;
  }
  if (expectContinue) {
    // The browser waits for this before sending the body; the core never sees the expectation.
    static constexpr std::string_view proceed = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(ex.stream, asio::buffer(proceed), noThrow);
    if (ec) co_return Sent::clientGone;
  }
  char* buf = conn.pump.get();
  while (!in.is_done()) {
    body.data = buf;
    body.size = pumpSize;
    auto [ec, n] = co_await bhttp::async_read_some(ex.stream, ex.buffer, in, noThrow);
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) co_return clientSentGarbage(ec) ? Sent::badBody : Sent::clientGone;
    std::size_t got = pumpSize - body.size;
    if (got == 0 && !in.is_done()) continue;
    body.data = got ? buf : nullptr;
    body.size = got;
    body.more = !in.is_done();
    auto [wec, wn] = co_await bhttp::async_write(conn.socket, sr, noThrow);
    if (wec == bhttp::error::need_buffer) wec = {};
    if (wec) co_return Sent::coreFailed;
  }
  ex.bodyDone = true;
  co_return Sent::complete;
}

struct Answer {
  enum Kind { none, relayed, broken } kind = none;
  bool reusable = false;  // the core connection may serve another request
  std::string error;      // for the log; empty when the browser simply went away
};

// Reads the core's answer and streams it to the browser, each piece written as soon as it arrives.
asio::awaitable<Answer> relayAnswer(Exchange& ex, CoreConnection& conn, bool head, unsigned version,
                                    const ProxyOrigins& origins) {
  std::optional<bhttp::response_parser<bhttp::buffer_body>> out;
  for (;;) {
    out.emplace();
    out->body_limit(boost::none);
    out->header_limit(64 * 1024);
    out->skip(head);
    auto [ec, n] = co_await bhttp::async_read_header(conn.socket, conn.buffer, *out, noThrow);
    if (ec) co_return Answer{Answer::none, false, ec.message()};
    auto status = out->get().result_int();
    if (status == 101) co_return Answer{Answer::none, false, "protocol switch nobody asked for"};
    // Interim answers belong to the hop between proxy and core.
    if (status >= 200) break;
  }

  auto& res = out->get();
  const bool coreKeepsAlive = out->keep_alive();
  const bool done = out->is_done();
  rewriteResponseHeaders(res, origins);
  res.version(version);
  if (version < 11 && res.chunked()) res.chunked(false);
  const bool untilClose = !done && !res.has_content_length() && !res.chunked();
  const bool keep = ex.mayKeepAlive() && !untilClose;
  res.keep_alive(keep);
  if (!keep) ex.keepAlive = false;

  auto& body = res.body();
  body.data = nullptr;
  body.size = 0;
  body.more = !done;
  bhttp::response_serializer<bhttp::buffer_body> sr(res);
  // An answer without body, or whose body has not started to arrive (an event stream), gets its
  // header at once; otherwise the header travels with the first piece.
  if (done || conn.buffer.size() == 0) {
    auto [ec, n] = co_await bhttp::async_write_header(ex.stream, sr, noThrow);
    if (ec) co_return Answer{Answer::broken, false, {}};
    if (done) co_return Answer{Answer::relayed, coreKeepsAlive && conn.buffer.size() == 0, {}};
  }

  char* buf = conn.pump.get();
  while (!out->is_done()) {
    body.data = buf;
    body.size = pumpSize;
    auto [ec, n] = co_await bhttp::async_read_some(conn.socket, conn.buffer, *out, noThrow);
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) co_return Answer{Answer::broken, false, "answer broke off: " + ec.message()};
    std::size_t got = pumpSize - body.size;
    if (got == 0 && !out->is_done()) continue;
    body.data = got ? buf : nullptr;
    body.size = got;
    body.more = !out->is_done();
    auto [wec, wn] = co_await bhttp::async_write(ex.stream, sr, noThrow);
    if (wec == bhttp::error::need_buffer) wec = {};
    if (wec) co_return Answer{Answer::broken, false, {}};
  }
  co_return Answer{Answer::relayed, coreKeepsAlive && conn.buffer.size() == 0, {}};
}

// Completes only when the browser has gone away (it closed or reset its connection, or the server
// closed it), and then closes the connection to the core so that the core sees the end at once.
asio::awaitable<void> watchClient(Exchange& ex, CoreConnection& conn) {
  auto& socket = ex.stream.socket();
  auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, noThrow);
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) co_return;
  if (!ec) {
    boost::system::error_code aec;
    if (socket.available(aec) > 0 && !aec) {
      // Readable with bytes waiting: the browser's next request, so it is still there.
      asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      co_await forever.async_wait(noThrow);
      co_return;
    }
  }
  boost::system::error_code ignored;
  conn.socket.shutdown(tcp::socket::shutdown_both, ignored);
  conn.socket.close(ignored);
}

}  // namespace

asio::awaitable<void> discardBody(Exchange& ex) {
  if (ex.bodyDone || expectsContinue(ex.header())) co_return;
  co_await net::http::readBody(ex, 256 * 1024);
}

struct ReverseProxy::Pool {
  asio::any_io_executor executor;
  tcp::endpoint core;
  std::mutex mu;
  std::vector<CorePtr> idle;

  CorePtr takeIdle() {
    for (;;) {
      CorePtr c;
      {
        std::lock_guard lock(mu);
        if (idle.empty()) return nullptr;
        c = std::move(idle.back());
        idle.pop_back();
      }
      if (stillOpen(*c)) return c;
    }
  }

  void giveBack(CorePtr c) {
    std::lock_guard lock(mu);
    if (idle.size() < maxIdle) idle.push_back(std::move(c));
  }

  asio::awaitable<net::Result<CorePtr>> connect() {
    auto c = std::make_unique<CoreConnection>(executor);
    auto [ec] = co_await c->socket.async_connect(core, noThrow);
    if (ec) co_return net::fail(ec.message(), ec.value());
    c->socket.set_option(tcp::no_delay(true), ec);
    c->socket.non_blocking(true, ec);  // for the peek in stillOpen; asynchronous calls are unaffected
    co_return std::move(c);
  }
};

ReverseProxy::ReverseProxy(asio::any_io_executor executor, tcp::endpoint core, ProxyOrigins origins)
    : pool_(std::make_shared<Pool>()), origins_(std::move(origins)) {
  pool_->executor = executor;
  pool_->core = core;
}

ReverseProxy::~ReverseProxy() = default;

asio::awaitable<void> ReverseProxy::forward(Exchange& ex) {
  auto pool = pool_;
  const unsigned version = ex.header().version();
  const bool head = ex.header().method() == bhttp::verb::head;
  const std::string what = describe(ex.header());

  // The first connection is settled while the body is still untouched, so that a refusal can
  // leave the browser's connection in order.
  CorePtr conn = pool->takeIdle();
  bool reused = conn != nullptr;
  if (!conn) {
    auto made = co_await pool->connect();
    if (!made) {
      net::logger::line("http: proxy error: " + what + ": " + made.error().message);
      co_await discardBody(ex);
      co_await answerText(ex, version, head, bhttp::status::bad_gateway, "Korvel core unavailable");
      co_return;
    }
    conn = std::move(*made);
  }

  const bool expectContinue = !ex.bodyDone && expectsContinue(ex.header());
  bhttp::request_parser<bhttp::buffer_body> in(std::move(ex.parser));
  in.body_limit(boost::none);
  auto& req = in.get();
  if (expectContinue) req.erase(bhttp::field::expect);
  rewriteRequestHeaders(req, origins_);
  req.version(11);
  const bool bodyless = in.is_done();

  for (;;) {
    auto sent = co_await sendRequest(ex, in, *conn, expectContinue);
    if (sent == Sent::clientGone) {
      ex.keepAlive = false;
      co_return;
    }
    if (sent == Sent::badBody) {
      co_await answerText(ex, version, head, bhttp::status::bad_request, "Bad request");
      co_return;
    }

    auto outcome = co_await (relayAnswer(ex, *conn, head, version, origins_) || watchClient(ex, *conn));
    if (outcome.index() == 1) {
      ex.keepAlive = false;
      co_return;
    }
    auto& answer = std::get<0>(outcome);
    if (answer.kind == Answer::relayed) {
      if (answer.reusable && sent == Sent::complete) pool->giveBack(std::move(conn));
      co_return;
    }
    if (answer.kind == Answer::broken) {
      if (!answer.error.empty()) net::logger::line("http: proxy error: " + what + ": " + answer.error);
      ex.keepAlive = false;
      co_return;
    }
    // Not a byte of answer on a kept-alive connection: most likely the core closed it while it sat
    // idle, just as the request went out. A request without body is sent once more on a fresh one;
    // one whose body has been pumped cannot be.
    if (reused && bodyless) {
      reused = false;
      auto made = co_await pool->connect();
      if (made) {
        conn = std::move(*made);
        continue;
      }
      answer.error = made.error().message;
    }
    net::logger::line("http: proxy error: " + what + ": " + answer.error);
    co_await answerText(ex, version, head, bhttp::status::bad_gateway, "Korvel core unavailable");
    co_return;
  }
}

}  // namespace server
