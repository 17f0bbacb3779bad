#include "tandem/relay_double.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdlib.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "tandem/test_pki.h"

namespace relaytest {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

namespace {

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string acceptFor(std::string key) {
  // RFC 6455 fixes this text and the recipe: SHA-1 of key and text, then base64. The 20-byte
  // digest gives 28 characters, and EVP_EncodeBlock adds a terminating zero, so 32 bytes are
  // enough before the trim.
  key += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  std::string out(32, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, SHA_DIGEST_LENGTH);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

// OpenSSL looks at SSL_CERT_FILE when a context loads its default trust store, so this must run
// before the client under test builds its context.
std::string trustTestAuthority() {
  const auto& file = testPki().authorityFile;
  ::setenv("SSL_CERT_FILE", file.c_str(), 1);
  return file;
}

std::optional<std::string> Received::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (sameName(n, name)) return v;
  return std::nullopt;
}

struct Gate::State {
  mutable std::mutex mu;
  std::condition_variable cv;
  bool open = false;
};

Gate::Gate() : state_(std::make_shared<State>()) {}

void Gate::open() {
  std::lock_guard lock(state_->mu);
  state_->open = true;
  state_->cv.notify_all();
}

void Gate::wait() {
  std::unique_lock lock(state_->mu);
  // The condition is tested before sleeping too, so a gate opened earlier lets callers straight
  // through. Nothing closes a gate again.
  state_->cv.wait(lock, [&] { return state_->open; });
}

bool Gate::isOpen() const {
  std::lock_guard lock(state_->mu);
  return state_->open;
}

std::string frame(std::uint8_t first, std::string_view payload, bool masked, int lengthBits) {
  std::string out(1, static_cast<char>(first));
  std::uint8_t mask = masked ? 0x80 : 0;
  // With 0 the shorter of the 7-bit and 16-bit forms is picked; a payload over 65535 bytes needs
  // the 64-bit form asked for. Asking for 16 bits with an unmasked text "hi" gives the overlong 81
  // 7E 00 02 68 69.
  if (lengthBits == 0) lengthBits = payload.size() < 126 ? 7 : 16;
  if (lengthBits == 7) {
    out += static_cast<char>(mask | payload.size());
  } else if (lengthBits == 16) {
    out += static_cast<char>(mask | 126);
    out += static_cast<char>((payload.size() >> 8) & 0xFF);
    out += static_cast<char>(payload.size() & 0xFF);
  } else {
    out += static_cast<char>(mask | 127);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> (8 * i)) & 0xFF);
  }
  std::string body(payload);
  if (masked) {
    const char key[4] = {0x0F, 0x1E, 0x2D, 0x3C};
    out.append(key, 4);
    // Masking XORs byte i with key byte i % 4: "hi" (68 69) becomes 67 77. The key is fixed, so
    // expected frames can be written out in a test.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ key[i % 4]);
  }
  return out + body;
}

std::string textFrame(std::string_view payload) { return frame(0x81, payload); }
std::string versionFrame(std::int64_t version) { return textFrame("{\"version\":" + std::to_string(version) + "}"); }

struct RelayDouble::Impl {
  ssl::context tls{ssl::context::tls_server};
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;

  // Guards every field below it. No code holds it across a co_await, or while it runs a handler or
  // script.
  mutable std::mutex mu;
  std::map<std::string, Handler> handlers;
  std::function<SocketScript(const Received&)> socketScript;
  std::vector<Received> received;
  std::vector<std::string> clientFrames;
  int socketsClosedByClient = 0;
  int connectionsClosedByClient = 0;
  int connectionsAccepted = 0;
  // Counted for a session that got past its handshake; a failed handshake leaves a connection
  // accepted but never ended here.
  int connectionsEnded = 0;
  std::vector<std::shared_ptr<Gate>> gates;

  using Stream = beast::ssl_stream<beast::tcp_stream>;

