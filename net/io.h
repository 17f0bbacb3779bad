#pragma once
// Asio plumbing that the servers, the proxy and the clients share: event loops of one thread each,
// the loopback listener, the look at an idle connection, and work that blocks handed to threads of
// its own.
//
// This header includes Asio: include it only from the few translation units that do I/O.

#include <boost/asio.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace net::io {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Event loops with one thread each. A connection placed on a loop is served by that thread alone,
// with its reads, writes and timers: nothing hands its work to another thread and nothing needs a
// strand. Objects of one loop may still be used from another (Asio's loops lock), only more slowly.
class Loops {
 public:
  // onStart, when given, runs first on each loop's thread (the benchmarks name their threads).
  explicit Loops(int count, std::function<void()> onStart = {});
  ~Loops();  // stops every loop and waits for its thread
  Loops(const Loops&) = delete;
  Loops& operator=(const Loops&) = delete;

  // The loops in turn, for spreading connections.
  asio::any_io_executor next();
  std::size_t size() const { return loops_.size(); }

 private:
  struct Loop;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<std::size_t> next_{0};
};

// A listening socket on 127.0.0.1:port (0 for any free port). The port may be claimed again while
// connections of an earlier run linger in TIME_WAIT.
korvel::Result<tcp::acceptor> listenLoopback(const asio::any_io_executor& executor, unsigned short port);

// What a look at a connection that should have nothing to read shows, without waiting.
enum class Peek {
  quiet,   // open, and nothing has arrived
  bytes,   // bytes wait to be read
  closed,  // the peer has closed it, or it failed
};
Peek peek(tcp::socket& socket);

// An idle kept-alive connection is fit for another request only while it is quiet: a peer that
// closed it shows the end of the stream, and bytes nobody asked for mean it is out of step.
inline bool stillOpen(tcp::socket& socket) { return peek(socket) == Peek::quiet; }

// Threads for work that blocks (file writes, document checks, helper programs, message boxes), so
// that no thread serving connections waits on it. Awaiting run(fn) resumes the caller on its own
// executor with fn's result.
class Blocking {
  template <class R>
  struct Completion {
    using type = void(R);
  };

 public:
  explicit Blocking(int threads) : pool_(static_cast<std::size_t>(threads)) {}

  // Built without a coroutine frame of its own: g++ 12 may destroy by-value coroutine parameters
  // (and temporaries inside a co_await expression) twice, so fn, which may own a large body, is
  // moved into the posted handler and lives only there. Callers pass a named lambda.
  template <class F>
  auto run(F fn) {
    using R = std::invoke_result_t<F&>;
    return asio::async_initiate<decltype(asio::use_awaitable), typename Completion<R>::type>(
        [this](auto handler, F fn) {
          asio::post(pool_, [handler = std::move(handler), fn = std::move(fn)]() mutable {
            auto resume = asio::get_associated_executor(handler);
            if constexpr (std::is_void_v<R>) {
              fn();
              asio::post(resume, [handler = std::move(handler)]() mutable { std::move(handler)(); });
            } else {
              asio::post(resume, [handler = std::move(handler), result = fn()]() mutable {
                std::move(handler)(std::move(result));
              });
            }
          });
        },
        asio::use_awaitable, std::move(fn));
  }

 private:
  asio::thread_pool pool_;
};

template <>
struct Blocking::Completion<void> {
  using type = void();
};

}  // namespace net::io
