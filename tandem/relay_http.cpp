/*
 * Writes a request as HTTP/1.1 text to a TLS stream and parses the answer with Beast. An Exchange
 * carries the state of one attempt: send() reads header and body through it and may return the
 * stream to the idle pool, while open() stops after the header and hands the stream over.
 * Cancellation works by closing the stream from a hook, which surfaces as an ordinary read or
 * write failure. That is why the context is checked after such steps, before their own result is
 * believed.
 */
#include "tandem/relay_http.h"

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <limits>

#include "net/http_read.h"
#include "net/idle_pool.h"

namespace tandem {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;

// The casts matter: tolower is undefined for negative values, which a plain char can hold for
// bytes above 127.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string serialize(const HttpRequest& r, const HttpsOrigin& origin, bool keepAlive) {
  std::string out = r.method + " " + r.target + " HTTP/1.1\r\nHost: " + origin.hostHeader + "\r\n";
  bool connection = false;
  for (const auto& [name, value] : r.headers) {
    out += name + ": " + value + "\r\n";
    connection = connection || sameName(name, "Connection");
  }
  // A body that is present but empty still sends "Content-Length: 0"; an absent one sends no
  // length at all.
  if (r.body) out += "Content-Length: " + std::to_string(r.body->size()) + "\r\n";
  // A Connection header from the caller wins, as a protocol upgrade needs its own value. With
  // keepAlive nothing is added, because HTTP/1.1 connections persist by default.
  if (!connection && !keepAlive) out += "Connection: close\r\n";
  out += "\r\n";
  if (r.body) out += *r.body;
  return out;
}

// One exchange on one connection: the stream, the bytes read ahead and the answer's parser.
struct Exchange {
  explicit Exchange(std::shared_ptr<TlsStream> s) : stream(std::move(s)) {}
  std::shared_ptr<TlsStream> stream;
  beast::flat_buffer buffer;
  // buffer_body writes into memory supplied for each read, so the body can be cut at the caller's
  // limit while it arrives.
  bhttp::response_parser<bhttp::buffer_body> parser;
  std::size_t received = 0;  // bytes of the answer so far
  korvel::Error lastError;   // why the last read failed
  // Feeds the parser through net::http::feed. The stream reports the end of the stream and a
  // failure alike; both end the answer here, which completes one that runs until the close.
  asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> fill(asio::mutable_buffer space) {
    auto n = co_await stream->readSome(static_cast<char*>(space.data()), space.size());
    if (!n) {
      // The parser sees a plain end of stream, so the real cause is kept here for the messages
      // built in readHeader() and readBody().
      lastError = n.error();
      co_return std::tuple{boost::system::error_code(asio::error::eof), std::size_t{0}};
    }
    received += *n;
    co_return std::tuple{boost::system::error_code{}, *n};
  }

  asio::awaitable<boost::system::error_code> readSome() {
    auto more = [this](asio::mutable_buffer space) { return fill(space); };
    co_return co_await net::http::feed(buffer, parser, more);
  }

  // Reads until the header is complete; body bytes that came along stay in the buffer.
  asio::awaitable<korvel::Result<void>> readHeader() {
    parser.header_limit(kHeaderLimit);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // the caller's limit applies instead
    // 64 KiB of header plus one 16 KiB read: the buffer needs room beyond the header limit for
    // bytes that follow the header.
    buffer.max_size(kHeaderLimit + kReadChunk);
    while (!parser.is_header_done()) {
      auto ec = co_await readSome();
      // Checked before the error code, since a finished header counts even if the same read
      // reported something about what follows.
      if (parser.is_header_done()) break;
      if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message)
        co_return korvel::fail("no answer: " + lastError.message);
      if (ec) co_return korvel::fail("malformed answer header: " + ec.message());
    }
    co_return korvel::Result<void>{};
  }

  // Appends the body piece by piece, keeping out.body no longer than limit, so the subtraction
  // below cannot wrap. What arrived before a failure stays in out.body beside bodyError.
  asio::awaitable<void> readBody(HttpResponse& out, std::size_t limit) {
    char chunk[kReadChunk];
    while (!parser.is_done()) {
      // Set anew each round, because the parser moves the pointer and lowers the size as it
      // writes. A size of 16000 left from 16384 means 384 bytes arrived.
      parser.get().body().data = chunk;
      parser.get().body().size = sizeof chunk;
      auto ec = co_await readSome();
      // Only says that the chunk is full; the next round supplies space again.
      if (ec == bhttp::error::need_buffer) ec = {};
      std::size_t got = sizeof chunk - parser.get().body().size;
      // With a limit of 8, 5 bytes held and 6 new ones, 3 are appended and the flag is set. A body
      // of exactly the limit passes unflagged.
      if (out.body.size() + got > limit) {
        out.body.append(chunk, limit - out.body.size());
        out.bodyTooLarge = true;
        co_return;
      }
      out.body.append(chunk, got);
      // The stream ended before the announced length or last chunk. A body with neither is
      // completed by the close and does not come here.
      if (ec == bhttp::error::partial_message) {
        out.bodyError = lastError;
        co_return;
      }
      if (ec) {
        out.bodyError = korvel::Error::make("malformed answer body: " + ec.message());
        co_return;
      }
    }
  }

  void copyHeader(HttpResponse& out) const {
    const auto& message = parser.get();
    out.status = message.result_int();
    for (const auto& field : message.base()) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
};

}  // namespace

// The view points into this response's headers and is valid only while they are unchanged.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (sameName(n, name)) return std::string_view(v);
  return std::nullopt;
}

