// The core client: Beast over the client's own single-threaded loop. Callers block on a future
// while their request runs on the loop, so every socket and the pool are touched by one thread only.

#include "host/core_client.h"

#include <boost/url/parse.hpp>
#include <charconv>
#include <map>
#include <thread>

#include "host/versions.h"
#include "net/http_server.h"
#include "net/idle_pool.h"
#include "net/io.h"

namespace host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t idlePerOrigin = 8;
constexpr auto idleLimit = std::chrono::seconds(30);

struct Connection {
  // Room for 64 KiB from the start: a read takes the buffer's free room, which for an empty buffer
  // is 512 bytes, and a large body (the intro's video) then came in 512-byte reads.
  explicit Connection(asio::io_context& io) : stream(io) { buffer.reserve(64 * 1024); }
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
};

using ConnectionPtr = std::unique_ptr<Connection>;

class Loop {
 public:
  static Loop& instance() {
    static Loop* loop = new Loop();  // never destroyed: bodies may be dropped during exit
    return *loop;
  }

  // Runs op on the loop and waits for its result.
  template <class T>
  T run(asio::awaitable<T> op) {
    return asio::co_spawn(io, std::move(op), asio::use_future).get();
  }

  // Idle keep-alive connections by "host:port"; touched on the loop thread only.
  ConnectionPtr takeIdle(const std::string& key) {
    auto it = idle_.find(key);
    if (it == idle_.end()) return nullptr;
    // Bytes left over from the last answer mean the connection is out of step.
    return it->second.take([](ConnectionPtr& c) { return c->buffer.size() == 0 && net::io::stillOpen(c->stream.socket()); });
  }

  void giveBack(const std::string& key, ConnectionPtr conn) {
    idle_.try_emplace(key, idlePerOrigin, idleLimit).first->second.put(std::move(conn));
  }

  asio::io_context io;

 private:
  Loop() : work_(asio::make_work_guard(io)) {
    std::thread([this] { io.run(); }).detach();
  }

  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::map<std::string, net::IdlePool<ConnectionPtr>> idle_;
};

struct Target {
  std::string url;
  std::string host;
  std::string port;
  std::string hostHeader;
  std::string resource;
  std::string origin;  // the base the caller named, sent as Origin
  std::string secret;  // sent as X-Korvel-Secret unless empty
};

korvel::Result<Target> parseTarget(std::string url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return korvel::fail("invalid URL " + url + ": " + parsed.error().message());
  if (parsed->scheme() != "http") return korvel::fail("unsupported URL scheme in " + url);
  Target t;
  t.host = std::string(parsed->host_address());
  if (parsed->host_type() == boost::urls::host_type::ipv6) t.host = t.host.substr(1, t.host.size() - 2);
  t.port = "80";
  if (parsed->has_port()) {
    auto text = parsed->port();
    unsigned port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535)
      return korvel::fail("invalid port in " + url);
    t.port = std::to_string(port);
  }
  if (t.host.empty()) return korvel::fail("missing host in " + url);
  t.hostHeader = std::string(parsed->encoded_host_and_port());
  t.resource = std::string(parsed->encoded_path());
  if (t.resource.empty()) t.resource = "/";
  if (parsed->has_query()) t.resource += "?" + std::string(parsed->encoded_query());
  t.url = std::move(url);
  return t;
}

bool replayable(std::string_view method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

}  // namespace

struct CoreBody::Impl : std::enable_shared_from_this<CoreBody::Impl> {
  Target target;
  net::ContextPtr ctx;
  net::Context::Hook hook;
  ConnectionPtr conn;
  std::optional<tcp::resolver> resolver;
  http::response_parser<http::buffer_body> parser;
  bool aborted = false;  // the context ended: every further step fails
  bool closed = false;   // the connection is closed (or given back): no further reads
  bool done = false;     // the body has been read to its end

  korvel::Error failure(const beast::error_code& ec, std::string_view during) const {
    if (ctx->cancelled()) {
      // Cancelled by a parent whose deadline passed counts as timed out too.
      auto deadline = ctx->deadline();
      bool timedOut = ctx->timedOut() || (deadline && net::Context::Clock::now() >= *deadline);
      return korvel::Error::make(target.url + ": " + (timedOut ? "timed out" : "canceled"), ETIMEDOUT);
    }
    return korvel::Error::make(target.url + ": " + std::string(during) + ": " + ec.message(), ec.value());
  }

