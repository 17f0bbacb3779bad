#include "net/http_server.h"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "net/http_framing.h"
#include "net/logger.h"
#include "platform/connection_owner.h"

namespace net::http {
namespace {

using asio::use_awaitable;
constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

// What the server knows of a connection, to close it from outside its strand.
struct Session {
  asio::any_io_executor strand;
  beast::tcp_stream* stream = nullptr;
  ContextPtr context;
  bool busy = false;  // guarded by Server::Impl::mu
};

// Discards incoming bytes until the client closes, at most 1 MiB and 1 s.
asio::awaitable<void> drainBeforeClose(beast::tcp_stream& stream) {
  stream.expires_after(std::chrono::seconds(1));
  char sink[16 * 1024];
  std::size_t total = 0;
  while (total < (1u << 20)) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), noThrow);
    if (ec) break;
    total += n;
  }
}

// The one answer to a request that cannot be read or framed; the connection closes after it.
asio::awaitable<void> answerBadRequest(beast::tcp_stream& stream, std::chrono::milliseconds limit) {
  stream.expires_after(limit);
  auto bad = textResponse(11, bhttp::status::bad_request, "Bad request", false);
  bad.keep_alive(false);
  bad.prepare_payload();
  co_await bhttp::async_write(stream, bad, noThrow);
  stream.expires_never();
}

// The idle limit between keep-alive requests, kept without a timer operation per request: the
// connection moves its deadline (a clock read), and the one timer wakes only when it comes due,
// every idle limit or so, to look whether the deadline has passed or was moved on.
class IdleWatch : public std::enable_shared_from_this<IdleWatch> {
 public:
  using Clock = asio::steady_timer::clock_type;

  explicit IdleWatch(tcp::socket& socket) : socket_(socket), timer_(socket.get_executor()) {}

  // Until stop(), the socket's waiting read is cancelled once the connection has been idle for
  // limit.
  void start(std::chrono::milliseconds limit) {
    deadline_ = Clock::now() + limit;
    if (deadline_ < due_) arm(deadline_);
  }
  // Nothing is cancelled until start() again.
  void stop() { deadline_ = Clock::time_point::max(); }
  // Ends the timer for good; call before the socket goes.
  void end() {
    ended_ = true;
    timer_.cancel();
  }

 private:
  void arm(Clock::time_point at) {
    due_ = at;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) { self->fired(ec); });
  }

  void fired(boost::system::error_code ec) {
    // Cancelled: by end(), or by arm() for an earlier deadline, whose own wait runs now.
    if (ended_ || ec) return;
    due_ = Clock::time_point::max();
    if (deadline_ == Clock::time_point::max()) return;
    if (Clock::now() < deadline_) return arm(deadline_);
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  }

  tcp::socket& socket_;
  asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point due_ = Clock::time_point::max();  // when the timer's wait ends, if one runs
  bool ended_ = false;
};

platform::TcpEndpoint platformEndpoint(const tcp::endpoint& e) {
  platform::TcpEndpoint out;
  out.port = e.port();
  auto address = e.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  if (address.is_v4()) {
    auto bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.address.begin());
  } else {
    out.v6 = true;
    auto bytes = address.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.address.begin());
  }
  return out;
}

}  // namespace

