#include "server/reverse_proxy.h"

#include <array>
#include <atomic>
#include <optional>

#include "net/http_relay.h"
#include "net/idle_pool.h"
#include "net/logger.h"

namespace server {
namespace {

namespace asio = net::http::asio;
namespace beast = net::http::beast;
using net::http::Exchange;
using net::http::RelayEnd;
using net::http::tcp;

constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t maxIdle = 256;

// A kept-alive connection to the core, with what belongs to it: the read buffer, the relay's
// buffers and the parser of the answer being read (kept out of the coroutine frames, whose
// allocations Asio recycles only up to about a kilobyte).
struct CoreConnection {
  tcp::socket socket;
  beast::flat_buffer buffer;
  net::http::RelayBuffer piece;
  std::optional<bhttp::response_parser<bhttp::buffer_body>> answer;
  explicit CoreConnection(asio::any_io_executor executor) : socket(executor) {}
};

using CorePtr = std::unique_ptr<CoreConnection>;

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

// The proxy's own answers. The request's header goes to the core with its parser, so what they need
// of it is passed in.
asio::awaitable<void> answerText(Exchange& ex, unsigned version, bool head, bhttp::status status,
                                 std::string_view message) {
  co_await net::http::writeResponse(ex, net::http::textResponse(version, status, message, head));
}

enum class Sent { complete, coreFailed, clientGone, badBody, answeredEarly };

// The core's answer header, read while the request body is still being sent: the core may answer
// before it has the whole body (413 for a Content-Length over its limit), and the browser must see
// that answer at once rather than after a body it may never send. Lives on the browser connection's
// loop, like the proxy; the relay of the body and this reader meet only there.
struct AnswerWait {
  std::string error;        // the header could not be had: why
  bool done = false;        // the header read has ended, with an answer or an error
  bool relaying = true;      // the request body is still being sent
  asio::steady_timer relay;  // the relay's read from the browser waits on this; cancelled to end it
  asio::steady_timer wake;  // cancelled once the header read has ended

  explicit AnswerWait(asio::any_io_executor executor)
      : relay(executor), wake(executor, asio::steady_timer::time_point::max()) {}

  // What the relay does now that the header read has ended: stop, because the core has answered or
  // is gone.
  std::optional<Sent> interrupt() const {
    if (!done) return std::nullopt;
    return error.empty() ? Sent::answeredEarly : Sent::coreFailed;
  }
};

// Reads the core's answer up to its final header, into conn.answer: interim answers belong to the
// hop between proxy and core and are dropped. Empty on success, else why not.
asio::awaitable<std::string> readAnswerHeader(CoreConnection& conn, bool head) {
  auto& out = conn.answer;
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
    wait->error = co_await readAnswerHeader(conn, head);
  } catch (const std::exception& e) {
    wait->error = e.what();
  }
  wait->done = true;
  if (wait->relaying) {
    // End what the relay waits for: bytes from the browser, or a core that no longer reads them.
    // The connection is not used for another request after a body cut short.
    wait->relay.cancel();
    boost::system::error_code ignored;
    conn.socket.cancel(ignored);
  }
  wait->wake.cancel();
}

// The forwarded request on its way through the relay loop: rewritten for the core, and stopped as
// soon as the core's answer header (or its failure) is in, when one is being waited for.
struct RequestHooks : net::http::RelayHooks {
  const ProxyOrigins& origins;
  net::http::BodyFraming framing;
  bool expectContinue;
  AnswerWait* wait;

  RequestHooks(const ProxyOrigins& o, net::http::BodyFraming f, bool e, AnswerWait* w)
      : origins(o), framing(f), expectContinue(e), wait(w) {}

