// Linux: the kernel's socket diagnostics answer "who owns the socket with this four-tuple" in one
// request and reply over a netlink socket, a few microseconds. The socket tables under /proc/net
// give the same answer by a scan of every TCP socket of the namespace; they are read only when
// the netlink facility is missing (a kernel without inet_diag).

#include "platform/connection_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace platform {
namespace {

std::size_t addressSize(const TcpEndpoint& e) { return e.v6 ? 16 : 4; }

std::string describe(const TcpEndpoint& e) {
  char text[INET6_ADDRSTRLEN] = "?";
  ::inet_ntop(e.v6 ? AF_INET6 : AF_INET, e.address.data(), text, sizeof text);
  std::string out = e.v6 ? "[" : "";
  out.append(text);
  out.append(e.v6 ? "]:" : ":");
  out.append(std::to_string(e.port));
  return out;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Found {
  std::uint32_t uid = 0;
  std::uint32_t inode = 0;
};

// Either what the kernel said about the socket, or the errno of the failure; unsupported is set
// when the facility itself is missing, so the caller may try the slower way.
struct Asked {
  korvel::Result<Found> found;
  bool unsupported = false;
};

std::atomic<bool> kernelAnswered{false};

// One netlink socket per thread, kept: opening and closing one costs twice the query itself.
struct DiagSocket {
  int fd = -1;
  std::uint32_t sequence = 0;
  ~DiagSocket() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};
thread_local DiagSocket diag;

Asked askKernel(const TcpEndpoint& local, const TcpEndpoint& remote) {
  if (diag.fd < 0) diag.fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag.fd < 0) return {korvel::fail(korvel::Error::fromErrno(errno, "sock_diag")), true};

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, found by its exact four-tuple
  query.header.nlmsg_seq = ++diag.sequence;
  auto& r = query.request;
  r.sdiag_family = remote.v6 ? AF_INET6 : AF_INET;
  r.sdiag_protocol = IPPROTO_TCP;
  r.idiag_states = ~0u;
  // The socket wanted is the client's: its own end is our remote, its peer is us.
  r.id.idiag_sport = htons(remote.port);
  r.id.idiag_dport = htons(local.port);
  std::memcpy(r.id.idiag_src, remote.address.data(), addressSize(remote));
  std::memcpy(r.id.idiag_dst, local.address.data(), addressSize(local));
  r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do sent = ::sendto(diag.fd, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    int err = errno;
    diag.reset();
    return {korvel::fail(korvel::Error::fromErrno(err, "sock_diag")), err == EPROTONOSUPPORT};
  }

  // The kernel answers while handling the request, so the reply is already queued; one left over
  // from an earlier query that gave up (another sequence number) is passed over.
  alignas(nlmsghdr) char reply[8192];
  for (;;) {
    ssize_t got;
    do got = ::recv(diag.fd, reply, sizeof reply, MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
      int err = errno;
      diag.reset();
      return {korvel::fail(korvel::Error::fromErrno(err, "sock_diag")), false};
    }
    auto left = static_cast<int>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != diag.sequence) continue;
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) break;
        int err = -static_cast<nlmsgerr*>(NLMSG_DATA(h))->error;
        // A kernel without TCP diagnostics says ENOENT, as it does for a socket it does not know:
        // until it has answered once, that may mean the facility is missing.
        bool missing = err == EOPNOTSUPP || (err == ENOENT && !kernelAnswered.load(std::memory_order_relaxed));
        return {korvel::fail(korvel::Error::fromErrno(err, "sock_diag")), missing};
      }
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        auto* m = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
        kernelAnswered.store(true, std::memory_order_relaxed);
        return {Found{m->idiag_uid, m->idiag_inode}, false};
      }
    }
  }
}

// The way /proc/net/tcp writes an address: each 32-bit word as the hexadecimal number it is in
// memory, then the port.
std::string procAddress(const std::uint8_t* bytes, std::size_t words, std::uint16_t port) {
  std::string out;
  char piece[16];
  for (std::size_t i = 0; i < words; ++i) {
    std::uint32_t word;
    std::memcpy(&word, bytes + 4 * i, 4);
    std::snprintf(piece, sizeof piece, "%08X", word);
    out += piece;
  }
  std::snprintf(piece, sizeof piece, ":%04X", port);
  return out + piece;
}

std::optional<Found> scanTable(const char* table, const std::string& own, const std::string& peer) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    Found f;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> f.uid)) continue;
    if (local != own || remote != peer) continue;
    std::string timeout;
    fields >> timeout >> f.inode;
    return f;
  }
  return std::nullopt;
}

korvel::Result<Found> askProc(const TcpEndpoint& local, const TcpEndpoint& remote) {
  if (!remote.v6) {
    auto own = procAddress(remote.address.data(), 1, remote.port);
    auto peer = procAddress(local.address.data(), 1, local.port);
    if (auto f = scanTable("/proc/net/tcp", own, peer)) return *f;
    // A client's IPv6 socket reaches an IPv4 address as ::ffff:a.b.c.d and is listed with those.
    std::array<std::uint8_t, 16> mappedRemote{}, mappedLocal{};
    mappedRemote[10] = mappedRemote[11] = mappedLocal[10] = mappedLocal[11] = 0xff;
    std::memcpy(mappedRemote.data() + 12, remote.address.data(), 4);
    std::memcpy(mappedLocal.data() + 12, local.address.data(), 4);
    if (auto f = scanTable("/proc/net/tcp6", procAddress(mappedRemote.data(), 4, remote.port),
                           procAddress(mappedLocal.data(), 4, local.port)))
      return *f;
  } else if (auto f = scanTable("/proc/net/tcp6", procAddress(remote.address.data(), 4, remote.port),
                                procAddress(local.address.data(), 4, local.port))) {
    return *f;
  }
  return korvel::fail("no socket " + describe(remote) + " connected to " + describe(local) + " in /proc/net", ENOENT);
}

korvel::Result<Account> ownerOf(const korvel::Result<Found>& found, const TcpEndpoint& remote) {
  if (!found) return korvel::fail(found.error());
  // A socket closed by its program, or in TIME-WAIT, has no inode any more (and the uid reported
  // for TIME-WAIT is 0): nobody owns it.
  if (found->inode == 0) return korvel::fail("the socket at " + describe(remote) + " has no owner any more", ENOENT);
  return Account{std::to_string(found->uid)};
}

}  // namespace

Account currentAccount() { return Account{std::to_string(::geteuid())}; }

korvel::Result<Account> connectionOwner(const TcpEndpoint& local, const TcpEndpoint& remote) {
  auto asked = askKernel(local, remote);
  return ownerOf(asked.unsupported ? askProc(local, remote) : asked.found, remote);
}

korvel::Result<Account> connectionOwnerFromSocketTables(const TcpEndpoint& local, const TcpEndpoint& remote) {
  return ownerOf(askProc(local, remote), remote);
}

}  // namespace platform
