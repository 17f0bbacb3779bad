/*
 * Received bytes pass from OpenSSL into one buffer per connection, and the sized, header and
 * to-end reads take from its front, so whatever arrives behind a header stays there for the body
 * or the next frame. RelayClient::call opens a connection, writes one request and takes status and
 * body from the answer, while Socket keeps its connection after the upgrade and reads frames from
 * it. Failed connects, handshakes and writes come back as false or nullopt. ok() must be true
 * before a connection is written to or read, since those calls hand ssl_ to OpenSSL without
 * looking at it.
 */
#pragma once
// A blocking HTTPS and WebSocket client for the tests of whole korvel-relay processes: one
// request per connection, the relay's certificate checked against the test authority, every read
// bounded in time so that a missing answer fails the test instead of hanging it. OpenSSL only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace relaytest {

struct Answer {
  int status = 0;
  std::string body;
};

class TlsConnection {
 public:
  // Connects to 127.0.0.1:port and completes the TLS handshake; check ok().
  TlsConnection(std::uint16_t port, const std::string& authorityFile, int readSeconds = 30) {
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_ || SSL_CTX_load_verify_locations(ctx_.get(), authorityFile.c_str(), nullptr) != 1) return;
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // The limit applies to each receive, not to a whole answer, and it covers the handshake too
    // because SSL_connect reads from this same socket.
    timeval limit{readSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    ssl_.reset(SSL_new(ctx_.get()));
    // Verifying the chain does not compare the address, so the IP the certificate must carry is
    // set here. It has to happen before SSL_connect, which does the checking.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), "127.0.0.1");
    SSL_set_fd(ssl_.get(), fd_);
    ok_ = SSL_connect(ssl_.get()) == 1;
  }
  ~TlsConnection() {
    // SSL_set_fd leaves ownership of the descriptor here, so the session is freed first and the
    // descriptor closed after it.
    ssl_.reset();
    if (fd_ >= 0) ::close(fd_);
  }
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  bool ok() const { return ok_; }

