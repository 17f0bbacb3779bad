#pragma once
// The relay loop: passes one HTTP message whose header has been read from one stream to another,
// its body piece by piece as it arrives, each piece written as soon as it is read, so that a
// stream of events reaches the other side event by event. The header goes through a transform
// first (the proxy's rewrites); the body is framed anew from what the parser read (chunked when
// the header going out says so, else as it is), so what goes out never keeps a framing that the
// parser did not itself use.
//
// The header is rendered once into a buffer of its own, and each write is one gathered write of
// the header (the first time), the piece and its chunk framing: Beast's serializer walks nested
// views of its buffers on every write, which cost the proxy a third of its time on small requests.
//
// Includes Asio and Beast through net/http_server.h.

#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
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
  // is out (to the input stream).
  bool sendContinue = false;
  // The message has no body whatever its header announces (an answer to HEAD): the header alone
  // goes out, without even the end of a chunked body.
  bool headerOnly = false;
};

// What a relay's caller may add: its hooks derive from these and replace what they need; these do
// nothing.
struct RelayHooks {
  // The message before anything of it goes out: its header may be changed.
  template <class Message>
  void transform(Message&) {}
  // Asked before each read and each write; true ends the relay there.
  bool stop() { return false; }
  // Before each read of the body; first is true for the first one.
  void beforeRead(bool /*first*/) {}
};

// The buffers a relay uses, one set per connection, reused by every message on it: the piece the
// body is read into and the header as it goes out. A body of known length above largeBody goes
// through two pieces of largeSize, held only while it lasts: fewer reads and writes, and fewer
// wake-ups of the side that waits for them.
class RelayBuffer {
 public:
  static constexpr std::size_t size = 64 * 1024;
  static constexpr std::size_t largeSize = 1024 * 1024;
  static constexpr std::uint64_t largeBody = 4 * largeSize;

  char* data() {
    if (!bytes_) bytes_.reset(new char[size]);
    return bytes_.get();
  }
  std::string& header() { return header_; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::string header_;
};

namespace detail {

inline tcp::socket& socketOf(beast::tcp_stream& stream) { return stream.socket(); }
inline tcp::socket& socketOf(tcp::socket& socket) { return socket; }

// Writes a message out, framed as its header says: the header with the first write, then each
// piece as it is (a length or the end of the connection delimits the body) or as a chunk, and the
// last chunk at the end.
class FramedWriter {
 public:
  template <bool isRequest>
  FramedWriter(const bhttp::message<isRequest, bhttp::buffer_body>& message, std::string& header, bool headerOnly)
      : header_(header), chunked_(!headerOnly && message.chunked()), headerOnly_(headerOnly) {
    // As Beast's header writer has it: the start line, each field in order, the empty line.
    const unsigned version = message.version();
    const char protocol[] = {'H', 'T', 'T', 'P', '/', static_cast<char>('0' + version / 10), '.',
                             static_cast<char>('0' + version % 10)};
    header_.clear();
    if constexpr (isRequest) {
      append(message.method_string());
      header_ += ' ';
      append(message.target());
      header_ += ' ';
      header_.append(protocol, sizeof protocol);
    } else {
      const unsigned code = message.result_int();
      const char status[] = {' ', static_cast<char>('0' + code / 100 % 10), static_cast<char>('0' + code / 10 % 10),
                             static_cast<char>('0' + code % 10), ' '};
      header_.append(protocol, sizeof protocol);
      header_.append(status, sizeof status);
      append(message.reason());
    }
    header_ += "\r\n";
    for (const auto& field : message) {
      append(field.name_string());
      header_ += ": ";
      append(field.value());
      header_ += "\r\n";
    }
    header_ += "\r\n";
  }

  bool headerSent() const { return headerSent_; }

