/*
 * Serves HTTP on a loopback port from a thread of its own: each request is recorded, passed to the
 * test's function, and answered, left hanging or cut off as that function says. The server thread
 * and the test share the list of requests, which is guarded by mu. The handler keeps a plain
 * pointer to Impl, which holds because the destructor joins the thread before Impl goes.
 */
#include "host/fake_core.h"

#include <mutex>
#include <thread>

#include "net/http_server.h"

namespace host::testing {

namespace asio = net::http::asio;
namespace bhttp = net::http::bhttp;
using net::http::tcp;

struct FakeCore::Impl {
  asio::io_context io;
  std::function<FakeAnswer(const FakeRequest&)> answer;
  std::unique_ptr<net::http::Server> server;
  unsigned short port = 0;
  std::thread thread;
  mutable std::mutex mu;
  std::vector<FakeRequest> requests;
};

// The answer function runs on the server thread, so whatever it shares with the test needs its own
// synchronization.
FakeCore::FakeCore(std::function<FakeAnswer(const FakeRequest&)> answer) : impl_(std::make_unique<Impl>()) {
  impl_->answer = std::move(answer);
  // Port 0 lets the system choose; the port is read back before the thread starts, so origin()
  // needs no lock.
  tcp::acceptor acceptor(impl_->io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  impl_->port = acceptor.local_endpoint().port();
  Impl* impl = impl_.get();
  auto handler = [impl](net::http::Exchange& ex) -> asio::awaitable<void> {
    FakeRequest req;
    req.method = std::string(ex.header().method_string());
    req.target = std::string(ex.header().target());
    for (const auto& field : ex.header()) {
      std::string name(field.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      req.headers[name] = std::string(field.value());
    }
    boost::system::error_code ec;
    req.clientPort = ex.stream.socket().remote_endpoint(ec).port();
    {
      // Recorded before the answer is asked for, so a hanging request is listed too.
      std::lock_guard lock(impl->mu);
      impl->requests.push_back(req);
    }
    auto a = impl->answer(req);
    if (a.hang) {
      asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    co_await net::http::readBody(ex, 1 << 20);
    net::http::Response res{static_cast<bhttp::status>(a.status), 11};
    for (auto& [k, v] : a.headers) res.set(k, v);
    res.body() = a.body;
    co_await net::http::writeResponse(ex, std::move(res));
    if (a.closeAfter) {
      ex.stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      ex.stream.socket().close(ec);
    }
  };
  impl_->server = std::make_unique<net::http::Server>(impl_->io.get_executor(), std::move(acceptor), handler);
  // Spawned before run(), which would return at once if it found no work.
  asio::co_spawn(impl_->io, impl_->server->serve(), asio::detached);
  impl_->thread = std::thread([impl] { impl->io.run(); });
}

FakeCore::~FakeCore() {
  // The accept loop and hanging requests would keep run() going, so join() has to come after
  // stop().
  impl_->io.stop();
  impl_->thread.join();
}

std::string FakeCore::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<FakeRequest> FakeCore::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

}  // namespace host::testing