std::chrono::milliseconds defaultBodyStall() {
  static const std::chrono::milliseconds value = [] {
    const char* text = std::getenv("KORVEL_HTTP_BODY_STALL_MS");
    unsigned long ms = 0;
    if (text) {
      auto end = text + std::strlen(text);
      auto [at, ec] = std::from_chars(text, end, ms);
      if (ec != std::errc{} || at != end || ms == 0) ms = 0;
    }
    return std::chrono::milliseconds(ms ? ms : 60000);
  }();
  return value;
}

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  asio::any_io_executor executor;
  io::Loops* loops = nullptr;  // when given, connections are spread over these instead of strands
  asio::strand<asio::any_io_executor> acceptStrand;
  tcp::acceptor acceptor;
  Handler handler;
  ServerSettings settings;
  ContextPtr context = Context::background();
  unsigned short listenPort = 0;

  std::mutex mu;
  bool stopping = false;
  bool accepting = false;  // serve() is in its accept loop
  std::atomic<bool> stoppingFlag{false};
  std::set<std::shared_ptr<Session>> sessions;

  const platform::Account account = platform::currentAccount();
  std::atomic<std::chrono::steady_clock::rep> nextRefusalNote{0};

  Impl(asio::any_io_executor ex, tcp::acceptor acc, Handler h, ServerSettings s)
      : executor(ex), acceptStrand(asio::make_strand(ex)), acceptor(std::move(acc)),
        handler(std::move(h)), settings(s) {
    boost::system::error_code ec;
    auto ep = acceptor.local_endpoint(ec);
    if (!ec) listenPort = ep.port();
  }

  // Where a new connection runs.
  asio::any_io_executor placeConnection() {
    if (loops) return loops->next();
    return asio::make_strand(executor);
  }

  static void closeOnStrand(const std::shared_ptr<Session>& s) {
    asio::post(s->strand, [s] {
      if (s->stream) {
        boost::system::error_code ec;
        s->stream->socket().shutdown(tcp::socket::shutdown_both, ec);
        s->stream->socket().close(ec);
      }
    });
  }

  bool markBusy(const std::shared_ptr<Session>& s, bool busy) {
    std::lock_guard lock(mu);
    s->busy = busy;
    return !stopping;
  }

  // Whether the other end of a new connection belongs to the server's own account. A refusal is
  // logged at most once a minute, so that a stream of them cannot fill the disk. A client that has
  // already gone (its socket no longer found) is not worth a line.
  bool admitted(const tcp::socket& socket) {
    boost::system::error_code ec;
    auto local = socket.local_endpoint(ec);
    if (ec) return false;
    auto remote = socket.remote_endpoint(ec);
    if (ec) return false;
    auto owner = platform::connectionOwner(platformEndpoint(local), platformEndpoint(remote));
    if (owner && *owner == account) return true;
    if (!owner && owner.error().code == ENOENT) return false;

    auto now = std::chrono::steady_clock::now();
    auto due = nextRefusalNote.load();
    if (now.time_since_epoch().count() >= due &&
        nextRefusalNote.compare_exchange_strong(due, (now + std::chrono::minutes(1)).time_since_epoch().count())) {
      std::string who = owner ? "account " + owner->id : "an account that cannot be told (" + owner.error().message + ")";
      logger::line("http: refused a connection to port " + std::to_string(listenPort) + " from " + who +
                   "; this server serves account " + account.id + " only (further refusals within a minute are not logged)");
    }
    return false;
  }

  asio::awaitable<void> run(tcp::socket socket) {
    auto self = shared_from_this();
    if (settings.ownerOnly && !admitted(socket)) {
      boost::system::error_code ec;
      socket.close(ec);
      co_return;
    }
    beast::tcp_stream stream(std::move(socket));
    auto session = std::make_shared<Session>();
    session->strand = stream.get_executor();
    session->stream = &stream;
    session->context = context->child();
    {
      std::lock_guard lock(mu);
      if (stopping) co_return;
      sessions.insert(session);
    }

    beast::flat_buffer buffer;
    const std::size_t bufferLimit = std::size_t{settings.headerLimit} + bufferSlack;
    bool first = true;
    bool unreadBody = false;
    auto idle = std::make_shared<IdleWatch>(stream.socket());
    try {
      for (;;) {
        if (!markBusy(session, false)) break;
        // A handler's reserve() may have raised the bound for its body; each request starts anew.
        buffer.max_size(std::max(bufferLimit, buffer.size()));
        if (!first && buffer.size() == 0) {
          // Between keep-alive requests: wait for the next one's first byte, at most the idle limit.
          idle->start(settings.idleTimeout);
          auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), noThrow);
          idle->stop();
          if (ec) break;
          buffer.commit(n);
        }
        bhttp::request_parser<bhttp::empty_body> parser;
        parser.header_limit(settings.headerLimit);
        // Beast's default (1 MB) would refuse a larger Content-Length with the header already;
        // each handler sets its own limit when it reads or streams the body.
        parser.body_limit(boost::none);
        // A header that came whole with the first read needs no timer: the header limit runs only
        // while more of it is awaited.
        boost::system::error_code ec;
        if (buffer.size() > 0) {
          detail::parseBuffered(parser, buffer, ec);
          if (ec == bhttp::error::need_more) ec = {};
        }
        if (!ec && !parser.is_header_done()) {
          stream.expires_after(settings.headerTimeout);
          ec = co_await readHeader(stream, buffer, parser);
        }
        if (ec) {
          if (ec != bhttp::error::end_of_stream && ec != beast::error::timeout &&
              ec != asio::error::operation_aborted && ec != asio::error::eof &&
              ec != asio::error::connection_reset && ec != asio::error::bad_descriptor) {
            // A malformed request: answer once and close, as a server must.
            co_await answerBadRequest(stream, settings.headerTimeout);
            unreadBody = true;
          }
          break;
        }
        stream.expires_never();
        if (!acceptedFraming(parser.get())) {
          // Whatever body follows cannot be delimited: drop what arrives, briefly, so that closing
          // does not destroy the answer.
          co_await answerBadRequest(stream, settings.headerTimeout);
          unreadBody = true;
          break;
        }
        markBusy(session, true);

        Exchange ex(stream, buffer, parser, session->context, &stoppingFlag, settings.bodyStallTimeout);
        co_await handler(ex);
        if (!ex.keepAlive || !ex.bodyDone) {
          unreadBody = !ex.bodyDone;
          break;
        }
        first = false;
      }
    } catch (const std::exception& e) {
      logger::line(std::string("http: connection ended: ") + e.what());
    }

    idle->end();
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    // Closing with request bytes still unread makes the kernel send a reset, which can destroy the
    // answer before the client has read it. Read and drop what the client still sends, briefly.
    if (unreadBody && !ec) co_await drainBeforeClose(stream);
    stream.socket().close(ec);
    {
      std::lock_guard lock(mu);
      session->stream = nullptr;
      sessions.erase(session);
    }
    session->context->cancel();
  }
};