  // On the loop thread. The connection object itself stays until the body goes: an operation that
  // was pending on it completes (aborted) after this and still uses its buffer.
  void drop() {
    closed = true;
    if (resolver) resolver->cancel();
    if (conn) {
      beast::error_code ec;
      conn->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      conn->stream.socket().close(ec);
    }
  }

  void watchContext() {
    std::weak_ptr<Impl> weak = weak_from_this();
    hook = ctx->onCancel([weak] {
      asio::post(Loop::instance().io, [weak] {
        if (auto self = weak.lock()) {
          self->aborted = true;
          self->drop();
        }
      });
    });
  }

  void finish() {
    done = true;
    hook.reset();
    if (conn && !closed && parser.keep_alive()) {
      Loop::instance().giveBack(target.host + ":" + target.port, std::move(conn));
      closed = true;
      return;
    }
    drop();
  }
};

namespace {

using ImplPtr = std::shared_ptr<CoreBody::Impl>;

// The coroutines here take references: each caller waits for the coroutine to finish, and g++ 12
// may destroy by-value coroutine arguments twice.

asio::awaitable<korvel::Result<void>> connect(const ImplPtr& impl) {
  auto& loop = Loop::instance();
  impl->resolver.emplace(loop.io);
  auto [rec, endpoints] = co_await impl->resolver->async_resolve(impl->target.host, impl->target.port, noThrow);
  if (impl->aborted || rec) co_return korvel::fail(impl->failure(rec, "resolve"));
  impl->conn = std::make_unique<Connection>(loop.io);
  auto [cec, ep] = co_await impl->conn->stream.async_connect(endpoints, noThrow);
  if (impl->aborted || cec) co_return korvel::fail(impl->failure(cec, "connect"));
  beast::error_code ignored;
  impl->conn->stream.socket().set_option(tcp::no_delay(true), ignored);
  co_return korvel::Result<void>{};
}

// Sends the request and reads the answer's header. The flag: whether a retry on a new connection may
// help (a reused connection that the core had already closed).
asio::awaitable<std::pair<korvel::Result<void>, bool>> exchange(const ImplPtr& impl, const std::string& method,
                                                                bool reused) {
  http::request<http::empty_body> req;
  req.method_string(method);
  req.target(impl->target.resource);
  req.version(11);
  req.set(http::field::host, impl->target.hostHeader);
  req.set(markerHeader, markerValue);
  req.set(http::field::origin, impl->target.origin);
  req.set("Sec-Fetch-Site", "same-origin");
  if (!impl->target.secret.empty()) req.set(secretHeader, impl->target.secret);
  req.keep_alive(true);
  if (method == "POST" || method == "PUT" || method == "PATCH") req.content_length(0);

  auto& stream = impl->conn->stream;
  auto [wec, wn] = co_await http::async_write(stream, req, noThrow);
  if (impl->aborted || wec) co_return std::pair{korvel::Result<void>(korvel::fail(impl->failure(wec, "write"))), reused};

  impl->parser.body_limit(boost::none);
  if (method == "HEAD") impl->parser.skip(true);
  auto rec = co_await net::http::readHeader(stream, impl->conn->buffer, impl->parser);
  if (impl->aborted || rec) {
    bool nothingCame = !impl->parser.got_some() && (rec == http::error::end_of_stream ||
                                                    rec == asio::error::connection_reset || rec == asio::error::eof);
    co_return std::pair{korvel::Result<void>(korvel::fail(impl->failure(rec, "read"))),
                        reused && nothingCame && replayable(method)};
  }
  co_return std::pair{korvel::Result<void>{}, false};
}

asio::awaitable<korvel::Result<ImplPtr>> send(const net::ContextPtr& ctx, const Target& target,
                                              const std::string& method) {
  for (int attempt = 0;; ++attempt) {
    auto impl = std::make_shared<CoreBody::Impl>();
    impl->target = target;
    impl->ctx = ctx;
    impl->watchContext();
    if (ctx->cancelled()) co_return korvel::fail(impl->failure({}, "start"));

    bool reused = false;
    if (attempt == 0) {
      impl->conn = Loop::instance().takeIdle(target.host + ":" + target.port);
      reused = impl->conn != nullptr;
    }
    if (!impl->conn) {
      auto connected = co_await connect(impl);
      if (!connected) {
        impl->drop();
        co_return korvel::fail(connected.error());
      }
    }
    auto [result, retry] = co_await exchange(impl, method, reused);
    if (result) {
      if (impl->parser.is_done()) impl->finish();
      co_return impl;
    }
    impl->drop();
    if (!retry || attempt > 0) co_return korvel::fail(result.error());
  }
}

asio::awaitable<korvel::Result<std::size_t>> readSomeOnLoop(const ImplPtr& impl, char* out, std::size_t size) {
  if (impl->done || size == 0) co_return std::size_t{0};
  if (impl->aborted || impl->closed) co_return korvel::fail(impl->failure({}, "read body"));
  for (;;) {
    auto& body = impl->parser.get().body();
    body.data = out;
    body.size = size;
    auto ec = co_await net::http::readSome(impl->conn->stream, impl->conn->buffer, impl->parser);
    if (ec == http::error::need_buffer) ec = {};
    if (impl->aborted || ec) {
      auto error = impl->failure(ec, "read body");
      impl->drop();
      co_return korvel::fail(error);
    }
    std::size_t got = size - impl->parser.get().body().size;
    if (impl->parser.is_done()) impl->finish();
    if (got > 0 || impl->done) co_return got;
  }
}

}  // namespace

