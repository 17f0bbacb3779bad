/*
 * Plays the core for tests as an in-process HTTP server, and gives them a blocking client. A
 * TestCore listens on a loopback port and answers from a fixed table of paths or through a script;
 * a ScriptedCore puts an event loop and thread of its own around the scripted kind. Handlers are
 * coroutines on the loop, while the test thread steers and observes them through CoreState or the
 * mutex-guarded recorder. Stopping blocks until the server has shut down, so the loop must still
 * be running on another thread.
 */
#include "server/test_core.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "base/version.h"
#include "net/json.h"

namespace server::testing {
namespace {

using net::http::Exchange;
using net::http::Response;
namespace beast = net::http::beast;
constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

// Polls a condition on a short timer: the stand-in's streams wait on the test thread's say-so.
asio::awaitable<bool> waitUntil(Exchange& ex, const std::function<bool()>& ready) {
  asio::steady_timer tick(ex.stream.get_executor());
  while (!ready()) {
    // is_open() turns false only when this process closes the socket; a peer that leaves goes
    // unnoticed here, since nothing is read or written during the wait.
    if (!ex.stream.socket().is_open()) co_return false;
    tick.expires_after(std::chrono::milliseconds(1));
    co_await tick.async_wait(noThrow);
  }
  co_return true;
}

asio::awaitable<bool> writeRaw(Exchange& ex, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(ex.stream, asio::buffer(bytes), noThrow);
  co_return !ec;
}

std::string event(int i) { return "data: " + std::to_string(i) + "\n\n"; }

// Event i is held back until eventsReleased reaches i, so a test can tell whether one piece is
// passed on before the next exists. The framing decides how the reader finds the end: a last
// chunk, the close of the connection, or a byte count.
asio::awaitable<void> events(Exchange& ex, CoreState& st, std::string_view framing) {
  std::string header = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
  if (framing == "chunked") header += "Transfer-Encoding: chunked\r\n";
  if (framing == "close") header += "Connection: close\r\n";
  // event(1) is "data: 1" and two newlines, 9 bytes, and the numbers 1 to 3 have one digit each,
  // so the length is 27.
  if (framing == "length") header += "Content-Length: " + std::to_string(3 * event(1).size()) + "\r\n";
  header += "\r\n";
  if (!co_await writeRaw(ex, header)) co_return;
  for (int i = 1; i <= 3; ++i) {
    if (!co_await waitUntil(ex, [&st, i] { return st.eventsReleased.load() >= i; })) co_return;
    auto text = event(i);
    if (framing == "chunked") {
      auto [ec, n] = co_await asio::async_write(ex.stream, bhttp::make_chunk(asio::buffer(text)), noThrow);
      if (ec) co_return;
    } else if (!co_await writeRaw(ex, text)) {
      co_return;
    }
  }
  if (framing == "chunked") co_await writeRaw(ex, "0\r\n\r\n");
  if (framing == "close") ex.keepAlive = false;
}

// Holds a stream open until the other side goes away, which the pending read notices by failing.
// The first chunk carries 8 bytes; the chunk that would end the body is never sent, so the
// connection cannot serve another request.
asio::awaitable<void> window(Exchange& ex, CoreState& st) {
  if (!co_await writeRaw(ex, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "8\r\n: open\n\n\r\n"))
    co_return;
  st.windowsOpened++;
  char byte[64];
  for (;;) {
    auto [ec, n] = co_await ex.stream.async_read_some(asio::buffer(byte), noThrow);
    if (ec) break;
  }
  st.windowsClosed++;
  ex.keepAlive = false;
}

// Streams the body through a small buffer, optionally into a file that is fsynced at the end.
asio::awaitable<void> upload(Exchange& ex, CoreState& st, std::filesystem::path file) {
  const unsigned version = ex.header().version();
  auto in = ex.takeParser<bhttp::buffer_body>();
  in.body_limit(boost::none);
  int fd = -1;
  if (!file.empty()) fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::uint64_t bytes = 0;
  std::uint64_t hash = fnv1a({});
  std::vector<char> buf(64 * 1024);
  // Beast sizes its reads by the buffer's spare capacity, so reserving 64 KiB here avoids many
  // small reads.
  ex.buffer.reserve(buf.size());
  bool failed = false;
  while (!in.is_done()) {
    // The parser moves these on as it fills buf, so both are set again for each pass; afterwards
    // size is the space left. With 65536 offered and 61440 left, got is 4096.
    in.get().body().data = buf.data();
    in.get().body().size = buf.size();
    auto [ec, n] = co_await bhttp::async_read_some(ex.stream, ex.buffer, in, noThrow);
    // need_buffer only says that buf is full, which the next pass cures.
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) {
      failed = true;
      break;
    }
    std::size_t got = buf.size() - in.get().body().size;
    hash = fnv1a({buf.data(), got}, hash);
    bytes += got;
    st.uploadBytes += got;
    if (fd >= 0 && got && ::write(fd, buf.data(), got) != static_cast<ssize_t>(got)) failed = true;
  }
  if (fd >= 0) {
    if (::fsync(fd) != 0) failed = true;
    ::close(fd);
  }
  if (failed) {
    ex.keepAlive = false;
    co_return;
  }
  ex.bodyDone = true;
  Response res{file.empty() ? bhttp::status::ok : bhttp::status::no_content, version};
  if (file.empty()) {
    res.set(bhttp::field::content_type, "application/json");
    res.body() = net::dumpJson(nlohmann::json{{"bytes", bytes}, {"hash", std::to_string(hash)}});
  }
  co_await net::http::writeResponse(ex, std::move(res));
}

asio::awaitable<void> echo(Exchange& ex) {
  const auto& h = ex.header();
  nlohmann::json headers = nlohmann::json::array();
  // An array of name and value pairs keeps the order of the fields and any repeated names, which
  // an object would lose.
  for (const auto& f : h) headers.push_back({std::string(f.name_string()), std::string(f.value())});
  nlohmann::json out = {{"method", std::string(h.method_string())},
                        {"target", std::string(h.target())},
                        {"version", h.version()},
                        {"headers", headers}};
  const unsigned version = h.version();
  auto body = co_await net::http::readBody(ex, 1 << 20);
  out["body"] = body ? *body : std::string("<unreadable>");
  Response res{bhttp::status::ok, version};
  res.set(bhttp::field::content_type, "application/json");
  res.body() = net::dumpJson(out);
  co_await net::http::writeResponse(ex, std::move(res));
}

asio::awaitable<void> serve(std::shared_ptr<CoreState> st, std::string origin, std::filesystem::path data,
                            Exchange& ex) {
  st->requests++;
  const auto method = ex.header().method();
  const std::string target(ex.header().target());
  const std::string path = target.substr(0, target.find('?'));
  auto redirect = [&](std::string location) {
    Response res{bhttp::status::found, ex.header().version()};
    res.set(bhttp::field::location, location);
    return net::http::writeResponse(ex, std::move(res));
  };

  if (path == "/api/health")
    co_await net::http::writeResponse(ex, net::http::textResponse(ex, bhttp::status::ok, korvel::coreVersionText));
  else if (path.starts_with("/echo"))
    co_await echo(ex);
  else if (path == "/redirect/home")
    co_await redirect(origin + "/x");
  else if (path == "/redirect/away")
    co_await redirect("http://127.0.0.2:9/x");
  else if (path == "/events")
    co_await events(ex, *st, "chunked");
  else if (path == "/events-close")
    co_await events(ex, *st, "close");
  else if (path == "/events-length")
    co_await events(ex, *st, "length");
  else if (path == "/api/window")
    co_await window(ex, *st);
  else if (path == "/upload" && method == bhttp::verb::put)
    co_await upload(ex, *st, std::filesystem::path());
  else if (path == "/api/data" && method == bhttp::verb::put) {
    std::filesystem::path file;  // g++ 12 destroys a conditional's temporary twice inside co_await
    if (!data.empty()) file = data / "data.json";
    co_await upload(ex, *st, std::move(file));
  }
  else
    co_await net::http::writeResponse(ex, net::http::textResponse(ex, bhttp::status::not_found, "404 page not found"));
}

}  // namespace