Server::Server(asio::any_io_executor executor, tcp::acceptor acceptor, Handler handler,
               ServerSettings settings)
    : impl_(std::make_shared<Impl>(executor, std::move(acceptor), std::move(handler), settings)) {}

Server::Server(io::Loops& loops, tcp::acceptor acceptor, Handler handler, ServerSettings settings)
    : impl_(std::make_shared<Impl>(acceptor.get_executor(), std::move(acceptor), std::move(handler), settings)) {
  impl_->loops = &loops;
}

Server::~Server() { impl_->context->cancel(); }

unsigned short Server::port() const { return impl_->listenPort; }

asio::awaitable<korvel::Result<void>> Server::serve() {
  auto impl = impl_;
  co_await asio::post(impl->acceptStrand, use_awaitable);
  {
    std::lock_guard lock(impl->mu);
    if (impl->stopping) co_return korvel::Result<void>{};
    impl->accepting = true;
  }
  // Shutdown waits for this loop to end: an accepted socket (which may belong to one of the loops)
  // must not be left in the queue of an io_context that outlives them.
  struct Ended {
    Impl& impl;
    ~Ended() {
      std::lock_guard lock(impl.mu);
      impl.accepting = false;
    }
  } ended{*impl};
  for (;;) {
    auto [ec, socket] = co_await impl->acceptor.async_accept(impl->placeConnection(), noThrow);
    {
      std::lock_guard lock(impl->mu);
      if (impl->stopping) co_return korvel::Result<void>{};
    }
    if (ec) {
      // Running out of descriptors is passing trouble, not a reason to stop serving.
      if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted) {
        asio::steady_timer pause(impl->acceptStrand, std::chrono::milliseconds(50));
        co_await pause.async_wait(noThrow);
        continue;
      }
      co_return korvel::fail(ec.message(), ec.value());
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto strand = socket.get_executor();
    asio::co_spawn(strand, impl->run(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> Server::shutdown(std::chrono::milliseconds limit) {
  auto impl = impl_;
  std::vector<std::shared_ptr<Session>> idle;
  {
    std::lock_guard lock(impl->mu);
    impl->stopping = true;
    impl->stoppingFlag = true;
    for (auto& s : impl->sessions)
      if (!s->busy) idle.push_back(s);
  }
  co_await asio::post(impl->acceptStrand, use_awaitable);
  boost::system::error_code ec;
  impl->acceptor.close(ec);
  for (auto& s : idle) Impl::closeOnStrand(s);

  auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer tick(impl->executor);
  for (;;) {
    std::vector<std::shared_ptr<Session>> left;
    bool accepting = false;
    {
      std::lock_guard lock(impl->mu);
      left.assign(impl->sessions.begin(), impl->sessions.end());
      accepting = impl->accepting;
      // A connection that went idle after finishing its exchange is closed now.
      for (auto& s : left)
        if (!s->busy) Impl::closeOnStrand(s);
    }
    if (left.empty() && !accepting) co_return;
    if (std::chrono::steady_clock::now() >= deadline) {
      for (auto& s : left) {
        s->context->cancel();
        Impl::closeOnStrand(s);
      }
      deadline = std::chrono::steady_clock::time_point::max();  // only wait for them to unwind now
    }
    tick.expires_after(std::chrono::milliseconds(5));
    co_await tick.async_wait(noThrow);
  }
}

asio::awaitable<std::expected<std::string, BodyError>> readBody(Exchange& ex, std::uint64_t limit) {
  static const std::function<void(std::string_view)> noPieces;
  return readBody(ex, limit, noPieces);
}

asio::awaitable<std::expected<std::string, BodyError>> readBody(Exchange& ex, std::uint64_t limit,
                                                                const std::function<void(std::string_view)>& onPiece) {
  if (ex.bodyDone) co_return std::string{};
  if (ex.parserTaken()) {
    // An earlier read of this body failed part way: what is left of it cannot be delimited.
    ex.keepAlive = false;
    co_return std::unexpected(BodyError::io);
  }
  const auto length = ex.contentLength();
  if (length && *length > limit) {
    ex.keepAlive = false;
    co_return std::unexpected(BodyError::tooLarge);
  }
  asio::steady_timer stall(ex.stream.get_executor());
  if (length) {
    // A body of known length needs no parser: its bytes go straight into the string, each read
    // taking whatever has arrived. Room past the end is kept for parsers that read in wide blocks
    // (the core's JSON check): without it they copy the whole body first. The parser is taken over
    // all the same, so a read that fails part way is never taken up again.
    [[maybe_unused]] auto unused = ex.takeParser<bhttp::string_body>();
    const auto size = static_cast<std::size_t>(*length);
    std::string body;
    body.reserve(size + 64);
    body.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
    std::size_t got = std::min(ex.buffer.size(), size);
    asio::buffer_copy(asio::buffer(body.data(), got), ex.buffer.data());
    ex.buffer.consume(got);
    if (onPiece && got > 0) onPiece({body.data(), got});
    while (got < size) {
      auto [ec, n] =
          co_await readWaiting(ex.stream, asio::buffer(body.data() + got, size - got), ReadWait{&stall, ex.bodyStall});
      if (ec) {
        ex.keepAlive = false;
        co_return std::unexpected(BodyError::io);
      }
      if (onPiece) onPiece({body.data() + got, n});
      got += n;
    }
    ex.bodyDone = true;
    co_return std::move(body);  // moved, never copied: onPiece's views point into it
  }
  // A chunked body goes through the parser. Beast reads no more than the buffer's free capacity at
  // a time: without room, a large body would arrive a few hundred bytes per read.
  ex.buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, 64 * 1024)));
  auto body = ex.takeParser<bhttp::string_body>();
  body.body_limit(limit);
  const auto fields = fieldCount(body.get());
  boost::system::error_code ec;
  while (!ec && !body.is_done()) ec = co_await readSome(ex.stream, ex.buffer, body, ReadWait{&stall, ex.bodyStall});
  if (!ec && fieldCount(body.get()) != fields) ec = bhttp::error::bad_chunk;  // trailer fields
  if (ec) {
    ex.keepAlive = false;
    if (ec == bhttp::error::body_limit) co_return std::unexpected(BodyError::tooLarge);
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_chunk).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
      co_return std::unexpected(BodyError::malformed);
    co_return std::unexpected(BodyError::io);
  }
  ex.bodyDone = true;
  co_return std::move(body.get().body());
}

asio::awaitable<void> writeResponse(Exchange& ex, Response response) {
  response.keep_alive(ex.mayKeepAlive());
  if (!response.has_content_length() && !response.chunked()) response.prepare_payload();
  if (!response.keep_alive()) ex.keepAlive = false;
  auto [ec, n] = co_await bhttp::async_write(ex.stream, response, noThrow);
  if (ec) ex.keepAlive = false;
}

Response textResponse(unsigned version, bhttp::status status, std::string_view message, bool head) {
  Response res{status, version};
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  if (!message.empty()) {
    res.body() = std::string(message);
    res.body() += '\n';
  }
  if (head) {
    res.content_length(res.body().size());
    res.body().clear();
  }
  return res;
}

}  // namespace net::http
