#pragma once
// Reading HTTP from untrusted peers: every read that puts bytes into one of Beast's parsers goes
// through feed (or readSome and readHeader over it), in the server loop, the proxy, the relay
// client and the host's client to the core alike.
//
// Includes Asio and Beast's parser, not the rest of Beast's HTTP.

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/fields.hpp>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <tuple>
#include <variant>

namespace net::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// How long one read may wait for bytes: at most `limit` (0: no limit). The wait runs on `timer`, so
// another coroutine on the same strand can end it at once by cancelling the timer; the read then
// gives operation_aborted, and a read that ran out of time gives beast::error::timeout.
struct ReadWait {
  asio::steady_timer* timer = nullptr;
  std::chrono::milliseconds limit{};
};

namespace detail {

inline constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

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

// The one way bytes reach Beast's parser here: what the buffer holds first, then whatever
// fill(space) brings (an awaitable of std::tuple<error_code, std::size_t>, eof when the peer has
// closed), until the parser has made progress or fails. The parser runs inside the calling
// coroutine. Inside one of Beast's composed operations it runs in an Asio completion handler
// instead, where an exception (a field too long for Beast's header set) escapes past every
// coroutine's catch and ends the process. The buffer's max_size() bounds what a framing line may
// occupy: past it the result is bhttp::error::buffer_overflow. A read takes as much as the
// buffer's free room, at least 64 KiB.
template <bool isRequest, class Fill>
asio::awaitable<boost::system::error_code> feed(beast::flat_buffer& buffer, bhttp::basic_parser<isRequest>& parser,
                                                Fill& fill) {
  boost::system::error_code ec;
  if (buffer.size() > 0) {
    detail::parseBuffered(parser, buffer, ec);
    if (ec != bhttp::error::need_more) co_return ec;
  }
  for (;;) {
    // Not beast::read_size: it offers an empty buffer only 512 bytes, so a large body would come
    // in 512-byte reads.
    const std::size_t room = buffer.max_size() - buffer.size();
    const std::size_t size = std::min(room, std::max<std::size_t>(65536, buffer.capacity() - buffer.size()));
    if (size == 0) co_return bhttp::error::buffer_overflow;
    auto [rec, n] = co_await fill(buffer.prepare(size));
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

// One read from an Asio stream into space that waits as `wait` says (see ReadWait).
template <class Stream>
asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> readWaiting(Stream& stream,
                                                                               asio::mutable_buffer space,
                                                                               ReadWait wait) {
  using namespace asio::experimental::awaitable_operators;
  using detail::noThrow;
  if (!wait.timer) co_return co_await stream.async_read_some(space, noThrow);
  if (wait.limit.count() > 0)
    wait.timer->expires_after(wait.limit);
  else
    wait.timer->expires_at(asio::steady_timer::time_point::max());
  auto which = co_await (stream.async_read_some(space, noThrow) || wait.timer->async_wait(noThrow));
  if (which.index() == 0) co_return std::get<0>(which);
  auto [tec] = std::get<1>(which);
  co_return std::tuple{tec ? boost::system::error_code(asio::error::operation_aborted)
                           : boost::system::error_code(beast::error::timeout),
                       std::size_t{0}};
}

// feed from an Asio stream, as Beast's http::async_read_some does.
template <class Stream, bool isRequest>
asio::awaitable<boost::system::error_code> readSome(Stream& stream, beast::flat_buffer& buffer,
                                                    bhttp::basic_parser<isRequest>& parser, ReadWait wait = {}) {
  using detail::noThrow;
  if (!wait.timer) {
    auto fill = [&stream](asio::mutable_buffer space) { return stream.async_read_some(space, noThrow); };
    co_return co_await feed(buffer, parser, fill);
  }
  auto fill = [&stream, wait](asio::mutable_buffer space) { return readWaiting(stream, space, wait); };
  co_return co_await feed(buffer, parser, fill);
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

}  // namespace net::http
