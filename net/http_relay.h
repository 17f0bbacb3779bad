#pragma once
// The relay loop: passes one HTTP message whose header has been read from one stream to another,
// its body piece by piece as it arrives, each piece written before the next is read, so that a
// stream of events reaches the other side event by event. The header goes through a transform
// first (the proxy's rewrites); the body is framed anew by Beast's serializer from what the parser
// read, so what goes out never keeps a framing that the parser did not itself use.
//
// Includes Asio and Beast through net/http_server.h.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <memory>
#include <utility>

#include "net/http_server.h"

namespace net::http {

// How a relay ended.
enum class RelayEnd {
  complete,     // the whole message is out
  stopped,      // hooks.stop() asked for it
  readFailed,   // the input broke off, sent a malformed body, or its read was cancelled
  writeFailed,  // the output failed or its write was cancelled
  trailers,     // the body ended with trailer fields, which refuseTrailers turns away
};

struct Relayed {
  RelayEnd end = RelayEnd::complete;
  boost::system::error_code ec;  // of the failed read or write
};

struct RelaySettings {
  ReadWait wait;                // how long each read of the body may wait for bytes
  bool refuseTrailers = false;  // end, before the last piece goes out, when trailer fields came
  // The input's sender waits for "100 Continue" before it sends the body: send it once the header
  // is out (to the input stream, which must then be a beast::tcp_stream).
  bool sendContinue = false;
};

// What a relay's caller may add. Every member is optional in spirit: the defaults do nothing.
struct RelayHooks {
  // The message before anything of it goes out: its header may be changed.
  template <class Message>
  void transform(Message&) {}
  // Asked before each read and each write; true ends the relay there.
  bool stop() { return false; }
  // Before each read of the body; first is true for the first one.
  void beforeRead(bool /*first*/) {}
};

// The piece buffer a relay reads into; one per connection, reused by every message on it. A body
// of known length above largeBody goes through pieces of largeSize, held only while it lasts:
// fewer reads and writes, and fewer wake-ups of the side that waits for them.
class RelayBuffer {
 public:
  static constexpr std::size_t size = 64 * 1024;
  static constexpr std::size_t largeSize = 1024 * 1024;
  static constexpr std::uint64_t largeBody = 4 * largeSize;

  char* data() {
    if (!bytes_) bytes_.reset(new char[size]);
    return bytes_.get();
  }

 private:
  std::unique_ptr<char[]> bytes_;
};

namespace detail {

// Reads until the parser has put bytes into the piece of `size` at `bytes` (or the body ends).
template <bool isRequest, class In>
asio::awaitable<std::pair<boost::system::error_code, std::size_t>> readPiece(
    In& in, beast::flat_buffer& buffer, bhttp::parser<isRequest, bhttp::buffer_body>& parser, char* bytes,
    std::size_t size, ReadWait wait) {
  auto& body = parser.get().body();
  body.data = bytes;
  body.size = size;
  while (body.size == size && !parser.is_done()) {
    auto ec = co_await readSome(in, buffer, parser, wait);
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) co_return std::pair{ec, std::size_t{0}};
  }
  co_return std::pair{boost::system::error_code{}, size - body.size};
}

// Writes what the serializer's body holds now. A failure ends the read that runs beside it, which
// waits on `reading`.
template <class Out, class Serializer>
asio::awaitable<boost::system::error_code> writePiece(Out& out, Serializer& sr, asio::steady_timer* reading) {
  auto [ec, n] = co_await bhttp::async_write(out, sr, asio::as_tuple(asio::use_awaitable));
  if (ec == bhttp::error::need_buffer) ec = {};
  if (ec && reading) reading->cancel();
  co_return ec;
}

// The relay of a large body of known length: each piece is written while the next is read, so the
// sender and the receiver are never both kept waiting, and pieces are large. The piece being
// written belongs to a message of its own, so the parser never touches what the serializer reads.
template <bool isRequest, class In, class Out, class Hooks>
asio::awaitable<Relayed> relayLarge(In& in, beast::flat_buffer& buffer, bhttp::parser<isRequest, bhttp::buffer_body>& parser,
                                    Out& out, Hooks& hooks, RelaySettings settings) {
  using namespace asio::experimental::awaitable_operators;
  constexpr std::size_t size = RelayBuffer::largeSize;
  bhttp::message<isRequest, bhttp::buffer_body> outgoing;
  outgoing.base() = parser.get().base();
  auto& body = outgoing.body();
  body.data = nullptr;
  body.size = 0;
  body.more = true;
  bhttp::serializer<isRequest, bhttp::buffer_body> sr(outgoing);
  if (buffer.size() == 0 || settings.sendContinue) {
    if (hooks.stop()) co_return Relayed{RelayEnd::stopped, {}};
    auto [ec, n] = co_await bhttp::async_write_header(out, sr, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return Relayed{RelayEnd::writeFailed, ec};
  }
  if (settings.sendContinue) {
    if (hooks.stop()) co_return Relayed{RelayEnd::stopped, {}};
    if (!co_await sendContinue(in)) co_return Relayed{RelayEnd::readFailed, asio::error::connection_reset};
  }

  // A body of known length has no framing lines for the buffer's bound to limit.
  buffer.max_size(std::max(buffer.max_size(), buffer.size() + size));
  buffer.reserve(size);
  std::unique_ptr<char[]> filled(new char[size]), spare(new char[size]);
  asio::steady_timer ownTimer(out.get_executor());
  ReadWait wait = settings.wait;
  if (!wait.timer) wait.timer = &ownTimer;

  if (hooks.stop()) co_return Relayed{RelayEnd::stopped, {}};
  hooks.beforeRead(true);
  auto [rec, got] = co_await readPiece(in, buffer, parser, filled.get(), size, wait);
  if (rec) co_return Relayed{RelayEnd::readFailed, rec};
  for (;;) {
    if (hooks.stop()) co_return Relayed{RelayEnd::stopped, {}};
    body.data = got ? filled.get() : nullptr;
    body.size = got;
    body.more = !parser.is_done();
    if (parser.is_done()) {
      auto wec = co_await writePiece(out, sr, nullptr);
      if (wec) co_return Relayed{RelayEnd::writeFailed, wec};
      co_return Relayed{};
    }
    hooks.beforeRead(false);
    auto [wec, read] =
        co_await (writePiece(out, sr, wait.timer) && readPiece(in, buffer, parser, spare.get(), size, wait));
    if (wec) co_return Relayed{RelayEnd::writeFailed, wec};
    if (read.first) co_return Relayed{RelayEnd::readFailed, read.first};
    std::swap(filled, spare);
    got = read.second;
  }
}

}  // namespace detail

template <bool isRequest, class In, class Out, class Hooks>
asio::awaitable<Relayed> relay(In& in, beast::flat_buffer& buffer, bhttp::parser<isRequest, bhttp::buffer_body>& parser,
                               Out& out, RelayBuffer& piece, Hooks& hooks, RelaySettings settings = {}) {
  constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);
  auto& message = parser.get();
  hooks.transform(message);
  if (const auto length = parser.content_length_remaining();
      !parser.is_done() && !parser.chunked() && length && *length > RelayBuffer::largeBody)
    co_return co_await detail::relayLarge(in, buffer, parser, out, hooks, settings);
  auto& body = message.body();
  body.data = nullptr;
  body.size = 0;
  body.more = !parser.is_done();
  bhttp::serializer<isRequest, bhttp::buffer_body> sr(message);