korvel::Result<HttpsOrigin> HttpsOrigin::parse(std::string_view origin) {
  auto parts = parseRelayOrigin(origin);
  if (!parts) return korvel::fail(parts.error() == OriginProblem::notHttps ? "not an HTTPS origin" : "invalid origin");
  return HttpsOrigin{std::move(parts->host), parts->port, std::move(parts->authority)};
}

// Connections kept for the next request: a few, and not for long, since servers close idle ones.
struct HttpsClient::IdlePool : net::IdlePool<std::shared_ptr<TlsStream>> {
  IdlePool() : net::IdlePool<std::shared_ptr<TlsStream>>(4, std::chrono::seconds(30)) {}
};

HttpsClient::HttpsClient(HttpsOrigin origin, std::shared_ptr<TlsConnector> tls,
                         std::optional<std::chrono::milliseconds> timeout, bool keepAlive)
    : origin_(std::move(origin)),
      tls_(std::move(tls)),
      timeout_(timeout),
      idle_(keepAlive ? std::make_shared<IdlePool>() : nullptr) {}

// Holding the pool weakly lets the function outlive the client. Without keepAlive there is no pool
// and calling it does nothing.
std::function<void()> HttpsClient::idleCloser() const {
  std::weak_ptr<IdlePool> weak = idle_;
  return [weak] {
    if (auto pool = weak.lock()) pool->clear();
  };
}

// Takes a new connection each time and applies no time-out of its own; only ctx bounds it.
asio::awaitable<korvel::Result<OpenedStream>> HttpsClient::open(net::ContextPtr ctx, HttpRequest request) const {
  auto connected = co_await tls_->connect(origin_.host, origin_.port, ctx);
  if (!connected) co_return korvel::fail(connected.error());
  Exchange ex(std::move(*connected));
  std::weak_ptr<TlsStream> weak = ex.stream;
  auto hook = ctx->onCancel([weak] {
    if (auto s = weak.lock()) s->close();
  });

  auto written = co_await ex.stream->writeAll(serialize(request, origin_, false));
  if (ctx->cancelled()) co_return korvel::fail(contextError(*ctx));
  if (!written) co_return korvel::fail(written.error());
  auto header = co_await ex.readHeader();
  if (ctx->cancelled()) co_return korvel::fail(contextError(*ctx));
  if (!header) co_return korvel::fail(header.error());

  OpenedStream out;
  ex.copyHeader(out.response);
  auto rest = ex.buffer.data();
  // Bytes read past the header, such as a first WebSocket frame in the same packet, would be lost
  // if only the stream were handed over.
  out.leftover.assign(static_cast<const char*>(rest.data()), rest.size());
  out.stream = std::move(ex.stream);
  co_return out;
}

asio::awaitable<korvel::Result<HttpResponse>> HttpsClient::send(net::ContextPtr ctx, HttpRequest request,
                                                                std::size_t bodyLimit) const {
  // One deadline spans connecting, a possible second attempt and the body.
  auto call = timeout_ ? ctx->withTimeout(*timeout_) : ctx->child();
  auto executor = co_await asio::this_coro::executor;
  const std::string bytes = serialize(request, origin_, idle_ != nullptr);
  const bool replayable = request.method == "GET";

  // At most two rounds: only the first may take a kept connection, and only a kept connection
  // leads to a repeat.
  for (int attempt = 0;; ++attempt) {
    std::shared_ptr<TlsStream> stream =
        idle_ && attempt == 0 ? idle_->take([](std::shared_ptr<TlsStream>& s) { return s->reusable(); }) : nullptr;
    const bool reused = stream != nullptr;
    if (reused) {
      stream->bind(executor);
    } else {
      auto connected = co_await tls_->connect(origin_.host, origin_.port, call);
      if (!connected) co_return korvel::fail(connected.error());
      stream = std::move(*connected);
    }
    Exchange ex(stream);
    std::weak_ptr<TlsStream> weak = stream;
    auto hook = call->onCancel([weak] {
      if (auto s = weak.lock()) s->close();
    });

    auto written = co_await ex.stream->writeAll(bytes);
    if (call->cancelled()) co_return korvel::fail(contextError(*call));
    if (!written) {
      if (reused) continue;  // the server had closed it; nothing reached it
      co_return korvel::fail(written.error());
    }
    auto header = co_await ex.readHeader();
    if (call->cancelled()) co_return korvel::fail(contextError(*call));
    if (!header) {
      // Once written, a POST may have been acted on, so only a GET is repeated, and only if no
      // answer byte came.
      if (reused && replayable && ex.received == 0) continue;
      co_return korvel::fail(header.error());
    }

    HttpResponse out;
    ex.copyHeader(out);
    co_await ex.readBody(out, bodyLimit);
    // A body cut short by the hook looks like a broken stream; the context's error tells the real
    // reason.
    if (out.bodyError && call->cancelled()) out.bodyError = contextError(*call);

    // Kept only when the answer was read to its end and no cancel hook can reach the stream any
    // more: once the hook is removed, either it never runs or the context shows it ran.
    hook.reset();
    // Bytes left in the buffer belong to no request and would be lost to the stream's next user,
    // so such a connection is not kept.
    bool complete = !out.bodyError && !out.bodyTooLarge && ex.parser.is_done() && ex.buffer.size() == 0;
    if (idle_ && complete && ex.parser.get().keep_alive() && !call->cancelled()) idle_->put(std::move(ex.stream));
    co_return out;
  }
}

}  // namespace tandem