CoreBody& CoreBody::operator=(CoreBody&& other) noexcept {
  if (this != &other) {
    close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

CoreBody::~CoreBody() { close(); }

korvel::Result<std::size_t> CoreBody::readSome(char* out, std::size_t size) {
  if (!impl_) return std::size_t{0};
  return Loop::instance().run(readSomeOnLoop(impl_, out, size));
}

korvel::Result<std::string> CoreBody::readUpTo(std::size_t limit) {
  std::string text;
  char buf[16384];
  while (text.size() < limit) {
    auto n = readSome(buf, std::min(sizeof buf, limit - text.size()));
    if (!n) return korvel::fail(n.error());
    if (*n == 0) break;
    text.append(buf, *n);
  }
  return text;
}

void CoreBody::close() {
  if (!impl_) return;
  asio::post(Loop::instance().io, [impl = std::move(impl_)] {
    if (!impl->done) {
      impl->hook.reset();
      impl->drop();
    }
  });
  impl_.reset();
}

std::optional<std::string> CoreResponse::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (beast::iequals(k, name)) return v;
  return std::nullopt;
}

korvel::Result<CoreResponse> requestCore(const net::ContextPtr& ctx, std::string_view base, std::string_view path,
                                         std::string_view method, std::string_view secret) {
  std::string url(base);
  url += path;
  auto target = parseTarget(url);
  if (!target) return korvel::fail(target.error());
  target->origin = std::string(base);
  target->secret = std::string(secret);
  auto limited = ctx->withTimeout(coreClientLimit);
  const std::string verb(method);
  auto sent = Loop::instance().run(send(limited, *target, verb));
  if (!sent) return korvel::fail(sent.error());
  auto impl = *sent;
  CoreResponse res;
  const auto& header = impl->parser.get().base();
  res.status = static_cast<int>(header.result_int());
  for (const auto& field : header) res.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  res.body = CoreBody(std::move(impl));
  return res;
}

bool coreHealth(const net::ContextPtr& ctx, std::string_view base, std::string_view secret) {
  auto res = requestCore(ctx, base, "/api/health", "GET", secret);
  if (!res) return false;
  if (res->status != 200) return false;
  auto text = res->body.readUpTo(128);
  res->body.close();
  if (!text) return false;
  std::string_view s = *text;
  constexpr std::string_view space = " \t\n\v\f\r";
  auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return false;
  s = s.substr(first, s.find_last_not_of(space) - first + 1);
  return s == coreVersion;
}

}  // namespace host
