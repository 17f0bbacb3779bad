#include "server/reverse_proxy.h"

#include <mutex>
#include <optional>
#include <vector>

#include "net/logger.h"

namespace server {
namespace {

namespace asio = net::http::asio;
namespace beast = net::http::beast;
using net::http::Exchange;
using net::http::tcp;

constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t pumpSize = 64 * 1024;
constexpr std::size_t maxIdle = 256;

// A kept-alive connection to the core, with the read buffer and the pump buffer that belong to it.
struct CoreConnection {
  tcp::socket socket;
  beast::flat_buffer buffer;
  std::unique_ptr<char[]> pump{new char[pumpSize]};
  explicit CoreConnection(asio::any_io_executor executor) : socket(executor) { buffer.reserve(pumpSize); }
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

enum class Sent { complete, coreFailed, clientGone, badBody, answeredEarly };

// The core's answer header, read while the request body is still being sent: the core may answer
// before it has the whole body (413 for a Content-Length over its limit), and the browser must see
// that answer at once rather than after a body it may never send. Lives on the browser connection's
// strand, like the proxy; the pump and this reader meet only there.
struct AnswerWait {
  std::optional<bhttp::response_parser<bhttp::buffer_body>> out;
  std::string error;        // the header could not be had: why
  bool done = false;        // the header read has ended, with an answer or an error
  bool pumping = true;      // the request body is still being sent
  asio::steady_timer pump;  // the pump's read from the browser waits on this; cancelled to end it
  asio::steady_timer wake;  // cancelled once the header read has ended

  explicit AnswerWait(asio::any_io_executor executor)
      : pump(executor), wake(executor, asio::steady_timer::time_point::max()) {}

  // What the pump does now that the header read has ended: stop, because the core has answered or
  // is gone.
  std::optional<Sent> interrupt() const {
    if (!done) return std::nullopt;
    return error.empty() ? Sent::answeredEarly : Sent::coreFailed;
  }
};

// Reads the core's answer up to its final header: interim answers belong to the hop between proxy
// and core and are dropped. Empty on success, else why not.
asio::awaitable<std::string> readAnswerHeader(CoreConnection& conn, std::optional<bhttp::response_parser<bhttp::buffer_body>>& out,
                                              bool head) {
  for (;;) {
    out.emplace();
    out->body_limit(boost::none);
    out->header_limit(64 * 1024);
    out->skip(head);
    auto ec = co_await net::http::readHeader(conn.socket, conn.buffer, *out);
    if (ec) co_return ec.message();
    auto status = out->get().result_int();
    if (status == 101) co_return "protocol switch nobody asked for";
    if (status >= 200) co_return std::string{};
  }
}

asio::awaitable<void> awaitAnswer(std::shared_ptr<AnswerWait> wait, CoreConnection& conn, bool head) {
  try {
    wait->error = co_await readAnswerHeader(conn, wait->out, head);
  } catch (const std::exception& e) {
    wait->error = e.what();
  }
  wait->done = true;
  if (wait->pumping) {
    // End what the pump waits for: bytes from the browser, or a core that no longer reads them.
    // The connection is not used for another request after a body cut short.
    wait->pump.cancel();
    boost::system::error_code ignored;
    conn.socket.cancel(ignored);
  }
  wait->wake.cancel();
}

// Writes the request to the core and pumps its body from the browser through the pump buffer. With
// a wait, the pump stops as soon as the core's answer header (or its failure) is in.
asio::awaitable<Sent> sendRequest(Exchange& ex, bhttp::request_parser<bhttp::buffer_body>& in, CoreConnection& conn,
                                  bool expectContinue, AnswerWait* wait) {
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
  auto interrupted = [wait] { return wait ? wait->interrupt() : std::optional<Sent>{}; };
  // With body bytes already in hand, the header goes out together with the first of them.
  if (expectContinue || ex.buffer.size() == 0) {
    auto [ec, n] = co_await bhttp::async_write_header(conn.socket, sr, noThrow);
    if (auto stop = interrupted()) co_return *stop;
    if (ec) co_return Sent::coreFailed;
  }
  if (expectContinue) {
    // The browser waits for this before sending the body; the core never sees the expectation.
    static constexpr std::string_view proceed = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(ex.stream, asio::buffer(proceed), noThrow);
    if (ec) co_return Sent::clientGone;
  }
  // Beast reads no more than the buffer's free capacity at a time: without room, a large body
  // would come through in pieces of a few hundred bytes.
  ex.buffer.reserve(pumpSize);
  const auto fields = net::http::fieldCount(req);
  char* buf = conn.pump.get();
  asio::steady_timer stall(ex.stream.get_executor());
  while (!in.is_done()) {
    if (auto stop = interrupted()) co_return *stop;
    body.data = buf;
    body.size = pumpSize;
    auto ec = co_await net::http::readSome(ex.stream, ex.buffer, in,
                                           net::http::ReadWait{wait ? &wait->pump : &stall, ex.bodyStall});
    if (ec == bhttp::error::need_buffer) ec = {};
    if (auto stop = interrupted()) co_return *stop;
    if (ec) co_return clientSentGarbage(ec) ? Sent::badBody : Sent::clientGone;
    // Trailer fields would be dropped here; they are refused as they are by the server loop.
    if (in.is_done() && net::http::fieldCount(req) != fields) co_return Sent::badBody;
    std::size_t got = pumpSize - body.size;
    if (got == 0 && !in.is_done()) continue;
    body.data = got ? buf : nullptr;
    body.size = got;
    body.more = !in.is_done();
    auto [wec, wn] = co_await bhttp::async_write(conn.socket, sr, noThrow);
    if (wec == bhttp::error::need_buffer) wec = {};
    if (in.is_done() && !wec) break;  // the whole body is out, whatever the core said meanwhile
    if (auto stop = interrupted()) co_return *stop;
    if (wec) co_return Sent::coreFailed;
  }
  ex.bodyDone = true;
  co_return Sent::complete;
}

// Ends a forwarded exchange early when the browser is gone: the connection to the core is closed
// at once, so the core sees the end of a stream it holds open, and whatever waits on the core
// returns. Two things trigger it: the browser's connection ending while the proxy waits for more of
// an answer (watched only while a body is being streamed, so quick answers pay nothing), and the
// server giving up on the exchange (its context is cancelled at shutdown). Lives on the browser
// connection's strand, like the proxy.
struct ClientWatch : std::enable_shared_from_this<ClientWatch> {
  tcp::socket& client;
  CoreConnection* core;
  asio::cancellation_signal cancel;
  bool armed = false;
  bool finished = false;  // the exchange is over: touch nothing
  bool gone = false;

