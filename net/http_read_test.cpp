/*
 * Runs a request with a 1 MiB body through feed and records how much room each read offers. A fill
 * coroutine stands in for the socket: it copies what fits from the message and moves its position
 * on. Since feed returns after each step of progress, the test calls it until the parser is done
 * or fails.
 */
#include "net/http_read.h"

#include <gtest/gtest.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstring>
#include <string>
#include <vector>

namespace net::http {
namespace {

// A large body must not trickle in: each read offers the stream at least 64 KiB, also to the
// empty buffer a connection starts with.
TEST(Feed, OffersEveryReadAtLeast64KiB) {
  const std::string body(1 << 20, 'b');
  const std::string message =
      "PUT /x HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::size_t at = 0;
  std::vector<std::size_t> offered;
  auto fill = [&](asio::mutable_buffer space) -> asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> {
    offered.push_back(space.size());
    const std::size_t n = std::min(space.size(), message.size() - at);
    std::memcpy(space.data(), message.data() + at, n);
    at += n;
    co_return std::tuple{boost::system::error_code{}, n};
  };
  bhttp::request_parser<bhttp::string_body> parser;
  parser.body_limit(body.size());
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (!ec && !parser.is_done()) ec = co_await feed(buffer, parser, fill);
      },
      asio::detached);
  // Returns once the coroutine has finished, so the locals it uses by reference outlive it.
  io.run();
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(parser.get().body(), body);
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(offered.empty());
  for (std::size_t size : offered) EXPECT_GE(size, 65536u);
}

}  // namespace
}  // namespace net::http