  asio::awaitable<void> accept() {
    for (;;) {
      // Each connection gets its own strand, so its steps never run at the same time although 16
      // threads serve io.
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), noThrow);
      if (ec) co_return;
      {
        std::lock_guard lock(mu);
        ++connectionsAccepted;
      }
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);  // a frame after the 101 goes out at once
      auto ex = socket.get_executor();
      asio::co_spawn(ex, session(std::move(socket)), asio::detached);
    }
  }

  Reply reply(const Received& r) {
    // The handler is copied and called after the lock is released, so it may block or call back
    // into the double without a deadlock.
    Handler handler;
    {
      std::lock_guard lock(mu);
      if (auto it = handlers.find(r.path); it != handlers.end()) handler = it->second;
    }
    if (!handler) return Reply{404, R"({"error":"not scripted"})"};
    return handler(r);
  }

  asio::awaitable<void> session(tcp::socket socket) {
    Stream stream(std::move(socket), tls);
    auto [hec] = co_await stream.async_handshake(ssl::stream_base::server, noThrow);
    if (hec) co_return;
    // Lives across requests, since a read may take in bytes of the next one; notificationSocket()
    // gets it for the same reason.
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      auto [rec, n] = co_await bhttp::async_read(stream, buffer, parser, noThrow);
      if (rec) {
        std::lock_guard lock(mu);
        ++connectionsClosedByClient;
        break;
      }
      auto& req = parser.get();
      Received r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      // Drops the query: "/api/wait?since=7" is looked up as "/api/wait". Without a "?" find()
      // gives npos and the whole target stays.
      r.path = r.target.substr(0, r.target.find('?'));
      for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      r.body = req.body();
      {
        std::lock_guard lock(mu);
        // Recorded before the answer, so a test can see a request whose reply is still held.
        received.push_back(r);
      }
      if (r.path == "/api/events") {
        co_await notificationSocket(stream, buffer, r);
        break;
      }
      Reply answer = reply(r);
      if (answer.hold) answer.hold->wait();
      if (answer.dropConnection) break;
      if (answer.raw) {
        co_await asio::async_write(stream, asio::buffer(*answer.raw), noThrow);
        break;
      }
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(answer.status), 11};
      bool typed = false;
      for (const auto& [name, value] : answer.headers) {
        res.set(name, value);
        typed = typed || sameName(name, "Content-Type");
      }
      if (!typed) res.set(bhttp::field::content_type, "application/json");
      res.body() = answer.body;
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      auto [wec, wn] = co_await bhttp::async_write(stream, res, noThrow);
      if (wec || !req.keep_alive() || answer.closeAfter) break;
    }
    boost::system::error_code ignored;
    // Goes to the TCP socket directly, so the client gets no TLS close_notify. The count below
    // rises only after the close.
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream).socket().close(ignored);
    std::lock_guard lock(mu);
    ++connectionsEnded;
  }

  // Reads exactly n bytes, taking what the HTTP read left in the buffer first.
  static asio::awaitable<bool> readExactly(Stream& stream, beast::flat_buffer& buffer, std::size_t n, std::string& out) {
    while (buffer.size() < n) {
      auto [ec, got] = co_await stream.async_read_some(buffer.prepare(4096), noThrow);
      if (ec) co_return false;
      buffer.commit(got);
    }
    auto data = buffer.data();
    out.append(static_cast<const char*>(data.data()), n);
    buffer.consume(n);
    co_return true;
  }

  asio::awaitable<void> notificationSocket(Stream& stream, beast::flat_buffer& buffer, const Received& r) {
    std::function<SocketScript(const Received&)> make;
    {
      std::lock_guard lock(mu);
      make = socketScript;
    }
    SocketScript script = make ? make(r) : SocketScript{}.hold();

    std::string head = "HTTP/1.1 " + std::to_string(script.status) + " " +
                       std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(script.status))) + "\r\n";
    if (script.upgrade) head += "Upgrade: " + *script.upgrade + "\r\n";
    head += "Connection: Upgrade\r\n";
    auto key = r.header("Sec-WebSocket-Key").value_or("");
    if (script.accept == SocketScript::Accept::correct) head += "Sec-WebSocket-Accept: " + acceptFor(key) + "\r\n";
    // Still 28 base64 characters, but computed from another key, so only a real comparison can
    // reject it.
    if (script.accept == SocketScript::Accept::wrong) head += "Sec-WebSocket-Accept: " + acceptFor(key + "x") + "\r\n";
    if (script.protocol) head += "Sec-WebSocket-Protocol: " + *script.protocol + "\r\n";
    if (script.status != 101) head += "Content-Length: 0\r\n";
    head += "\r\n";
    std::size_t first = 0;
    // The first frame then shares one write with the head, so the client may receive it as bytes
    // left over from reading the response; the loop starts at step 1.
    if (script.sendWithHeader && !script.steps.empty() && script.steps[0].kind == SocketScript::Step::send) {
      head += script.steps[0].bytes;
      first = 1;
    }
    auto [hec, hn] = co_await asio::async_write(stream, asio::buffer(head), noThrow);
    if (hec) co_return;

    for (std::size_t i = first; i < script.steps.size(); ++i) {
      const auto& step = script.steps[i];
      switch (step.kind) {
        case SocketScript::Step::send: {
          auto [ec, n] = co_await asio::async_write(stream, asio::buffer(step.bytes), noThrow);
          if (ec) co_return;
          break;
        }
        case SocketScript::Step::readFrame: {
          std::string raw;
          bool ok = co_await readExactly(stream, buffer, 2, raw);
          std::size_t length = ok ? static_cast<std::uint8_t>(raw[1]) & 0x7F : 0;
          if (ok && length == 126) {
            ok = co_await readExactly(stream, buffer, 2, raw);
            length = (static_cast<std::size_t>(static_cast<std::uint8_t>(raw[2])) << 8) | static_cast<std::uint8_t>(raw[3]);
          }
          // The low seven bits are the length and the top bit says that a 4-byte mask follows. For
          // 8A 82 that makes 4 + 2 = 6 more bytes; raw keeps the frame as sent, still masked.
          std::size_t maskBytes = ok && (static_cast<std::uint8_t>(raw[1]) & 0x80) ? 4 : 0;
          ok = ok && co_await readExactly(stream, buffer, maskBytes + length, raw);
          std::lock_guard lock(mu);
          if (!ok) {
            ++socketsClosedByClient;
            co_return;
          }
          clientFrames.push_back(raw);
          break;
        }
        case SocketScript::Step::close:
          co_return;
        // The loop ends only when the read fails, so later steps are never reached.
        case SocketScript::Step::hold:
          for (;;) {
            auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), noThrow);
            if (ec) {
              std::lock_guard lock(mu);
              ++socketsClosedByClient;
              co_return;
            }
            buffer.commit(n);
          }
        case SocketScript::Step::waitGate:
          step.gate->wait();
          break;
        // Polls every 5 ms and gives up after a minute by ending the connection. The timer
        // suspends the coroutine, so unlike waitGate it leaves the thread free.
        case SocketScript::Step::sendWhen: {
          asio::steady_timer timer(stream.get_executor());
          auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
          std::optional<std::string> bytes;
          while (!(bytes = step.ready())) {
            if (std::chrono::steady_clock::now() > end) co_return;
            timer.expires_after(std::chrono::milliseconds(5));
            co_await timer.async_wait(noThrow);
          }
          auto [ec, n] = co_await asio::async_write(stream, asio::buffer(*bytes), noThrow);
          if (ec) co_return;
          break;
        }
      }
    }
  }
};