  void transform(bhttp::request<bhttp::buffer_body>& req) {
    // The browser waits for the proxy's "100 Continue"; the core never sees the expectation.
    if (expectContinue) req.erase(bhttp::field::expect);
    // The body goes out framed as it was read, whatever framing fields the browser sent.
    rewriteRequestHeaders(req, origins, framing);
    req.version(11);
  }
  bool stop() const { return wait && wait->done; }
};

// Writes the request to the core and relays its body from the browser.
asio::awaitable<Sent> sendRequest(Exchange& ex, bhttp::request_parser<bhttp::buffer_body>& in, CoreConnection& conn,
                                  RequestHooks& hooks) {
  net::http::RelaySettings settings;
  if (hooks.wait) settings.wait = net::http::ReadWait{&hooks.wait->relay, ex.bodyStall};
  settings.refuseTrailers = true;  // they would be dropped here; the server loop refuses them too
  settings.sendContinue = hooks.expectContinue;
  auto sent = co_await net::http::relay(ex.stream, ex.buffer, in, conn.socket, conn.piece, hooks, settings);
  if (sent.end == RelayEnd::complete) {
    ex.bodyDone = true;  // the whole body is out, whatever the core said meanwhile
    co_return Sent::complete;
  }
  if (hooks.wait)
    if (auto stop = hooks.wait->interrupt()) co_return *stop;
  switch (sent.end) {
    case RelayEnd::readFailed:
      co_return clientSentGarbage(sent.ec) ? Sent::badBody : Sent::clientGone;
    case RelayEnd::trailers:
      co_return Sent::badBody;
    default:
      co_return Sent::coreFailed;
  }
}

// Ends a forwarded exchange early when the browser is gone: the connection to the core is closed
// at once, so the core sees the end of a stream it holds open, and whatever waits on the core
// returns. Two things trigger it: the browser's connection ending while the proxy waits for more of
// an answer (watched only while a body is being streamed, so quick answers pay nothing), and the
// server giving up on the exchange (its context is cancelled at shutdown). Lives on the browser
// connection's loop, like the proxy.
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
      auto seen = net::io::peek(client);
      if (seen == net::io::Peek::quiet) return wait();
      if (seen == net::io::Peek::bytes) return;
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

// The core's answer on its way through the relay loop to the browser.
struct AnswerHooks : net::http::RelayHooks {
  Exchange& ex;
  CoreConnection& conn;
  const bhttp::response_parser<bhttp::buffer_body>& parser;
  const ProxyOrigins& origins;
  ClientWatch& watch;
  unsigned version;
  bool coreKeepsAlive = false;

  AnswerHooks(Exchange& e, CoreConnection& c, const bhttp::response_parser<bhttp::buffer_body>& p,
              const ProxyOrigins& o, ClientWatch& w, unsigned v)
      : ex(e), conn(c), parser(p), origins(o), watch(w), version(v) {}

  void transform(bhttp::response<bhttp::buffer_body>& res) {
    coreKeepsAlive = parser.keep_alive();
    rewriteResponseHeaders(res, origins);
    res.version(version);
    if (version < 11 && res.chunked()) res.chunked(false);
    const bool untilClose = !parser.is_done() && !res.has_content_length() && !res.chunked();
    // An answer that came before the whole request body closes the browser's connection after it.
    const bool keep = ex.mayKeepAlive() && !untilClose;
    res.keep_alive(keep);
    if (!keep) ex.keepAlive = false;
  }
  void beforeRead(bool first) {
    // A body that did not come whole with the header is a stream the core may hold open.
    if (!first || conn.buffer.size() == 0) watch.arm();
  }
};

// Streams the core's answer, whose header `out` holds, to the browser, each piece written as soon as
// it arrives.
asio::awaitable<Answer> relayAnswer(Exchange& ex, CoreConnection& conn, bhttp::response_parser<bhttp::buffer_body>& out,
                                    unsigned version, bool head, const ProxyOrigins& origins, ClientWatch& watch) {
  AnswerHooks hooks(ex, conn, out, origins, watch, version);
  net::http::RelaySettings settings;
  settings.headerOnly = head;
  auto relayed = co_await net::http::relay(conn.socket, conn.buffer, out, ex.stream, conn.piece, hooks, settings);
  switch (relayed.end) {
    case RelayEnd::complete:
      co_return Answer{Answer::relayed, hooks.coreKeepsAlive && conn.buffer.size() == 0, {}};
    case RelayEnd::readFailed:
      co_return Answer{Answer::broken, false, "answer broke off: " + relayed.ec.message()};
    default:
      co_return Answer{Answer::broken, false, {}};
  }
}

}  // namespace

asio::awaitable<void> discardBody(Exchange& ex) {
  if (ex.bodyDone || net::http::expectsContinue(ex.header())) co_return;
  co_await net::http::readBody(ex, 256 * 1024);
}

