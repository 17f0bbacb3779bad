#include "net/io.h"

namespace net::io {

struct Loops::Loop {
  // One thread runs it: Asio may then skip some of the work it does to hand events between threads.
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread;
};

Loops::Loops(int count, std::function<void()> onStart) {
  for (int i = 0; i < std::max(count, 1); ++i) {
    auto loop = std::make_unique<Loop>();
    loop->thread = std::thread([io = &loop->io, onStart] {
      if (onStart) onStart();
      io->run();
    });
    loops_.push_back(std::move(loop));
  }
}

Loops::~Loops() {
  for (auto& loop : loops_) loop->io.stop();
  for (auto& loop : loops_) loop->thread.join();
}

asio::any_io_executor Loops::next() {
  auto i = next_.fetch_add(1, std::memory_order_relaxed) % loops_.size();
  return loops_[i]->io.get_executor();
}

korvel::Result<tcp::acceptor> listenLoopback(const asio::any_io_executor& executor, unsigned short port) {
  tcp::acceptor acceptor(executor);
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return korvel::fail("listen tcp 127.0.0.1:" + std::to_string(port) + ": " + ec.message(), ec.value());
  return acceptor;
}

Peek peek(tcp::socket& socket) {
  if (!socket.is_open()) return Peek::closed;
  boost::system::error_code ec;
  // Asio would wait for a byte on a blocking socket; the mode is put back as it was found.
  const bool wasNonBlocking = socket.non_blocking();
  if (!wasNonBlocking) socket.non_blocking(true, ec);
  if (ec) return Peek::closed;
  char byte;
  socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
  boost::system::error_code ignored;
  if (!wasNonBlocking) socket.non_blocking(false, ignored);
  if (ec == asio::error::would_block) return Peek::quiet;
  if (!ec) return Peek::bytes;
  return Peek::closed;
}

}  // namespace net::io
