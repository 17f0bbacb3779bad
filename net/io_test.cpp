/*
 * Checks the look at an idle socket, the spreading of connections over event loops, and the
 * handing of blocking work to a pool. The last two record thread ids from inside handlers and
 * coroutines and compare them afterwards, which shows where the code ran.
 */
#include "net/io.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "net/http_server.h"

namespace net::io {
namespace {

std::string threadName() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  return out.str();
}

TEST(Peek, TellsQuietFromWaitingBytesAndFromAClosedPeer) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  struct Case {
    const char* what;
    std::string sent;  // by the peer, before it maybe closes
    bool closes;
    Peek seen;
  };
  const Case cases[] = {
      {"quiet", "", false, Peek::quiet},
      {"bytes nobody asked for", "x", false, Peek::bytes},
      {"closed", "", true, Peek::closed},
  };
  for (const auto& c : cases) {
    tcp::socket peer(io), mine(io);
    peer.connect(acceptor.local_endpoint());
    acceptor.accept(mine);
    if (!c.sent.empty()) asio::write(peer, asio::buffer(c.sent));
    if (c.closes) peer.close();
    // Wait for what the peer did to arrive, without reading it.
    if (!c.sent.empty() || c.closes) mine.wait(tcp::socket::wait_read);
    EXPECT_EQ(peek(mine), c.seen) << c.what;
    // peek() turns a blocking socket non-blocking for its look, so it has to switch it back.
    EXPECT_FALSE(mine.non_blocking()) << c.what << ": the socket's mode is left as it was";
    if (!c.sent.empty()) {
      char byte = 0;
      EXPECT_EQ(mine.read_some(asio::buffer(&byte, 1)), 1u) << "a peek leaves the bytes to be read";
      EXPECT_EQ(byte, 'x');
    }
  }
}

// Each connection is served by one loop from its first request to its last, and the connections
// are spread over the loops.
TEST(Loops, EachConnectionStaysOnTheLoopItWasGiven) {
  Loops loops(3);
  std::mutex mu;
  std::map<int, std::set<std::string>> threadsOf;  // connection -> threads that answered it
  http::Handler handler = [&](http::Exchange& ex) -> asio::awaitable<void> {
    // The client puts its connection number in the path: "/4" gives 4.
    const int connection = std::stoi(std::string(ex.header().target().substr(1)));
    {
      std::lock_guard lock(mu);
      threadsOf[connection].insert(threadName());
    }
    co_await http::writeResponse(ex, http::textResponse(ex, http::bhttp::status::ok, "ok"));
  };
  // Accepting has a context and thread apart from the three loops, so the ids recorded by the
  // handler are those of serving threads.
  asio::io_context accepting;
  auto acceptor = listenLoopback(accepting.get_executor(), 0);
  ASSERT_TRUE(acceptor) << acceptor.error().message;
  http::Server server(loops, std::move(*acceptor), handler);
  asio::co_spawn(accepting, server.serve(), asio::detached);
  std::thread acceptThread([&accepting] {
    // The guard keeps run() going when no operation is pending, so the shutdown spawned later
    // still finds a thread to run on.
    auto work = asio::make_work_guard(accepting);
    accepting.run();
  });

  asio::io_context io;
  // Six connections placed in turn on three loops make two for each. Three requests per connection
  // would show a change of thread in between.
  for (int c = 0; c < 6; ++c) {
    tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    for (int i = 0; i < 3; ++i) {
      std::string req = "GET /" + std::to_string(c) + " HTTP/1.1\r\nHost: x\r\n\r\n";
      asio::write(s, asio::buffer(req));
      http::beast::flat_buffer buffer;
      http::bhttp::response<http::bhttp::string_body> res;
      http::bhttp::read(s, buffer, res);
      ASSERT_EQ(res.body(), "ok\n");
    }
  }
  std::set<std::string> all;
  // Read without the lock: a handler records its thread before it answers, and by now the last
  // answer has been read.
  for (const auto& [connection, threads] : threadsOf) {
    EXPECT_EQ(threads.size(), 1u) << "connection " << connection;
    all.insert(threads.begin(), threads.end());
  }
  EXPECT_EQ(threadsOf.size(), 6u);
  EXPECT_EQ(all.size(), 3u);

  std::promise<void> stopped;
  asio::co_spawn(accepting, server.shutdown(std::chrono::milliseconds(0)), [&](std::exception_ptr) { stopped.set_value(); });
  stopped.get_future().wait();
  // The work guard would keep run() from returning, so without this stop the join would wait
  // forever.
  accepting.stop();
  acceptThread.join();
}

// The work runs on a thread of the pool; the awaiting coroutine carries on on its own loop.
TEST(Blocking, RunsOffTheLoopAndResumesOnIt) {
  Loops loops(1);
  Blocking blocking(2);
  struct Seen {
    std::string loop, work, resumed;
    int value = 0;
    bool voidRan = false;
  };
  auto seen = asio::co_spawn(
                  loops.next(),
                  [&]() -> asio::awaitable<Seen> {
                    Seen s;
                    s.loop = threadName();
                    auto work = [&s] {
                      s.work = threadName();
                      return 42;
                    };
                    // s lives in the coroutine's frame, which stays suspended while the pool
                    // thread writes s.work, so the two threads do not touch it at the same time.
                    s.value = co_await blocking.run(std::move(work));
                    auto nothing = [&s] { s.voidRan = true; };
                    co_await blocking.run(std::move(nothing));
                    // Taken after both awaits, the one with a result and the void one, so it shows
                    // the thread on which the coroutine resumed after the second.
                    s.resumed = threadName();
                    co_return s;
                  },
                  asio::use_future)
                  .get();
  EXPECT_EQ(seen.value, 42);
  EXPECT_TRUE(seen.voidRan);
  EXPECT_NE(seen.work, seen.loop);
  EXPECT_EQ(seen.resumed, seen.loop);
}

}  // namespace
}  // namespace net::io
