#pragma once
// Which local account is at the other end of a loopback TCP connection. Every account of the
// machine can reach a loopback port; a server that serves one user's data asks this of each
// connection it accepts and keeps the others out.

#include <array>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace platform {

struct TcpEndpoint {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  // network order; an IPv4 address in the first four bytes
  std::uint16_t port = 0;
};

// An account of this machine as the system names it: a user id on Linux ("1000"), a security
// identifier on Windows ("S-1-5-21-…").
struct Account {
  std::string id;
  bool operator==(const Account&) const = default;
};

// The account this process runs as (its effective user).
Account currentAccount();

// The account that owns the socket at remote which is connected to local, on this machine. For an
// accepted connection, local is the server's own end. Linux answers from the kernel: one
// sock_diag query for the exact four-tuple, and only where that facility is missing, the socket
// tables under /proc/net. (Windows: GetExtendedTcpTable with the owning process, then that
// process's token user.) Fails when the socket cannot be found, for example because the client
// has already closed it.
korvel::Result<Account> connectionOwner(const TcpEndpoint& local, const TcpEndpoint& remote);

#ifdef __linux__
// The same answer from the socket tables under /proc/net alone: connectionOwner's fallback, on
// its own so that tests reach it.
korvel::Result<Account> connectionOwnerFromSocketTables(const TcpEndpoint& local, const TcpEndpoint& remote);
#endif

}  // namespace platform