RelayDouble::RelayDouble(Certificate certificate) : impl_(std::make_shared<Impl>()) {
  const auto& pki = testPki();
  const KeyPair& pair = certificate == Certificate::trusted     ? pki.server
                        : certificate == Certificate::otherName ? pki.otherName
                                                                : pki.untrusted;
  impl_->tls.use_certificate_chain(asio::buffer(pair.certificate));
  impl_->tls.use_private_key(asio::buffer(pair.privateKey), ssl::context::pem);
  // Port 0 lets the system choose a free port, which port() reads back, so several doubles can run
  // side by side.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Spawned before the threads start: run() returns at once when io has no work, and the pending
  // accept keeps it going.
  asio::co_spawn(impl_->acceptor.get_executor(), impl_->accept(), asio::detached);
  // Scripts may block a thread on a gate, so there are plenty of them.
  for (int i = 0; i < 16; ++i) impl_->threads.emplace_back([io = &impl_->io] { io->run(); });
}

RelayDouble::~RelayDouble() {
  std::vector<std::shared_ptr<Gate>> gates;
  {
    std::lock_guard lock(impl_->mu);
    gates = impl_->gates;
  }
  // Must come before the joins: stop() does not wake a thread blocked in Gate::wait(), and its
  // join would hang.
  for (auto& g : gates) g->open();
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
}

std::uint16_t RelayDouble::port() const { return impl_->acceptor.local_endpoint().port(); }
std::string RelayDouble::origin() const { return "https://127.0.0.1:" + std::to_string(port()); }
std::string RelayDouble::hostPattern() const { return "127\\.0\\.0\\.1:" + std::to_string(port()); }

// A later call for the same path replaces the handler. The path carries no query, and
// "/api/events" never gets here, as session() hands it to the socket script.
void RelayDouble::on(std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handlers[std::move(path)] = std::move(handler);
}

void RelayDouble::on(std::string path, Reply reply) {
  on(std::move(path), [reply](const Received&) { return reply; });
}

void RelayDouble::onSocket(std::function<SocketScript(const Received&)> script) {
  std::lock_guard lock(impl_->mu);
  impl_->socketScript = std::move(script);
}

void RelayDouble::onSocket(SocketScript script) {
  onSocket([script](const Received&) { return script; });
}

std::vector<Received> RelayDouble::received() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

std::vector<Received> RelayDouble::received(std::string_view path) const {
  std::vector<Received> out;
  for (auto& r : received())
    if (r.path == path) out.push_back(r);
  return out;
}

std::vector<std::string> RelayDouble::clientFrames() const {
  std::lock_guard lock(impl_->mu);
  return impl_->clientFrames;
}

int RelayDouble::socketsClosedByClient() const {
  std::lock_guard lock(impl_->mu);
  return impl_->socketsClosedByClient;
}

int RelayDouble::connectionsAccepted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connectionsAccepted;
}

int RelayDouble::connectionsEnded() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connectionsEnded;
}

int RelayDouble::connectionsClosedByClient() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connectionsClosedByClient;
}

std::shared_ptr<Gate> RelayDouble::gate() {
  auto g = std::make_shared<Gate>();
  std::lock_guard lock(impl_->mu);
  // Registered so that the destructor can open it; a gate a test makes by itself is not known
  // there.
  impl_->gates.push_back(g);
  return g;
}

// Tests cond before the time, so it runs at least once even with a limit of 0. No lock is held, so
// cond may call the accessors.
bool RelayDouble::eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace relaytest
