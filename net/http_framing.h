#pragma once
// Which request framings the servers accept. A body is delimited either by one Content-Length or
// by chunked coding; anything that two HTTP implementations could read differently (a proxy and
// the server behind it) is refused instead of guessed at, because the difference is where one
// request ends and a smuggled one begins.
//
// Needs only Beast's header set, so the fuzz harnesses can link it without Asio.

#include <boost/beast/http/fields.hpp>
#include <boost/optional.hpp>
#include <cstdint>

namespace net::http {

// At most one Transfer-Encoding field, whose value is the single coding "chunked" (in any letter
// case), and never together with Content-Length. Any other coding ("gzip", "chunked, gzip",
// "identity"), a second field or both framings together is refused: 400, connection closed.
bool acceptedFraming(const boost::beast::http::fields& header);

// Whether the client waits for "100 Continue" before it sends the body.
bool expectsContinue(const boost::beast::http::fields& header);

// How the body of a request that passed acceptedFraming is delimited, as its parser read it.
struct BodyFraming {
  enum class Kind { none, length, chunked };
  Kind kind = Kind::none;
  std::uint64_t length = 0;  // for Kind::length

  // From a parser's chunked() and content_length().
  static BodyFraming of(bool chunked, boost::optional<std::uint64_t> contentLength) {
    if (chunked) return {Kind::chunked, 0};
    if (contentLength) return {Kind::length, *contentLength};
    return {};
  }
  bool operator==(const BodyFraming&) const = default;
};

// Replaces whatever framing fields the header has with the one that says `framing`: a single
// Content-Length in plain digits, "Transfer-Encoding: chunked", or neither.
void setFraming(boost::beast::http::fields& header, BodyFraming framing);

}  // namespace net::http