  ClientWatch(tcp::socket& c, CoreConnection* k) : client(c), core(k) {}

  void arm() {
    if (armed || finished) return;
    armed = true;
    wait();
  }

  void wait() {
    client.async_wait(tcp::socket::wait_read,
                      asio::bind_cancellation_slot(cancel.slot(), [self = shared_from_this()](boost::system::error_code ec) {
                        self->fired(ec);
                      }));
  }

  void fired(boost::system::error_code ec) {
    if (finished) return;
    if (!ec) {
      // Readiness is only a hint (it may be left over from bytes already read), so look: nothing
      // there means wait again; bytes there are the browser's next request, so it is still here.
      char byte;
      boost::system::error_code peek, ignored;
      client.non_blocking(true, peek);
      client.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, peek);
      client.non_blocking(false, ignored);
      if (peek == asio::error::would_block) return wait();
      if (!peek) return;
    }
    abandon();
  }

  void abandon() {
    if (finished) return;
    gone = true;
    boost::system::error_code ignored;
    core->socket.shutdown(tcp::socket::shutdown_both, ignored);
    core->socket.close(ignored);
  }

  void finish() {
    finished = true;
    if (armed) cancel.emit(asio::cancellation_type::terminal);
  }
};

struct Answer {
  enum Kind { none, relayed, broken } kind = none;
  bool reusable = false;  // the core connection may serve another request
  std::string error;      // for the log; empty when the browser simply went away
};

// Streams the core's answer, whose header `out` holds, to the browser, each piece written as soon as
// it arrives.
asio::awaitable<Answer> relayAnswer(Exchange& ex, CoreConnection& conn, bhttp::response_parser<bhttp::buffer_body>& out,
                                    unsigned version, const ProxyOrigins& origins, ClientWatch& watch) {
  auto& res = out.get();
  const bool coreKeepsAlive = out.keep_alive();
  const bool done = out.is_done();
  rewriteResponseHeaders(res, origins);
  res.version(version);
  if (version < 11 && res.chunked()) res.chunked(false);
  const bool untilClose = !done && !res.has_content_length() && !res.chunked();
  // An answer that came before the whole request body closes the browser's connection after it.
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
  for (bool first = true; !out.is_done(); first = false) {
    body.data = buf;
    body.size = pumpSize;
    // A body that did not come whole with the header is a stream the core may hold open.
    if (!first || conn.buffer.size() == 0) watch.arm();
    auto ec = co_await net::http::readSome(conn.socket, conn.buffer, out);
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) co_return Answer{Answer::broken, false, "answer broke off: " + ec.message()};
    std::size_t got = pumpSize - body.size;
    if (got == 0 && !out.is_done()) continue;
    body.data = got ? buf : nullptr;
    body.size = got;
    body.more = !out.is_done();
    auto [wec, wn] = co_await bhttp::async_write(ex.stream, sr, noThrow);
    if (wec == bhttp::error::need_buffer) wec = {};
    if (wec) co_return Answer{Answer::broken, false, {}};
  }
  co_return Answer{Answer::relayed, coreKeepsAlive && conn.buffer.size() == 0, {}};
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

