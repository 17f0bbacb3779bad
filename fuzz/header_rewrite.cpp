// The proxy's header rewrite over any request the server accepts: the message it forwards must
// frame its body exactly as the server's parser read it, so the core finds the same body and the
// same end of the request (no bytes left over to be taken for a second, smuggled request), and
// none of the fields the rewrite removes reaches the core.
//
// Input: the bytes a browser sends, header and body.

#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/property.h"
#include "net/http_framing.h"
#include "server/headers.h"

using fuzz::check;

namespace {

namespace bhttp = boost::beast::http;
using net::http::BodyFraming;


// Parses one request from the bytes; nullopt unless it is complete and without error.
struct Parsed {
  bhttp::request<bhttp::string_body> message;
  BodyFraming framing;
  std::size_t used = 0;
  bool trailers = false;
};

std::optional<Parsed> parse(std::string_view bytes, bool checkFraming) {
  bhttp::request_parser<bhttp::string_body> p;
  p.header_limit(64 * 1024);
  p.body_limit(1 << 20);
  p.eager(true);
  Parsed out;
  boost::beast::error_code ec;
  std::size_t fields = 0;
  bool headerSeen = false;
  try {
    while (!p.is_done()) {
      auto n = p.put(boost::asio::buffer(bytes.data() + out.used, bytes.size() - out.used), ec);
      out.used += n;
      if (ec) return std::nullopt;
      if (p.is_header_done() && !headerSeen) {
        headerSeen = true;
        // The server loop refuses every other framing before a handler sees the request.
        if (checkFraming && !net::http::acceptedFraming(p.get())) return std::nullopt;
        fields = static_cast<std::size_t>(std::distance(p.get().begin(), p.get().end()));
      }
      if (n == 0 && !p.is_done()) return std::nullopt;
    }
  } catch (const std::length_error&) {
    return std::nullopt;  // the server's reader turns this into a refusal
  }
  out.trailers = static_cast<std::size_t>(std::distance(p.get().begin(), p.get().end())) != fields;
  out.framing = BodyFraming::of(p.chunked(), p.content_length());
  out.message = p.release();
  return out;
}

// Collects what a serializer writes.
struct Sink {
  std::string bytes;
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::beast::error_code& ec) {
    ec = {};
    std::size_t n = 0;
    for (auto b : boost::beast::buffers_range_ref(buffers)) {
      bytes.append(static_cast<const char*>(b.data()), b.size());
      n += b.size();
    }
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    boost::beast::error_code ec;
    return write_some(buffers, ec);
  }
};

// The forwarded request as the proxy writes it: the rewritten header through a buffer-body
// serializer, then the body's bytes in one piece with nothing to follow.
std::string wireForm(const bhttp::request<bhttp::string_body>& in, const server::ProxyOrigins& origins,
                     BodyFraming framing) {
  bhttp::request<bhttp::buffer_body> out;
  out.base() = in.base();
  server::rewriteRequestHeaders(out, origins, framing);
  out.version(11);
  std::string body = in.body();
  out.body().data = body.empty() ? nullptr : body.data();
  out.body().size = body.size();
  out.body().more = false;
  bhttp::request_serializer<bhttp::buffer_body> sr(out);
  Sink sink;
  boost::beast::error_code ec;
  bhttp::write(sink, sr, ec);
  if (ec == bhttp::error::need_buffer) ec = {};
  check(!ec);
  return std::move(sink.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto in = parse(input, true);
  if (!in || in->trailers) return 0;  // refused by the server, never forwarded

  const server::ProxyOrigins origins{"http://127.0.0.1:41000", "127.0.0.1:41000", "http://127.0.0.1:38653",
                                     "http://localhost:38653"};
  const std::string bytes = wireForm(in->message, origins, in->framing);

  auto out = parse(bytes, false);
  check(out.has_value());
  check(out->used == bytes.size());  // the core's request ends where the forwarded bytes end
  check(net::http::acceptedFraming(out->message));
  check(out->framing == in->framing);
  check(out->message.body() == in->message.body());
  check(out->message.method_string() == in->message.method_string());
  check(out->message.target() == in->message.target());

  const auto& h = out->message;
  check(h.count(bhttp::field::host) == 1 && h[bhttp::field::host] == origins.coreHost);
  for (auto name : {"Connection", "Keep-Alive", "TE", "Trailer", "Upgrade", "X-Forwarded-For", "X-Forwarded-Host",
                    "X-Forwarded-Proto", "Forwarded"})
    check(h.count(name) == 0);
  for (const auto& f : h) check(!boost::beast::iequals(f.name_string().substr(0, 6), "Proxy-"));
  for (auto [it, end] = h.equal_range(bhttp::field::origin); it != end; ++it) check(it->value() == origins.core);
  return 0;
}
