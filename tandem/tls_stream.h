#pragma once
// The TLS client stream of the relay calls, behind a small interface so that a Windows build can
// use the system's own TLS instead of OpenSSL. Certificates and host names are always verified;
// there is no switch to turn that off.
//
// Streams are driven from one coroutine running on a strand (as every server connection is);
// close() may be called from any thread and is how a cancelled context breaks a read in progress.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/context.h"

namespace tandem {

class TlsStream {
 public:
  virtual ~TlsStream() = default;
  // Waits for at least one byte; the end of the stream and a closed connection are errors.
  virtual boost::asio::awaitable<korvel::Result<std::size_t>> readSome(char* data, std::size_t size) = 0;
  virtual boost::asio::awaitable<korvel::Result<void>> writeAll(std::string_view bytes) = 0;
  // Any thread: ends every operation in progress with an error; the stream stays unusable.
  virtual void close() = 0;

  // For keeping a connection between requests. A stream is used by one coroutine at a time; bind
  // names the executor of the one that uses it next, where close() then breaks its operations.
  virtual void bind(boost::asio::any_io_executor executor) = 0;
  // Between requests: true while the connection is open and the peer has sent nothing unasked
  // (a server that closed an idle connection has sent its end of stream).
  virtual bool reusable() = 0;
};

class TlsConnector {
 public:
  virtual ~TlsConnector() = default;
  // Resolves, connects and completes a verified handshake with host (a name or an address, which
  // the certificate must name). Ending ctx breaks off every step at once.
  virtual boost::asio::awaitable<korvel::Result<std::shared_ptr<TlsStream>>> connect(std::string host,
                                                                                     std::uint16_t port,
                                                                                  net::ContextPtr ctx) = 0;
};

// Trusts the system's certificate authorities (OpenSSL honours SSL_CERT_FILE and SSL_CERT_DIR).
korvel::Result<std::shared_ptr<TlsConnector>> systemTlsConnector();

// The error a call reports when its context ended: a deadline or a cancellation.
korvel::Error contextError(const net::Context& ctx);

}  // namespace tandem