  // With body bytes already in hand the header travels with the first of them; otherwise (no body,
  // a body still to come, an event stream that has not started) it goes out at once.
  if (parser.is_done() || buffer.size() == 0 || settings.sendContinue) {
    if (hooks.stop()) co_return Relayed{RelayEnd::stopped, {}};
    boost::system::error_code ec;
    if (parser.is_done())
      std::tie(ec, std::ignore) = co_await bhttp::async_write(out, sr, noThrow);
    else
      std::tie(ec, std::ignore) = co_await bhttp::async_write_header(out, sr, noThrow);
    if (ec) co_return Relayed{RelayEnd::writeFailed, ec};
    if (parser.is_done()) co_return Relayed{};
  }
  if (settings.sendContinue) {
    if (hooks.stop()) co_return Relayed{RelayEnd::stopped, {}};
    if (!co_await sendContinue(in)) co_return Relayed{RelayEnd::readFailed, asio::error::connection_reset};
  }

  // Beast reads no more than the buffer's free capacity at a time: without room, a large body
  // would come through in pieces of a few hundred bytes.
  buffer.reserve(RelayBuffer::size);
  const auto fields = fieldCount(message);
  char* bytes = piece.data();
  for (bool first = true; !parser.is_done(); first = false) {
    if (hooks.stop()) co_return Relayed{RelayEnd::stopped, {}};
    hooks.beforeRead(first);
    body.data = bytes;
    body.size = RelayBuffer::size;
    auto ec = co_await readSome(in, buffer, parser, settings.wait);
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) co_return Relayed{RelayEnd::readFailed, ec};
    // Beast adds trailer fields to the header, which has gone out already.
    if (settings.refuseTrailers && parser.is_done() && fieldCount(message) != fields)
      co_return Relayed{RelayEnd::trailers, {}};
    const std::size_t got = RelayBuffer::size - body.size;
    if (got == 0 && !parser.is_done()) continue;
    if (hooks.stop()) co_return Relayed{RelayEnd::stopped, {}};
    body.data = got ? bytes : nullptr;
    body.size = got;
    body.more = !parser.is_done();
    auto [wec, n] = co_await bhttp::async_write(out, sr, noThrow);
    if (wec == bhttp::error::need_buffer) wec = {};
    if (wec) co_return Relayed{RelayEnd::writeFailed, wec};
  }
  co_return Relayed{};
}

}  // namespace net::http