// Idle connections to the core, kept apart per event loop: a connection serves the requests of
// the loop that made it, so its reads and writes never wait for another thread. (Served from
// strands of one shared loop instead, every connection sits in one partition.)
struct ReverseProxy::Pool {
  struct Partition {
    std::atomic<const void*> loop{nullptr};
    net::IdlePool<CorePtr> idle{maxIdle};
  };

  tcp::endpoint core;
  std::array<Partition, 32> partitions;

  // More loops than partitions share the last one; that only costs them speed.
  Partition& partitionFor(const asio::any_io_executor& executor) {
    const void* loop = &asio::query(executor, asio::execution::context);
    for (auto& p : partitions) {
      const void* seen = p.loop.load(std::memory_order_acquire);
      if (!seen && p.loop.compare_exchange_strong(seen, loop, std::memory_order_acq_rel)) return p;
      if (seen == loop) return p;
    }
    return partitions.back();
  }

  asio::awaitable<korvel::Result<CorePtr>> connect(const asio::any_io_executor& executor) {
    auto c = std::make_unique<CoreConnection>(executor);
    auto [ec] = co_await c->socket.async_connect(core, noThrow);
    if (ec) co_return korvel::fail(ec.message(), ec.value());
    c->socket.set_option(tcp::no_delay(true), ec);
    c->socket.non_blocking(true, ec);  // for the peek of the pool; asynchronous calls are unaffected
    co_return std::move(c);
  }
};

ReverseProxy::ReverseProxy(tcp::endpoint core, ProxyOrigins origins)
    : pool_(std::make_shared<Pool>()), origins_(std::move(origins)) {
  pool_->core = core;
}

ReverseProxy::~ReverseProxy() = default;

namespace {

// One forwarded request, split over two coroutines whose frames Asio recycles (each under a
// kilobyte; one frame holding both halves was allocated anew for every request): forward() settles
// the connection and the request's parser, attempt() sends the request on one connection and
// relays the answer.
struct Forwarding {
  bhttp::request_parser<bhttp::buffer_body> in;
  CorePtr conn;
  net::IdlePool<CorePtr>& idle;  // of this loop, where a connection that can serve again goes
  const ProxyOrigins& origins;
  asio::any_io_executor executor;
  unsigned version;
  bool head;
  bool expectContinue;
  bool bodyless = false;
  bool reused = false;
  net::http::BodyFraming framing{};
  std::shared_ptr<ClientWatch> watch;

  // Takes the request's parser over from the exchange.
  Forwarding(Exchange& ex, CorePtr c, net::IdlePool<CorePtr>& pool, const ProxyOrigins& o, asio::any_io_executor e,
             unsigned v, bool h, bool continues)
      : in(ex.takeParserAndHeader<bhttp::buffer_body>()),
        conn(std::move(c)),
        idle(pool),
        origins(o),
        executor(std::move(e)),
        version(v),
        head(h),
        expectContinue(continues) {}
};

enum class Attempt { done, retry };

asio::awaitable<Attempt> attempt(Exchange& ex, Forwarding& f) {
  auto& conn = *f.conn;
  Sent sent;
  std::string error;
  std::shared_ptr<AnswerWait> wait;
  if (f.bodyless) {
    RequestHooks hooks(f.origins, f.framing, f.expectContinue, nullptr);
    sent = co_await sendRequest(ex, f.in, conn, hooks);
    if (sent != Sent::clientGone) error = co_await readAnswerHeader(conn, f.head);
  } else {
    // The answer is read while the body is sent, so one that comes early is not held back.
    wait = std::make_shared<AnswerWait>(f.executor);
    asio::co_spawn(f.executor, awaitAnswer(wait, conn, f.head), asio::detached);
    RequestHooks hooks(f.origins, f.framing, f.expectContinue, wait.get());
    sent = co_await sendRequest(ex, f.in, conn, hooks);
    wait->relaying = false;
    if (!wait->done) {
      // Nothing more will be sent on this connection: stop waiting for its answer.
      if (sent == Sent::clientGone || sent == Sent::badBody) {
        boost::system::error_code ignored;
        conn.socket.close(ignored);
      }
      while (!wait->done) co_await wait->wake.async_wait(noThrow);
    }
    error = wait->error;
  }
  if (sent == Sent::clientGone || f.watch->gone) {
    ex.keepAlive = false;
    co_return Attempt::done;
  }
  if (sent == Sent::badBody) {
    co_await answerText(ex, f.version, f.head, bhttp::status::bad_request, "Bad request");
    co_return Attempt::done;
  }

  Answer answer{Answer::none, false, error};
  if (error.empty()) answer = co_await relayAnswer(ex, conn, *conn.answer, f.version, f.head, f.origins, *f.watch);
  if (f.watch->gone) {
    ex.keepAlive = false;
    co_return Attempt::done;
  }
  if (answer.kind == Answer::relayed) {
    if (answer.reusable && sent == Sent::complete) f.idle.put(std::move(f.conn));
    co_return Attempt::done;
  }
  if (answer.kind == Answer::broken) {
    if (!answer.error.empty()) net::logger::line("http: proxy error: " + describe(f.in.get()) + ": " + answer.error);
    ex.keepAlive = false;
    co_return Attempt::done;
  }
  // Not a byte of answer on a kept-alive connection: most likely the core closed it while it sat
  // idle, just as the request went out. A request without body is sent once more on a fresh one;
  // one whose body has been relayed cannot be.
  if (f.reused && f.bodyless) {
    f.reused = false;
    co_return Attempt::retry;
  }
  net::logger::line("http: proxy error: " + describe(f.in.get()) + ": " + answer.error);
  co_await answerText(ex, f.version, f.head, bhttp::status::bad_gateway, "Korvel core unavailable");
  co_return Attempt::done;
}

}  // namespace

