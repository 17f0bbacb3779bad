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
#include "net/http_framing.h"
#include "net/http_read.h"
#include "net/io.h"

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

  // The request header as it was read, before and after the parser is taken over (unless it went
  // with the parser: then this throws std::logic_error).
  const bhttp::request_header<>& header() const {
    if (parser_) return parser_->get().base();
    if (!saved_) throw std::logic_error("http: the request header went with its parser");
    return *saved_;
  }
  // The Content-Length the header announced, if any.
  boost::optional<std::uint64_t> contentLength() const { return contentLength_; }

  bool parserTaken() const { return parser_ == nullptr; }

  // Moves the parser into one that reads the body as Body; the header is kept for header().
  template <class Body>
  bhttp::request_parser<Body> takeParser() {
    if (!parser_) throw std::logic_error("http: the request parser was taken over twice");
    saved_.emplace(parser_->get().base());
    return takeParserAndHeader<Body>();
  }

  // The same for a handler that needs nothing more of the header (the proxy, which rewrites it for
  // the core and keeps what it needs first): no copy is made, and header() throws afterwards.
  template <class Body>
  bhttp::request_parser<Body> takeParserAndHeader() {
    if (!parser_) throw std::logic_error("http: the request parser was taken over twice");
    HeaderParser& from = *parser_;
    parser_ = nullptr;
    return bhttp::request_parser<Body>(std::move(from));
  }

 private:
  HeaderParser* parser_;  // null once taken over
  std::optional<bhttp::request_header<>> saved_;
  boost::optional<std::uint64_t> contentLength_;
};

enum class BodyError { tooLarge, malformed, io };

// Reads the whole request body into a string, refusing (without reading further) more than limit
// bytes. A body that brings no bytes for the stall limit ends with io. Trailer fields are
// malformed. After tooLarge or malformed the connection is marked to close. The string has room for
// 64 more bytes past its end, for parsers that read in wide blocks.
asio::awaitable<std::expected<std::string, BodyError>> readBody(Exchange& ex, std::uint64_t limit);
// The same, telling onPiece about each piece of a body of known length as it lands in the string,
// whose storage never moves (the string is sized once, at the start, and moved out whole): the
// caller can hand the bytes on while the rest still arrives. A chunked body gives no pieces.
asio::awaitable<std::expected<std::string, BodyError>> readBody(Exchange& ex, std::uint64_t limit,
                                                                const std::function<void(std::string_view)>& onPiece);

// Sends a complete answer. Content-Length is computed unless the handler set it (HEAD answers).
asio::awaitable<void> writeResponse(Exchange& ex, Response response);

// A plain-text answer: "text/plain; charset=utf-8", nosniff, the message followed by a line feed.
// An empty message gives an empty body. The answer to a HEAD request carries the length of that
// body but not the body.
Response textResponse(unsigned version, bhttp::status status, std::string_view message, bool head);
inline Response textResponse(const Exchange& ex, bhttp::status status, std::string_view message) {
  return textResponse(ex.header().version(), status, message, ex.header().method() == bhttp::verb::head);
}

// Tells a client that waits for it ("Expect: 100-continue", see expectsContinue) to send its body.
// False when the client has gone.
template <class Stream>
asio::awaitable<bool> sendContinue(Stream& stream) {
  static constexpr std::string_view proceed = "HTTP/1.1 100 Continue\r\n\r\n";
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(proceed), asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

using Handler = std::function<asio::awaitable<void>(Exchange&)>;

class Server {
 public:
  // The acceptor is already listening (the host claims its port long before it serves). Each
  // connection runs on a strand of executor.
  Server(asio::any_io_executor executor, tcp::acceptor acceptor, Handler handler,
         ServerSettings settings = {});
  // Each connection runs on one of the loops, the next in turn, which then serves it alone; the
  // server itself (accepting, shutting down) runs where its acceptor does, and serve() and
  // shutdown() are best awaited there. The loops must outlive the server and the acceptor's
  // io_context, whose queue may hold a socket of theirs.
  Server(io::Loops& loops, tcp::acceptor acceptor, Handler handler, ServerSettings settings = {});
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