  // An empty string succeeds without calling SSL_write. After false, part of the bytes may already
  // have gone out.
  bool write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      int n = SSL_write(ssl_.get(), bytes.data() + done, static_cast<int>(bytes.size() - done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Exactly n bytes, or nothing when the connection ended or went quiet too long.
  std::optional<std::string> read(std::size_t n) {
    std::string out;
    while (out.size() < n) {
      if (!buffered_.empty()) {
        // With 5 bytes buffered and n = 8, this takes 5, fill() fetches more, and the next round
        // takes 3 and leaves the rest for the next read.
        auto take = std::min(n - out.size(), buffered_.size());
        out += buffered_.substr(0, take);
        buffered_.erase(0, take);
        continue;
      }
      if (!fill()) return std::nullopt;
    }
    return out;
  }
  // Up to and including the first "\r\n\r\n".
  std::optional<std::string> readHeader() {
    while (true) {
      // The search restarts at the front after each fill, because the four bytes may be split
      // between two reads.
      auto end = buffered_.find("\r\n\r\n");
      if (end != std::string::npos) {
        auto header = buffered_.substr(0, end + 4);
        buffered_.erase(0, end + 4);
        return header;
      }
      // The size is tested before a fill of at most 16384 bytes, so the buffer stops growing at
      // 81920.
      if (buffered_.size() > 65536 || !fill()) return std::nullopt;
    }
  }
  // Everything until the peer closes.
  std::string readToEnd() {
    while (fill()) {
    }
    return std::exchange(buffered_, {});
  }

 private:
  // Blocks for at least one byte. Close, error and timeout all give false, and the callers do not
  // tell them apart.
  bool fill() {
    char chunk[16384];
    int n = SSL_read(ssl_.get(), chunk, sizeof chunk);
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  struct FreeCtx {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  struct FreeSsl {
    void operator()(SSL* s) const { SSL_free(s); }
  };
  std::unique_ptr<SSL_CTX, FreeCtx> ctx_;
  std::unique_ptr<SSL, FreeSsl> ssl_;
  int fd_ = -1;
  bool ok_ = false;
  std::string buffered_;
};

class RelayClient {
 public:
  RelayClient(std::uint16_t port, std::string authorityFile) : port_(port), authority_(std::move(authorityFile)) {}

  // nullopt when no answer arrived (refused, reset, cut off).
  std::optional<Answer> call(const std::string& method, const std::string& path, const std::string& bearer = "",
                             const std::optional<std::string>& body = std::nullopt) const {
    TlsConnection c(port_, authority_);
    if (!c.ok()) return std::nullopt;
    // "Connection: close" makes the relay end the connection after its answer, which readToEnd()
    // below depends on when no length is given.
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nConnection: close\r\n";
    if (!bearer.empty()) request += "Authorization: Bearer " + bearer + "\r\n";
    // An empty body still sends "Content-Length: 0"; only nullopt leaves both headers out.
    if (body) request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body->size()) + "\r\n";
    request += "\r\n";
    if (body) request += *body;
    if (!c.write(request)) return std::nullopt;
    auto header = c.readHeader();
    // In "HTTP/1.1 200 OK" the prefix fills positions 0 to 8, so the status is the three
    // characters from 9.
    if (!header || header->compare(0, 9, "HTTP/1.1 ") != 0) return std::nullopt;
    Answer a;
    a.status = std::stoi(header->substr(9, 3));
    auto length = contentLength(*header);
    if (length) {
      auto body = c.read(*length);
      if (!body) return std::nullopt;
      a.body = std::move(*body);
    } else {
      a.body = c.readToEnd();
    }
    return a;
  }

  // A desktop's notification socket ("korvel-v1", the token in the second subprotocol).
  class Socket {
   public:
    Socket(std::uint16_t port, const std::string& authority, const std::string& token) : c_(port, authority) {
      if (!c_.ok()) return;
      std::string request =
          "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: korvel-v1, auth." +
          token + "\r\n\r\n";
      if (!c_.write(request)) return;
      auto header = c_.readHeader();
      open_ = header && header->compare(0, 12, "HTTP/1.1 101") == 0;
    }
    bool open() const { return open_; }
    // The next text message (pings skipped), or nullopt when the socket ended or stayed quiet.
    std::optional<std::string> next() {
      while (open_) {
        auto head = c_.read(2);
        if (!head) return std::nullopt;
        int opcode = (*head)[0] & 0x0f;
        // The top bit of the second byte is the mask flag and is dropped. Values up to 125 are the
        // length itself, 126 announces two more length bytes and 127 eight.
        std::uint64_t length = static_cast<unsigned char>((*head)[1]) & 0x7f;
        if (length >= 126) {
          auto ext = c_.read(length == 126 ? 2 : 8);
          if (!ext) return std::nullopt;
          length = 0;
          // Big-endian: the bytes 01 00 give 256. Reading them as unsigned char keeps values from
          // 0x80 up from being sign-extended.
          for (unsigned char b : *ext) length = (length << 8) | b;
        }
        // Read for every opcode, even when the payload is then dropped, so that the next header
        // starts on a frame boundary.
        auto payload = c_.read(static_cast<std::size_t>(length));
        if (!payload) return std::nullopt;
        if (opcode == 1) return payload;
        if (opcode == 8) open_ = false;
      }
      return std::nullopt;
    }

   private:
    TlsConnection c_;
    bool open_ = false;
  };

 private:
  static std::optional<std::size_t> contentLength(const std::string& header) {
    std::string lower;
    for (char ch : header) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Header names ignore case, hence the lowered copy. The leading line break keeps a longer name
    // that merely ends in "content-length" from matching, and 17 is the length of the whole search
    // string.
    auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return std::nullopt;
    return static_cast<std::size_t>(std::stoull(lower.substr(at + 17)));
  }

  std::uint16_t port_;
  std::string authority_;
};

}  // namespace relaytest
