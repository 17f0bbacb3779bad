/*
 * Checks the owner lookup on real loopback connections, both through connectionOwner and through
 * the socket tables alone. A test opens a listener, connects a client to it, accepts, and passes
 * the two addresses seen from the server's end to the lookups. The client must still be open at
 * that moment for an owner to be found, so the order of lookup and close decides the expected
 * answer. The cases cover this process's own account, a client already gone, and a second account.
 */
#include "platform/connection_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "platform/test_support.h"

namespace platform {
namespace {

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  // Swapping leaves the old descriptor in the moved-from object, whose destructor closes it.
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  // Gives up ownership: the wrapper keeps -1 and its destructor closes nothing, so a caller that
  // closes the descriptor itself does not close the number twice.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The address bytes stay in network order, as TcpEndpoint wants them, while the port is turned
// into host order.
TcpEndpoint endpointOf(const sockaddr_storage& a) {
  TcpEndpoint e;
  if (a.ss_family == AF_INET6) {
    auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    e.v6 = true;
    std::memcpy(e.address.data(), &in6.sin6_addr, 16);
    e.port = ntohs(in6.sin6_port);
  } else {
    auto& in = reinterpret_cast<const sockaddr_in&>(a);
    std::memcpy(e.address.data(), &in.sin_addr, 4);
    e.port = ntohs(in.sin_port);
  }
  return e;
}

// A listening socket on the loopback address of a family, port chosen by the system.
struct Listener {
  Socket socket;
  sockaddr_storage address{};
  socklen_t length = 0;
  bool ok = false;

