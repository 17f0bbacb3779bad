/*
 * Implements the TLS client interfaces with Boost.Asio and OpenSSL. A connect call builds a
 * Connection, registers a cancel hook on it, then resolves, connects and shakes hands before
 * wrapping it in a stream. The coroutine using the connection drives its I/O, while a close from
 * another thread is posted to that coroutine's executor. The mutex guards just the executor, which
 * changes when a kept connection is bound to its next user.
 */
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/ssl.h>
#include <poll.h>

#include <mutex>

#include "tandem/tls_stream.h"

namespace tandem {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
// Makes each awaited operation return its error code in a tuple instead of throwing, so failures
// become Results.
constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

korvel::Error fromCode(const boost::system::error_code& ec, std::string_view what) {
  return korvel::Error::make(std::string(what) + ": " + ec.message(), ec.value());
}

// Everything a connection owns, shared with the cancel hooks so that a hook firing late finds
// either the live connection or nothing.
struct Connection {
  // Members are initialized in declaration order, so tlsContext has to stay declared before
  // stream, which is built from it. The parameter tls is already moved from by then.
  Connection(asio::any_io_executor ex, std::shared_ptr<ssl::context> tls)
      : executor(ex), tlsContext(std::move(tls)), resolver(ex), stream(ex, *tlsContext) {}
  std::mutex mu;
  asio::any_io_executor executor;  // of the coroutine using the connection; guarded by mu
  std::shared_ptr<ssl::context> tlsContext;
  tcp::resolver resolver;
  ssl::stream<tcp::socket> stream;

  // Closes the socket without a TLS goodbye. Pending operations then complete with an error, and
  // errors here are ignored because the socket may never have been connected.
  void shut() {
    boost::system::error_code ec;
    resolver.cancel();
    stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ec);
    stream.lowest_layer().close(ec);
  }

  // Asio sockets can't be used from two threads at once, so the close is posted rather than done
  // here. The posted handler holds a weak pointer, so a queued close doesn't keep the connection
  // alive.
  static void closeLater(const std::weak_ptr<Connection>& weak) {
    auto c = weak.lock();
    if (!c) return;
    asio::any_io_executor ex;
    {
      std::lock_guard lock(c->mu);
      ex = c->executor;
    }
    asio::post(ex, [weak] {
      if (auto live = weak.lock()) live->shut();
    });
  }
};

class OpenSslStream final : public TlsStream {
 public:
  explicit OpenSslStream(std::shared_ptr<Connection> c) : c_(std::move(c)) {}
  ~OpenSslStream() override { c_->shut(); }

  asio::awaitable<korvel::Result<std::size_t>> readSome(char* data, std::size_t size) override {
    auto [ec, n] = co_await c_->stream.async_read_some(asio::buffer(data, size), noThrow);
    if (ec) co_return korvel::fail(fromCode(ec, "read"));
    co_return n;
  }

  asio::awaitable<korvel::Result<void>> writeAll(std::string_view bytes) override {
    // async_write repeats partial writes until all bytes are sent; the memory behind bytes has to
    // stay valid until then.
    auto [ec, n] = co_await asio::async_write(c_->stream, asio::buffer(bytes.data(), bytes.size()), noThrow);
    if (ec) co_return korvel::fail(fromCode(ec, "write"));
    co_return korvel::Result<void>{};
  }

  void close() override { Connection::closeLater(c_); }

  void bind(asio::any_io_executor executor) override {
    std::lock_guard lock(c_->mu);
    c_->executor = std::move(executor);
  }

  bool reusable() override {
    auto& socket = c_->stream.lowest_layer();
    // Decrypted bytes left inside OpenSSL wouldn't show up in the poll below.
    if (!socket.is_open() || SSL_pending(c_->stream.native_handle()) > 0) return false;
    pollfd p{socket.native_handle(), POLLIN, 0};
    // With a zero timeout, poll returns 0 when nothing is waiting. Data, an end of stream or a
    // socket error gives 1 and a failed poll gives -1, and all of these rule out reuse.
    return ::poll(&p, 1, 0) == 0;
  }

 private:
  std::shared_ptr<Connection> c_;
};

class OpenSslConnector final : public TlsConnector {
 public:
  explicit OpenSslConnector(std::shared_ptr<ssl::context> tls) : tls_(std::move(tls)) {}

  asio::awaitable<korvel::Result<std::shared_ptr<TlsStream>>> connect(std::string host, std::uint16_t port,
                                                                      net::ContextPtr ctx) override {
    auto ex = co_await asio::this_coro::executor;
    auto c = std::make_shared<Connection>(ex, tls_);
    std::weak_ptr<Connection> weak = c;
    // Registered before the first check of the context, so a cancellation arriving after that
    // check still finds a hook to run.
    auto hook = ctx->onCancel([weak] { Connection::closeLater(weak); });
    auto ended = [&]() -> std::optional<korvel::Error> {
      if (ctx->cancelled()) return contextError(*ctx);
      return std::nullopt;
    };

    if (auto e = ended()) co_return korvel::fail(*e);
    auto [rec, endpoints] = co_await c->resolver.async_resolve(host, std::to_string(port), noThrow);
    // The context is checked before the operation's own error. A cancelled step would otherwise be
    // reported as an aborted operation, and one that succeeded just as the context ended would
    // carry on.
    if (auto e = ended()) co_return korvel::fail(*e);
    if (rec) co_return korvel::fail(fromCode(rec, "resolve " + host));

    // Tries the resolved endpoints in turn until one accepts.
    auto [cec, endpoint] = co_await asio::async_connect(c->stream.lowest_layer(), endpoints, noThrow);
    if (auto e = ended()) co_return korvel::fail(*e);
    if (cec) co_return korvel::fail(fromCode(cec, "connect " + host));
    boost::system::error_code ignored;
    c->stream.lowest_layer().set_option(tcp::no_delay(true), ignored);

    // Server name indication carries names only, never an address literal.
    boost::system::error_code notAddress;
    asio::ip::make_address(host, notAddress);
    if (notAddress && !SSL_set_tlsext_host_name(c->stream.native_handle(), host.c_str()))
      co_return korvel::fail("TLS: cannot set the server name");
    c->stream.set_verify_mode(ssl::verify_peer);
    // Chain verification alone would accept a valid certificate issued for another host; this also
    // matches the certificate against host. Both settings have to be in place before the
    // handshake.
    c->stream.set_verify_callback(ssl::host_name_verification(host));

    auto [hec] = co_await c->stream.async_handshake(ssl::stream_base::client, noThrow);
    if (auto e = ended()) co_return korvel::fail(*e);
    if (hec) co_return korvel::fail(fromCode(hec, "TLS handshake with " + host));
    co_return std::shared_ptr<TlsStream>(std::make_shared<OpenSslStream>(std::move(c)));
  }

 private:
  std::shared_ptr<ssl::context> tls_;
};

}  // namespace

korvel::Error contextError(const net::Context& ctx) {
  return korvel::Error::make(ctx.timedOut() ? "context deadline exceeded" : "context canceled");
}

korvel::Result<std::shared_ptr<TlsConnector>> systemTlsConnector() {
  try {
    auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
    tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    // SSL_CERT_FILE is read during this call, so it has to be set before the connector is made.
    // Connections from this connector share the resulting context.
    tls->set_default_verify_paths();
    tls->set_verify_mode(ssl::verify_peer);
    return std::shared_ptr<TlsConnector>(std::make_shared<OpenSslConnector>(std::move(tls)));
  } catch (const std::exception& e) {
    return korvel::fail(std::string("TLS setup: ") + e.what());
  }
}

}  // namespace tandem
