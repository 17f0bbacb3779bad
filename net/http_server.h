#pragma once
// The HTTP/1.1 server loop shared by the front door and the core: one coroutine per connection on
// its own strand, a limit on reading request headers, an idle limit between keep-alive requests,
// and a graceful shutdown. Handlers see the request header with the body still unread, so each
// can decide whether to read it (through a byte limit), stream it, or refuse it unread.
//
// This header includes Asio and Beast: include it only from the few translation units that speak
// HTTP.

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

#include "base/error.h"
#include "net/context.h"

namespace net::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// The body-stall limit unless a test shortens it: KORVEL_HTTP_BODY_STALL_MS, else 60 s.
std::chrono::milliseconds defaultBodyStall();

struct ServerSettings {
  std::chrono::milliseconds headerTimeout{5000};  // from the first byte of a request to its last header
  std::chrono::milliseconds idleTimeout{60000};   // an idle keep-alive connection is closed after this
  // How long reading a request body may wait for its next bytes before the connection is ended.
  std::chrono::milliseconds bodyStallTimeout = defaultBodyStall();
  std::uint32_t headerLimit = 64 * 1024;
  // Every account of the machine can reach a loopback port: a connection whose other end belongs
  // to another account than the server's is closed unanswered (asked once, when it is accepted).
  bool ownerOnly = true;
};

// What a connection's read buffer may hold beyond the header limit. Every framing line (a chunk
// header with its extensions, the end of the chunks) must fit in it, so a line that never ends
// costs at most this much memory and is then refused as malformed.
inline constexpr std::size_t bufferSlack = 64 * 1024;

using Response = bhttp::response<bhttp::string_body>;

// One request on a connection. The header has been read; the body, if any, is still in the stream.
//
// The server loop owns the request's parser. Reading the body needs a parser with a body type, so
// the handler may take the parser over, once: through readBody(), or through takeParser() when it
// streams the body itself (the proxy). Nothing else may move it. What the header said stays
// readable afterwards (header(), contentLength()); the moved-from parser cannot be reached at all,
// and taking it a second time throws std::logic_error.
class Exchange {
 public:
  using HeaderParser = bhttp::request_parser<bhttp::empty_body>;

  Exchange(beast::tcp_stream& stream, beast::flat_buffer& buffer, HeaderParser& parser, ContextPtr context,
           const std::atomic<bool>* stopping, std::chrono::milliseconds bodyStall)
      : stream(stream),
        buffer(buffer),
        context(std::move(context)),
        keepAlive(parser.get().keep_alive()),
        bodyDone(parser.is_done()),
        stopping(stopping),
        bodyStall(bodyStall),
        parser_(&parser),
        contentLength_(parser.content_length()) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  beast::tcp_stream& stream;
  beast::flat_buffer& buffer;
  ContextPtr context;      // cancelled when the server gives up on the connection
  bool keepAlive = true;   // cleared to close the connection after this answer
  bool bodyDone = false;   // set once the request body has been read to its end
  const std::atomic<bool>* stopping = nullptr;  // the server is shutting down: answer, then close
  std::chrono::milliseconds bodyStall{};         // ServerSettings::bodyStallTimeout

  // Whether the answer now being written may keep the connection open.
  bool mayKeepAlive() const { return keepAlive && bodyDone && !(stopping && stopping->load()); }

  // The request header as it was read, before and after the parser is taken over.
  const bhttp::request_header<>& header() const { return parser_ ? parser_->get().base() : *saved_; }
  // The Content-Length the header announced, if any.
  boost::optional<std::uint64_t> contentLength() const { return contentLength_; }

  bool parserTaken() const { return parser_ == nullptr; }

  // Moves the parser into one that reads the body as Body; the header is kept for header().
  template <class Body>
  bhttp::request_parser<Body> takeParser() {
    if (!parser_) throw std::logic_error("http: the request parser was taken over twice");
    saved_.emplace(parser_->get().base());
    HeaderParser& from = *parser_;
    parser_ = nullptr;
    return bhttp::request_parser<Body>(std::move(from));
  }

 private:
  HeaderParser* parser_;  // null once taken over
  std::optional<bhttp::request_header<>> saved_;
  boost::optional<std::uint64_t> contentLength_;
};

// How long one read may wait for bytes: at most `limit` (0: no limit). The wait runs on `timer`, so
// another coroutine on the same strand can end it at once by cancelling the timer; the read then
// gives operation_aborted, and a read that ran out of time gives beast::error::timeout.
struct ReadWait {
  asio::steady_timer* timer = nullptr;
  std::chrono::milliseconds limit{};
};