struct ScriptRecorder {
  Script script;
  mutable std::mutex mu;
  std::vector<ScriptedRequest> requests;
};

namespace {

asio::awaitable<void> scripted(ScriptRecorder& recorder, Exchange& ex) {
  ScriptedRequest req;
  req.method = std::string(ex.header().method_string());
  req.target = std::string(ex.header().target());
  for (const auto& field : ex.header()) {
    std::string name(field.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // When a name is repeated, in whatever case, only its last value is kept.
    req.headers[name] = std::string(field.value());
  }
  boost::system::error_code ec;
  req.clientPort = ex.stream.socket().remote_endpoint(ec).port();
  {
    // The lock ends before the script runs, so a script may call requests() without deadlock and
    // finds its own request already listed.
    std::lock_guard lock(recorder.mu);
    recorder.requests.push_back(req);
  }
  auto a = recorder.script(req);
  if (a.hang) {
    co_await waitUntil(ex, [] { return false; });  // until the stand-in closes the connection
    ex.keepAlive = false;
    co_return;
  }
  co_await net::http::readBody(ex, 1 << 20);
  Response res{static_cast<bhttp::status>(a.status), 11};
  for (auto& [k, v] : a.headers) res.set(k, v);
  res.body() = a.body;
  co_await net::http::writeResponse(ex, std::move(res));
  if (a.closeAfter) {
    ex.stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    ex.stream.socket().close(ec);
    ex.keepAlive = false;
  }
}

}  // namespace

// Passing an earlier result as hash continues it: hashing "a" and then "b" equals hashing "ab", so
// upload can work piece by piece. The loop variable is unsigned because a negative char would be
// sign-extended and flip the upper bits too.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

TestCore::TestCore(asio::io_context& io, std::filesystem::path dataFolder)
    : io_(io), state_(std::make_shared<CoreState>()) {
  // Port 0 lets the system choose a free port, which must be read before the acceptor is moved
  // away. The socket is listening from here on, so a client can connect even before the loop runs.
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  port_ = acceptor.local_endpoint().port();
  auto st = state_;
  auto origin = this->origin();
  server_ = std::make_unique<net::http::Server>(
      io.get_executor(), std::move(acceptor),
      [st, origin, dataFolder](Exchange& ex) { return serve(st, origin, dataFolder, ex); });
  asio::co_spawn(io, server_->serve(), asio::detached);
}

TestCore::TestCore(asio::io_context& io, Script script)
    : io_(io), state_(std::make_shared<CoreState>()), recorder_(std::make_shared<ScriptRecorder>()) {
  recorder_->script = std::move(script);
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  port_ = acceptor.local_endpoint().port();
  // scripted takes the recorder by reference, so the shared_ptr captured in the handler is what
  // keeps it alive for the server.
  auto recorder = recorder_;
  server_ = std::make_unique<net::http::Server>(io.get_executor(), std::move(acceptor),
                                                [recorder](Exchange& ex) { return scripted(*recorder, ex); });
  asio::co_spawn(io, server_->serve(), asio::detached);
}

TestCore::~TestCore() { stop(); }

std::vector<ScriptedRequest> TestCore::requests() const {
  if (!recorder_) return {};
  std::lock_guard lock(recorder_->mu);
  return recorder_->requests;
}

struct ScriptedCore::Impl {
  asio::io_context io;
  std::unique_ptr<TestCore> core;
  std::thread thread;
};

ScriptedCore::ScriptedCore(Script script) : impl_(std::make_unique<Impl>()) {
  impl_->core = std::make_unique<TestCore>(impl_->io, std::move(script));
  // Started after the TestCore has spawned its accept loop, because run() returns at once when
  // there is no work.
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

ScriptedCore::~ScriptedCore() {
  impl_->core->stop();  // while the thread still runs the server's shutdown
  // Stopping the loop any earlier would leave the shutdown coroutine unfinished and stop() waiting
  // forever; without this call, join could wait on a run() that still has work.
  impl_->io.stop();
  impl_->thread.join();
}

std::string ScriptedCore::origin() const { return impl_->core->origin(); }

std::vector<ScriptedRequest> ScriptedCore::requests() const { return impl_->core->requests(); }

// Runs the shutdown on the event loop and blocks the caller until it ends, so calling it from the
// loop's own thread would deadlock. Later calls return at once, which lets the destructor follow
// an explicit stop. An exception from the shutdown is ignored.
void TestCore::stop() {
  if (stopped_) return;
  stopped_ = true;
  std::promise<void> done;
  asio::co_spawn(io_, server_->shutdown(std::chrono::milliseconds(0)), [&](std::exception_ptr) { done.set_value(); });
  done.get_future().wait();
}

Client::Client(unsigned short port) { socket_.connect({asio::ip::make_address("127.0.0.1"), port}); }

void Client::send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

void Client::send(bhttp::request<bhttp::string_body> req) {
  // A length or chunked framing set by the test is left as it is, even if it does not match the
  // body.
  if (!req.has_content_length() && !req.chunked() && !req.body().empty()) req.prepare_payload();
  bhttp::write(socket_, req);
}

bhttp::response<bhttp::string_body> Client::read(bool head) {
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(boost::none);
  // An answer to HEAD may state a Content-Length but has no body; without skip the read would wait
  // for bytes that never come.
  parser.skip(head);
  bhttp::read(socket_, buffer_, parser);
  return parser.release();
}

bhttp::response<bhttp::string_body> Client::roundTrip(bhttp::request<bhttp::string_body> req) {
  bool head = req.method() == bhttp::verb::head;
  send(std::move(req));
  return read(head);
}

std::string Client::readSome() {
  // read() may have taken in bytes beyond its message; they come first, or the stream would lose
  // them or change order.
  if (buffer_.size()) {
    std::string out(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    buffer_.consume(buffer_.size());
    return out;
  }
  // A front door that holds back what it should pass on fails the test instead of hanging it.
  pollfd ready{socket_.native_handle(), POLLIN, 0};
  if (::poll(&ready, 1, 30000) == 0) throw std::runtime_error("nothing arrived within 30 s");
  char buf[4096];
  boost::system::error_code ec;
  auto n = socket_.read_some(asio::buffer(buf), ec);
  // At the end of the stream or on an error n is 0, and the empty string is what tells drain to
  // stop.
  return std::string(buf, n);
}

std::string Client::drain() {
  std::string out;
  for (;;) {
    auto piece = readSome();
    if (piece.empty()) return out;
    out += piece;
  }
}

void Client::close() {
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

bhttp::request<bhttp::string_body> previewRequest(bhttp::verb method, std::string target) {
  bhttp::request<bhttp::string_body> req{method, target, 11};
  req.set(bhttp::field::host, "127.0.0.1:38653");
  return req;
}

}  // namespace server::testing