  // Writes what has not gone out of the header, then n bytes at data and, when last, the end of
  // the body.
  template <class Out>
  asio::awaitable<boost::system::error_code> write(Out& out, const char* data, std::size_t n, bool last) {
    std::array<asio::const_buffer, 5> pieces{};
    std::size_t count = 0;
    if (!headerSent_) pieces[count++] = asio::buffer(header_);
    if (!headerOnly_) {
      if (chunked_ && n > 0) {
        const int written = std::snprintf(chunkLine_, sizeof chunkLine_, "%zx\r\n", n);
        pieces[count++] = asio::buffer(chunkLine_, static_cast<std::size_t>(written));
        pieces[count++] = asio::buffer(data, n);
        pieces[count++] = asio::buffer("\r\n", 2);
      } else if (n > 0) {
        pieces[count++] = asio::buffer(data, n);
      }
      if (chunked_ && last) pieces[count++] = asio::buffer("0\r\n\r\n", 5);
    }
    headerSent_ = true;
    // Straight to the socket, a fixed array of buffers at a time: Asio's composed write would
    // allocate an operation for every write, and a tcp_stream adds its timers. Only the pieces in
    // use go: the kernel walks every entry of the vector it is handed.
    auto& socket = socketOf(out);
    std::size_t first = 0;
    while (first < count) {
      const std::span<const asio::const_buffer> left(pieces.data() + first, count - first);
      auto [ec, written] = co_await socket.async_write_some(left, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return ec;
      while (first < count && written >= pieces[first].size()) written -= pieces[first++].size();
      if (first < count) pieces[first] += written;
    }
    co_return boost::system::error_code{};
  }

 private:
  void append(beast::string_view text) { header_.append(text.data(), text.size()); }

  std::string& header_;
  bool chunked_;
  bool headerOnly_;
  bool headerSent_ = false;
  char chunkLine_[24];
};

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

// Writes a piece while the next is read. A failure ends the read that runs beside it, which waits
// on `reading`.
template <class Out>
asio::awaitable<boost::system::error_code> writeBeside(Out& out, FramedWriter& writer, const char* data,
                                                       std::size_t n, asio::steady_timer* reading) {
  auto ec = co_await writer.write(out, data, n, false);
  if (ec) reading->cancel();
  co_return ec;
}

// The relay of a large body of known length: each piece is written while the next is read, so the
// sender and the receiver are never both kept waiting, and pieces are large.
template <bool isRequest, class In, class Out, class Hooks>
asio::awaitable<Relayed> relayLarge(In& in, beast::flat_buffer& buffer, bhttp::parser<isRequest, bhttp::buffer_body>& parser,
                                    Out& out, FramedWriter& writer, Hooks& hooks, RelaySettings settings) {
  using namespace asio::experimental::awaitable_operators;
  constexpr std::size_t size = RelayBuffer::largeSize;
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
    if (parser.is_done()) {
      auto wec = co_await writer.write(out, filled.get(), got, true);
      if (wec) co_return Relayed{RelayEnd::writeFailed, wec};
      co_return Relayed{};
    }
    hooks.beforeRead(false);
    auto [wec, read] = co_await (writeBeside(out, writer, filled.get(), got, wait.timer) &&
                                 readPiece(in, buffer, parser, spare.get(), size, wait));
    if (wec) co_return Relayed{RelayEnd::writeFailed, wec};
    if (read.first) co_return Relayed{RelayEnd::readFailed, read.first};
    std::swap(filled, spare);
    got = read.second;
  }
}

}  // namespace detail

template <bool isRequest, class In, class Out, class Hooks>
asio::awaitable<Relayed> relay(In& in, beast::flat_buffer& buffer, bhttp::parser<isRequest, bhttp::buffer_body>& parser,
                               Out& out, RelayBuffer& relayBuffer, Hooks& hooks, RelaySettings settings = {}) {
  auto& message = parser.get();
  hooks.transform(message);
  const bool whole = parser.is_done() || settings.headerOnly;
  detail::FramedWriter writer(message, relayBuffer.header(), settings.headerOnly);

  // With body bytes already in hand the header travels with the first of them; otherwise (no body,
  // a body still to come, an event stream that has not started) it goes out at once.
  if (whole || buffer.size() == 0 || settings.sendContinue) {
    if (hooks.stop()) co_return Relayed{RelayEnd::stopped, {}};
    if (auto ec = co_await writer.write(out, nullptr, 0, whole)) co_return Relayed{RelayEnd::writeFailed, ec};
    if (whole) co_return Relayed{};
  }
  if (settings.sendContinue) {
    if (hooks.stop()) co_return Relayed{RelayEnd::stopped, {}};
    if (!co_await sendContinue(in)) co_return Relayed{RelayEnd::readFailed, asio::error::connection_reset};
  }

  if (const auto length = parser.content_length_remaining();
      !parser.chunked() && length && *length > RelayBuffer::largeBody)
    co_return co_await detail::relayLarge(in, buffer, parser, out, writer, hooks, settings);

  // Beast reads no more than the buffer's free capacity at a time: without room, a large body
  // would come through in pieces of a few hundred bytes.
  buffer.reserve(RelayBuffer::size);
  const auto fields = fieldCount(message);
  char* bytes = relayBuffer.data();
  auto& body = message.body();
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
    if (auto wec = co_await writer.write(out, bytes, got, parser.is_done())) co_return Relayed{RelayEnd::writeFailed, wec};
  }
  co_return Relayed{};
}

}  // namespace net::http