  // The port in the zeroed address stays 0, which makes bind pick a free one; getsockname then
  // writes the chosen port back into address, where port() and the clients read it. Any step that
  // fails leaves ok false.
  explicit Listener(int family) : socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (family == AF_INET6) {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
      in6.sin6_family = AF_INET6;
      in6.sin6_addr = in6addr_loopback;
      length = sizeof in6;
    } else {
      auto& in = reinterpret_cast<sockaddr_in&>(address);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof in;
    }
    ok = socket.get() >= 0 && ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
         ::listen(socket.get(), 4) == 0 &&
         ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0;
  }
  unsigned short port() const {
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                               : reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
};

// The server's two ends of an accepted connection, as the server sees them.
struct Accepted {
  Socket socket;
  TcpEndpoint local, remote;
};

// Waits at most 60 seconds, so a client that never connects fails the test instead of hanging it.
// On a timeout the result holds descriptor -1 and empty endpoints.
Accepted accept(const Listener& l) {
  Accepted a;
  pollfd ready{l.socket.get(), POLLIN, 0};
  if (::poll(&ready, 1, 60000) != 1) return a;
  a.socket = Socket(::accept4(l.socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
  sockaddr_storage local{}, remote{};
  socklen_t n = sizeof local, m = sizeof remote;
  ::getsockname(a.socket.get(), reinterpret_cast<sockaddr*>(&local), &n);
  ::getpeername(a.socket.get(), reinterpret_cast<sockaddr*>(&remote), &m);
  a.local = endpointOf(local);
  a.remote = endpointOf(remote);
  return a;
}

// The caller owns the returned descriptor. A loopback connect completes once the connection is in
// the listener's backlog, so a test can connect first and accept afterwards on the same thread.
int connectTo(int family, const sockaddr* to, socklen_t length) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, to, length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(ConnectionOwner, OurOwnConnectionsAreOurs) {
  struct Case {
    const char* what;
    int serverFamily;
    int clientFamily;  // an IPv6 client reaches the IPv4 server through ::ffff:127.0.0.1
  };
  // In the mixed case the server sees plain IPv4 endpoints while the client's socket is listed in
  // /proc/net/tcp6, so the table scan finds it only on its second try, with the ::ffff: form of
  // both addresses.
  const Case cases[] = {
      {"IPv4", AF_INET, AF_INET},
      {"IPv6", AF_INET6, AF_INET6},
      {"IPv4 from an IPv6 socket", AF_INET, AF_INET6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Listener listener(c.serverFamily);
    if (!listener.ok) {
      std::printf("skipped %s: no loopback address of that family here\n", c.what);
      continue;
    }
    sockaddr_in6 mapped{};
    const sockaddr* to = reinterpret_cast<const sockaddr*>(&listener.address);
    socklen_t length = listener.length;
    if (c.clientFamily != c.serverFamily) {
      mapped.sin6_family = AF_INET6;
      mapped.sin6_port = htons(listener.port());
      ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr);
      to = reinterpret_cast<const sockaddr*>(&mapped);
      length = sizeof mapped;
    }
    Socket client(connectTo(c.clientFamily, to, length));
    ASSERT_GE(client.get(), 0);
    auto server = accept(listener);
    auto owner = connectionOwner(server.local, server.remote);
    ASSERT_TRUE(owner) << owner.error().message;
    EXPECT_EQ(*owner, currentAccount());
    // Asked separately, because connectionOwner does not reach the tables while the kernel query
    // works.
    auto tables = connectionOwnerFromSocketTables(server.local, server.remote);
    ASSERT_TRUE(tables) << tables.error().message;
    EXPECT_EQ(*tables, currentAccount());
    // The server's own end is not the client's: asked the other way round, nothing matches.
    EXPECT_FALSE(connectionOwner(server.remote, server.remote));
  }
}

TEST(ConnectionOwner, AClientThatHasGoneHasNoOwner) {
  Listener listener(AF_INET);
  ASSERT_TRUE(listener.ok);
  Socket client(connectTo(AF_INET, reinterpret_cast<const sockaddr*>(&listener.address), listener.length));
  ASSERT_GE(client.get(), 0);
  auto server = accept(listener);
  // Closed with a reset: the client's socket is gone at once, not lingering in TIME-WAIT.
  linger abort{1, 0};
  ::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(client.release());
  // ENOENT is expected whichever way the answer comes. If the kernel has not yet answered any
  // query in this process, its ENOENT sends connectionOwner on to the tables, which report ENOENT
  // themselves; otherwise the kernel's own error is returned.
  for (auto owner : {connectionOwner(server.local, server.remote),
                     connectionOwnerFromSocketTables(server.local, server.remote)}) {
    ASSERT_FALSE(owner);
    EXPECT_EQ(owner.error().code, ENOENT) << owner.error().message;
  }
}

TEST(ConnectionOwner, AnotherAccountIsToldApart) {
  if (auto why = testing::whyNoOtherAccount()) GTEST_SKIP() << *why;
  Listener listener(AF_INET);
  ASSERT_TRUE(listener.ok);
  // The client runs on its own thread so that this one is free to accept its connection.
  auto other = std::async(std::launch::async, [port = listener.port()] {
    return testing::exchangeAsAccount(testing::otherAccount, port, "hello");
  });
  auto server = accept(listener);
  ASSERT_GE(server.socket.get(), 0) << "no connection from the other account";
  const Account expected{std::to_string(testing::otherAccount)};
  // Both lookups come before the shutdown, while the other account's socket is still connected.
  auto owner = connectionOwner(server.local, server.remote);
  auto tables = connectionOwnerFromSocketTables(server.local, server.remote);
  ::shutdown(server.socket.get(), SHUT_RDWR);
  auto exchange = other.get();
  ASSERT_EQ(exchange.outcome, testing::OtherAccountExchange::switched);
  // A failed ASSERT leaves the test at once, so the answers are checked only after the connection
  // is shut down and the client's thread has finished.
  ASSERT_TRUE(owner) << owner.error().message;
  EXPECT_EQ(*owner, expected);
  ASSERT_TRUE(tables) << tables.error().message;
  EXPECT_EQ(*tables, expected);
  EXPECT_NE(*owner, currentAccount());
}

}  // namespace
}  // namespace platform