  asio::awaitable<korvel::Result<CorePtr>> connect() {
    auto c = std::make_unique<CoreConnection>(executor);
    auto [ec] = co_await c->socket.async_connect(core, noThrow);
    if (ec) co_return korvel::fail(ec.message(), ec.value());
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
  auto in = ex.takeParser<bhttp::buffer_body>();
  in.body_limit(boost::none);
  auto& req = in.get();
  if (expectContinue) req.erase(bhttp::field::expect);
  // The body goes out framed as it was read, whatever framing fields the browser sent.
  rewriteRequestHeaders(req, origins_, net::http::BodyFraming::of(in.chunked(), in.content_length()));
  req.version(11);
  const bool bodyless = in.is_done();

  auto watch = std::make_shared<ClientWatch>(ex.stream.socket(), conn.get());
  auto hook = ex.context->onCancel([watch, strand = ex.stream.get_executor()] {
    asio::post(strand, [watch] { watch->abandon(); });
  });
  struct Finish {
    ClientWatch& w;
    ~Finish() { w.finish(); }
  } finishWatch{*watch};

  for (;;) {
    Sent sent;
    std::optional<bhttp::response_parser<bhttp::buffer_body>> bodylessAnswer;
    std::shared_ptr<AnswerWait> wait;
    std::string error;
    if (bodyless) {
      sent = co_await sendRequest(ex, in, *conn, expectContinue, nullptr);
      if (sent != Sent::clientGone) error = co_await readAnswerHeader(*conn, bodylessAnswer, head);
    } else {
      // The answer is read while the body is sent, so one that comes early is not held back.
      wait = std::make_shared<AnswerWait>(ex.stream.get_executor());
      asio::co_spawn(ex.stream.get_executor(), awaitAnswer(wait, *conn, head), asio::detached);
      sent = co_await sendRequest(ex, in, *conn, expectContinue, wait.get());
      wait->pumping = false;
      if (!wait->done) {
        // Nothing more will be sent on this connection: stop waiting for its answer.
        if (sent == Sent::clientGone || sent == Sent::badBody) {
          boost::system::error_code ignored;
          conn->socket.close(ignored);
        }
        while (!wait->done) co_await wait->wake.async_wait(noThrow);
      }
      error = wait->error;
    }
    auto& parsed = wait ? wait->out : bodylessAnswer;
    if (sent == Sent::clientGone || watch->gone) {
      ex.keepAlive = false;
      co_return;
    }
    if (sent == Sent::badBody) {
      co_await answerText(ex, version, head, bhttp::status::bad_request, "Bad request");
      co_return;
    }

    Answer answer{Answer::none, false, error};
    if (error.empty()) answer = co_await relayAnswer(ex, *conn, *parsed, version, origins_, *watch);
    if (watch->gone) {
      ex.keepAlive = false;
      co_return;
    }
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
        watch->core = conn.get();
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