asio::awaitable<void> ReverseProxy::forward(Exchange& ex) {
  auto pool = pool_;
  const unsigned version = ex.header().version();
  const bool head = ex.header().method() == bhttp::verb::head;
  const auto executor = ex.stream.get_executor();
  // A request with a body cannot be sent twice, so its connection is looked at first: one the core
  // has closed while it sat idle is passed over. A request without body skips that look (a system
  // call per request): should the core have closed the connection, not a byte of answer comes and
  // the request goes once more on a fresh connection, as after a close just as it went out.
  const bool bodyless = ex.bodyDone;
  const auto usable = [bodyless](CorePtr& c) {
    return bodyless ? c->socket.is_open() : net::io::stillOpen(c->socket);
  };

  // The first connection is settled while the body is still untouched, so that a refusal can
  // leave the browser's connection in order.
  auto& idle = pool->partitionFor(executor).idle;
  CorePtr conn = idle.take(usable);
  const bool reused = conn != nullptr;
  if (!conn) {
    auto made = co_await pool->connect(executor);
    if (!made) {
      net::logger::line("http: proxy error: " + describe(ex.header()) + ": " + made.error().message);
      co_await discardBody(ex);
      co_await answerText(ex, version, head, bhttp::status::bad_gateway, "Korvel core unavailable");
      co_return;
    }
    conn = std::move(*made);
  }

  const bool expectContinue = !ex.bodyDone && net::http::expectsContinue(ex.header());
  Forwarding f(ex, std::move(conn), idle, origins_, executor, version, head, expectContinue);
  f.in.body_limit(boost::none);
  f.bodyless = f.in.is_done();
  f.reused = reused;
  f.framing = net::http::BodyFraming::of(f.in.chunked(), f.in.content_length());

  f.watch = std::make_shared<ClientWatch>(ex.stream.socket(), f.conn.get());
  auto hook = ex.context->onCancel([watch = f.watch, executor] {
    asio::post(executor, [watch] { watch->abandon(); });
  });
  struct Finish {
    ClientWatch& w;
    ~Finish() { w.finish(); }
  } finishWatch{*f.watch};

  while (co_await attempt(ex, f) == Attempt::retry) {
    auto made = co_await pool->connect(executor);
    if (!made) {
      net::logger::line("http: proxy error: " + describe(f.in.get()) + ": " + made.error().message);
      co_await answerText(ex, version, head, bhttp::status::bad_gateway, "Korvel core unavailable");
      co_return;
    }
    f.conn = std::move(*made);
    f.watch->core = f.conn.get();
  }
}

}  // namespace server
