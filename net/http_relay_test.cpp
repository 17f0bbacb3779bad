/*
 * Checks by round trip that relaying an HTTP message leaves its bytes unchanged. Raw text enters
 * one loopback connection from a sender thread, a coroutine on a second thread reads the header
 * and relays the message to another connection, and the calling thread collects what arrives until
 * that side closes. The tests then compare the collected string with the input.
 */
#include "net/http_relay.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace net::http {
namespace {

// Two connected loopback sockets.
struct Pair {
  tcp::socket a, b;
  explicit Pair(asio::io_context& io) : a(io), b(io) {
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    // Connecting before accepting works on a single thread because the listening socket queues the
    // finished connection. Port 0 above lets the system choose a free port.
    a.connect(acceptor.local_endpoint());
    acceptor.accept(b);
  }
};

// Sends `input` into a relay without transform and returns what came out of it.
template <bool isRequest>
std::string relayed(const std::string& input, RelaySettings settings = {}) {
  asio::io_context io;
  Pair in(io), out(io);
  // A message larger than the socket buffers blocks this write until the relay reads, so it needs
  // a thread of its own.
  std::thread sender([&] {
    asio::write(in.a, asio::buffer(input));
    // The end of the stream is what delimits an answer with neither a length nor chunks.
    in.a.shutdown(tcp::socket::shutdown_send);
  });
  auto done = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<Relayed> {
        beast::flat_buffer buffer;
        bhttp::parser<isRequest, bhttp::buffer_body> parser;
        // Beast's default limit for a request body is 1 MB, which the 6 MiB case would exceed.
        parser.body_limit(boost::none);
        // Makes the parser finish after the header even if that announces a body.
        parser.skip(settings.headerOnly);
        if (auto ec = co_await readHeader(in.b, buffer, parser)) co_return Relayed{RelayEnd::readFailed, ec};
        RelayBuffer pieces;
        RelayHooks hooks;
        auto result = co_await relay(in.b, buffer, parser, out.a, pieces, hooks, settings);
        // Ends the read loop below, which stops only on an error or end of stream.
        out.a.shutdown(tcp::socket::shutdown_send);
        co_return result;
      },
      asio::use_future);
  std::thread runner([&] { io.run(); });
  std::string got;
  char chunk[65536];
  boost::system::error_code ec;
  while (!ec) got.append(chunk, out.b.read_some(asio::buffer(chunk), ec));
  runner.join();
  sender.join();
  EXPECT_EQ(done.get().end, RelayEnd::complete);
  return got;
}

// What the relay writes is what a sender would write itself: the same header, byte for byte, and
// the same body in the same framing.
TEST(Relay, PassesMessagesOnAsTheyCame) {
  const std::string large(6u << 20, 'x');
  struct Case {
    const char* what;
    std::string message;
  };
  const Case requests[] = {
      {"no body", "GET /a?b=c HTTP/1.1\r\nHost: x\r\nX-Custom: value\r\n\r\n"},
      {"a body of known length", "PUT /doc HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"},
      {"a chunked body", "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
      {"an empty chunked body", "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"a large body in large pieces",
       "PUT /doc HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n" + large},
      {"HTTP/1.0", "GET / HTTP/1.0\r\nHost: x\r\n\r\n"},
  };
  for (const auto& c : requests) EXPECT_EQ(relayed<true>(c.message), c.message) << c.what;

  const Case answers[] = {
      {"a body of known length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"},
      {"a reason of its own", "HTTP/1.1 299 Fine Indeed\r\nContent-Length: 0\r\n\r\n"},
      {"no body", "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\n\r\n"},
      {"an empty chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"a body until the close", "HTTP/1.0 200 OK\r\n\r\nuntil the end"},
  };
  for (const auto& c : answers) EXPECT_EQ(relayed<false>(c.message), c.message) << c.what;
}

TEST(Relay, AnAnswerToHeadGoesOutAsItsHeaderAlone) {
  RelaySettings headerOnly;
  headerOnly.headerOnly = true;
  const std::string header = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // A relayed last chunk would add the five bytes "0\r\n\r\n" and fail the comparison.
  EXPECT_EQ(relayed<false>(header, headerOnly), header) << "not even the end of the chunks";
}

}  // namespace
}  // namespace net::http