namespace detail {

template <bool isRequest>
void parseBuffered(bhttp::basic_parser<isRequest>& parser, beast::flat_buffer& buffer, boost::system::error_code& ec) {
  try {
    buffer.consume(parser.put(buffer.data(), ec));
  } catch (const std::length_error&) {
    // Beast's header set refuses a field value over 65,533 bytes by throwing, trailers included.
    ec = bhttp::error::header_limit;
  }
}

}  // namespace detail

// Reads what the stream has and feeds it to the parser, as Beast's http::async_read_some does, but
// the parser runs here, inside the calling coroutine. Inside one of Beast's composed operations it
// runs in an Asio completion handler instead, where an exception (a field too long for Beast's
// header set) escapes past every coroutine's catch and ends the process. The buffer's max_size()
// bounds what a framing line may occupy: past it the result is bhttp::error::buffer_overflow.
template <class Stream, bool isRequest>
asio::awaitable<boost::system::error_code> readSome(Stream& stream, beast::flat_buffer& buffer,
                                                    bhttp::basic_parser<isRequest>& parser, ReadWait wait = {}) {
  using namespace asio::experimental::awaitable_operators;
  constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);
  boost::system::error_code ec;
  if (buffer.size() > 0) {
    detail::parseBuffered(parser, buffer, ec);
    if (ec != bhttp::error::need_more) co_return ec;
  }
  for (;;) {
    auto size = beast::read_size(buffer, 65536);
    if (size == 0) co_return bhttp::error::buffer_overflow;
    auto space = buffer.prepare(size);
    boost::system::error_code rec;
    std::size_t n = 0;
    if (!wait.timer) {
      std::tie(rec, n) = co_await stream.async_read_some(space, noThrow);
    } else {
      if (wait.limit.count() > 0)
        wait.timer->expires_after(wait.limit);
      else
        wait.timer->expires_at(asio::steady_timer::time_point::max());
      auto which = co_await (stream.async_read_some(space, noThrow) || wait.timer->async_wait(noThrow));
      if (which.index() == 1) {
        auto [tec] = std::get<1>(which);
        co_return tec ? boost::system::error_code(asio::error::operation_aborted)
                      : boost::system::error_code(beast::error::timeout);
      }
      std::tie(rec, n) = std::get<0>(which);
    }
    buffer.commit(n);
    if (rec == asio::error::eof) {
      if (!parser.got_some()) co_return bhttp::error::end_of_stream;
      ec = {};
      parser.put_eof(ec);  // a message delimited by the close is complete now
      co_return ec;
    }
    if (rec) co_return rec;
    detail::parseBuffered(parser, buffer, ec);
    if (ec != bhttp::error::need_more) co_return ec;
  }
}

// readSome until the parser has the whole header.
template <class Stream, bool isRequest>
asio::awaitable<boost::system::error_code> readHeader(Stream& stream, beast::flat_buffer& buffer,
                                                      bhttp::basic_parser<isRequest>& parser) {
  while (!parser.is_header_done()) {
    auto ec = co_await readSome(stream, buffer, parser);
    if (ec) co_return ec;
  }
  co_return boost::system::error_code{};
}

// Beast's parser adds trailer fields to the header it has already handed out. Comparing the count
// before and after the body finds them; they are refused rather than merged into a header that has
// been checked.
inline std::size_t fieldCount(const bhttp::fields& fields) {
  return static_cast<std::size_t>(std::distance(fields.begin(), fields.end()));
}

enum class BodyError { tooLarge, malformed, io };

// Reads the whole request body into a string, refusing (without reading further) more than limit
// bytes. A body that brings no bytes for the stall limit ends with io. Trailer fields are
// malformed. After tooLarge or malformed the connection is marked to close.
asio::awaitable<std::expected<std::string, BodyError>> readBody(Exchange& ex, std::uint64_t limit);

// Sends a complete answer. Content-Length is computed unless the handler set it (HEAD answers).
asio::awaitable<void> writeResponse(Exchange& ex, Response response);

// A plain-text answer: "text/plain; charset=utf-8", nosniff, the message followed by a line feed.
// An empty message gives an empty body.
Response textResponse(const Exchange& ex, bhttp::status status, std::string_view message);

using Handler = std::function<asio::awaitable<void>(Exchange&)>;

class Server {
 public:
  // The acceptor is already listening (the host claims its port long before it serves).
  Server(asio::any_io_executor executor, tcp::acceptor acceptor, Handler handler,
         ServerSettings settings = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts and serves until shutdown() is called (then succeeds) or accepting fails (the error).
  asio::awaitable<korvel::Result<void>> serve();

  // Stops accepting, closes idle connections at once, lets exchanges in progress finish, and closes
  // whatever is left when limit has passed. Completes when every connection has ended.
  asio::awaitable<void> shutdown(std::chrono::milliseconds limit);

  unsigned short port() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace net::http
