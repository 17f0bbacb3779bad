/*
 * Serves real loopback connections and checks the answers as raw text or as parsed responses. A
 * test builds a Running, whose two threads serve in the background, then a blocking Client sends
 * request text and reads what comes back. Handlers run on those threads while the test body waits
 * on its own, so promises carry signals between them. Draining a connection to its end proves that
 * the server closed it.
 */
#include "net/http_server.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace net::http {
namespace {

using namespace std::chrono_literals;

// A server on an ephemeral loopback port, run by two threads for the length of a test.
struct Running {
  asio::io_context io;
  std::unique_ptr<Server> server;
  std::promise<korvel::Result<void>> served;
  std::vector<std::thread> threads;

  // serve() is spawned before the threads start, because run() returns at once when the context
  // has no work. Port 0 lets the system choose a free port, read back through server->port().
  Running(Handler handler, ServerSettings settings = {}) {
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    server = std::make_unique<Server>(io.get_executor(), std::move(acceptor), std::move(handler), settings);
    asio::co_spawn(io, server->serve(), [this](std::exception_ptr, korvel::Result<void> r) { served.set_value(r); });
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Running() {
    // stop() makes run() return even with connections open; the joins must follow, as destroying a
    // joinable std::thread ends the process.
    io.stop();
    for (auto& t : threads) t.join();
  }
  void shutdown(std::chrono::milliseconds limit) {
    // The completion handler refers to done in this stack frame, so the wait must come last.
    std::promise<void> done;
    asio::co_spawn(io, server->shutdown(limit), [&](std::exception_ptr) { done.set_value(); });
    done.get_future().wait();
  }
};

// A blocking client connection.
struct Client {
  asio::io_context io;
  tcp::socket socket{io};
  explicit Client(unsigned short port) { socket.connect({asio::ip::make_address("127.0.0.1"), port}); }
  void send(std::string_view text) { asio::write(socket, asio::buffer(text)); }
  // Everything until the peer closes.
  std::string drain() {
    std::string out;
    char buf[4096];
    boost::system::error_code ec;
    // Any error ends the loop, a reset as well as the end of the stream, so an empty result means
    // that no byte came before the close. There is no time limit: a connection left open hangs the
    // test.
    for (;;) {
      auto n = socket.read_some(asio::buffer(buf), ec);
      out.append(buf, n);
      if (ec) return out;
    }
  }
  bhttp::response<bhttp::string_body> read() {
    bhttp::response<bhttp::string_body> res;
    bhttp::read(socket, buffer, res);
    return res;
  }
  // Keeps bytes that read() took from the socket beyond one response, for the next read() to start
  // with. drain() does not look here.
  beast::flat_buffer buffer;
};

asio::awaitable<void> echoBody(Exchange& ex) {
  // The limit is 16 bytes: a longer body is answered with 413, any other failed read with 400.
  auto body = co_await readBody(ex, 16);
  if (!body) {
    auto status = body.error() == BodyError::tooLarge ? bhttp::status::payload_too_large : bhttp::status::bad_request;
    co_await writeResponse(ex, textResponse(ex, status, "refused"));
    co_return;
  }
  co_await writeResponse(ex, textResponse(ex, bhttp::status::ok, "got " + *body));
}

TEST(HttpServer, KeepAliveBodiesAndLimits) {
  Running run(echoBody);
  Client c(run.server->port());
  // Both requests go out in one write, so the second must be served from bytes that may have
  // arrived with the first. Its single chunk of 2 bytes decodes to "de".
  c.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(c.read().body(), "got abc\n");
  EXPECT_EQ(c.read().body(), "got de\n");

  // 17 is one past echoBody's limit, and no body byte is sent: the declared length alone must
  // bring the refusal.
  c.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n");
  auto tooLarge = c.read();
  EXPECT_EQ(tooLarge.result(), bhttp::status::payload_too_large);
  EXPECT_FALSE(tooLarge.keep_alive()) << "an unread body leaves the connection unusable";

  Client chunked(run.server->port());
  // "zz" is not a hexadecimal chunk size, so the body cannot be decoded.
  chunked.send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
  EXPECT_EQ(chunked.read().result(), bhttp::status::bad_request);

  Client garbage(run.server->port());
  garbage.send("NOT HTTP AT ALL\r\n\r\n");
  EXPECT_NE(garbage.drain().find("400 Bad Request"), std::string::npos);
}

TEST(HttpServer, SlowHeadersAndIdleConnectionsAreClosed) {
  Running run(echoBody, ServerSettings{.headerTimeout = 200ms, .idleTimeout = 300ms});
  Client slow(run.server->port());
  // The header breaks off in the middle of a line, so it never completes and the 200 ms limit has
  // to end the wait.
  slow.send("GET / HTTP/1.1\r\nHost:");
  EXPECT_EQ(slow.drain(), "") << "closed without an answer once the header limit passed";

  Client idle(run.server->port());
  idle.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nq");
  EXPECT_EQ(idle.read().body(), "got q\n");
  // After one full answer the client stays silent; the connection must end without a further byte,
  // such as an error response.
  EXPECT_EQ(idle.drain(), "");
}

TEST(HttpServer, ShutdownClosesIdleAndLetsBusyFinish) {
  // The promises come before run, so they outlive the threads whose handler refers to them.
  // entered can be set only once, so the handler may run only once.
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  Running run([&](Exchange& ex) -> asio::awaitable<void> {
    entered.set_value();
    // Stand in for slow work that outlives the shutdown request.
    asio::steady_timer t(co_await asio::this_coro::executor);
    // Polling with a timer suspends the coroutine between looks; blocking on the future would hold
    // one of the two io threads.
    while (released.wait_for(0s) != std::future_status::ready) {
      t.expires_after(5ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    co_await writeResponse(ex, textResponse(ex, bhttp::status::ok, "late"));
  });

  Client idle(run.server->port());
  Client busy(run.server->port());
  busy.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  entered.get_future().wait();

  // shutdown() blocks until the busy handler is done, and that handler waits for release, which
  // this thread sets. Calling it here directly would use up the 10 s limit.
  std::thread stopper([&] { run.shutdown(10s); });
  EXPECT_EQ(idle.drain(), "") << "the idle connection is closed at once";
  release.set_value();
  auto res = busy.read();
  EXPECT_EQ(res.body(), "late\n");
  // The handler builds its answer after the shutdown began, so the answer must announce the close.
  EXPECT_FALSE(res.keep_alive());
  stopper.join();
  EXPECT_TRUE(run.served.get_future().get());
}

TEST(HttpServer, ShutdownLimitCancelsWhatIsLeft) {
  std::promise<void> entered;
  Running run([&](Exchange& ex) -> asio::awaitable<void> {
    entered.set_value();
    // The wait lasts an hour unless the cancel hook ends it. as_tuple returns the resulting error
    // as a value instead of throwing, so the handler ends normally, having written no answer.
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
    auto hook = ex.context->onCancel([&t] { asio::post(t.get_executor(), [&t] { t.cancel(); }); });
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  });
  Client stuck(run.server->port());
  stuck.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  entered.get_future().wait();
  run.shutdown(50ms);
  EXPECT_EQ(stuck.drain(), "");
}

// Each framing the server refuses, and each body that would have ended the process or grown its
// memory: a 400 and the end of the connection, while the server goes on serving.
TEST(HttpServer, RefusesFramingsThatCouldBeReadTwoWays) {
  Running run(echoBody);
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\n";
  const std::string bigTrailer = "X-Big: " + std::string(65534, 'a') + "\r\n";
  struct Case {
    const char* what;
    std::string request;
  };
  // The first eight cases have doubtful framing headers; the last four start as plain chunked
  // bodies and go wrong later. With both a length of 3 and chunked, "abc" is either the whole body
  // or the start of a chunk size, since a, b and c are hex digits. With lengths 3 and 4, the "d"
  // is either body or the next request.
  const Case cases[] = {
      {"gzip", head + "Transfer-Encoding: gzip\r\n\r\nabc"},
      {"chunked, gzip", head + "Transfer-Encoding: chunked, gzip\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
      {"identity", head + "Transfer-Encoding: identity\r\n\r\n"},
      {"two codings", head + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
      {"length, then chunked", head + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc"},
      {"chunked, then length", head + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc"},
      {"gzip with a length", head + "Transfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc"},
      {"two lengths", head + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"},
      {"a trailer field Beast cannot hold", head + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n" + bigTrailer + "\r\n"},
      {"a small trailer", head + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nX-Late: 1\r\n\r\n"},
      {"a chunk extension that never ends", head + "Transfer-Encoding: chunked\r\n\r\n2;" + std::string(300000, 'e')},
      {"trailers that never end", head + "Transfer-Encoding: chunked\r\n\r\n0\r\n" + std::string(300000, 'X')},
  };
  for (const auto& c : cases) {
    Client client(run.server->port());
    client.send(c.request);  // and nothing more: a server that waits for the end of the line hangs here
    auto answer = client.drain();
    // The 400 must come first, so no "got" answer from the handler may precede it.
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << c.what << ": " << answer.substr(0, 80);
  }
  Client after(run.server->port());
  // The capital C checks that the coding's name is matched without regard to case.
  after.send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n");
  EXPECT_EQ(after.read().body(), "got ok\n");
}

TEST(HttpServer, BodyThatStopsComingEndsTheConnection) {
  Running run(echoBody, ServerSettings{.bodyStallTimeout = 100ms});
  Client c(run.server->port());
  // Only 3 of the 10 promised bytes are sent, so the body read waits for 7 that never come.
  c.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
  auto rest = c.drain();  // returns only once the server has closed the connection
  EXPECT_EQ(rest.find("got"), std::string::npos) << rest;
}

// A handler that comes back to a body whose read failed part way gets an error, not the parser
// that was moved away; the header stays readable.
TEST(HttpServer, TheParserCanBeTakenOverOnlyOnce) {
  Running run([](Exchange& ex) -> asio::awaitable<void> {
    auto first = co_await readBody(ex, 16);
    // The first read took the parser and failed at "zz", after the good chunk "ab". This one must
    // return BodyError::io rather than throw, or the handler would never reach its answer.
    auto second = co_await readBody(ex, 16);
    std::string again;
    try {
      ex.takeParser<bhttp::string_body>();
      again = "taken again";
    } catch (const std::logic_error&) {
      again = "refused";
    }
    const bool malformed = !first && first.error() == BodyError::malformed;
    const bool io = !second && second.error() == BodyError::io;
    // Each flag prints as 1 when it holds, so "/twice 11 refused" means that both errors and the
    // exception were seen.
    co_await writeResponse(ex, textResponse(ex, bhttp::status::ok,
                                            std::string(ex.header().target()) + " " + std::to_string(malformed) +
                                                std::to_string(io) + " " + again));
  });
  Client c(run.server->port());
  c.send("POST /twice HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\n");
  EXPECT_EQ(c.read().body(), "/twice 11 refused\n");
}

}  // namespace
}  // namespace net::http
