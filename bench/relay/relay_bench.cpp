// build/bin/korvel-relay measured against itself on loopback (TLS included), as its own process so
// its memory is its own:
//  (a) 1,000 desktops waiting on notification sockets at once, with the relay's resident memory
//      before and after;
//  (b) a phone capture to the waiting desktop's notification: median and p99;
//  (c) publishes a second of a 500-task snapshot, one desktop after another on a kept connection.
// The clients bind source addresses across 127.0.0.0/8, as many people's devices would arrive
// from many addresses, so the relay's per-address limits hold as they would in use. Figures are
// printed; nothing here passes or fails.

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "net/json.h"
#include "platform/test_support.h"
#include "relay/test_client.h"

// Starts the relay as a child process with a temporary certificate, key and data folder, reads the
// port it chose out of its log, and then drives it from one coroutine on a single-threaded
// io_context. The coroutine takes the three measurements in order, and they build on each other:
// enrolment yields the tokens, the tokens open the sockets, the first socket hears the captures,
// and the second desktop's token does the publishing. Because requests are awaited one at a time,
// the shared vectors need no locking. When the coroutine ends, io.run() returns and main stops the
// relay and reaps it.
extern char** environ;

namespace {

using namespace relaytest;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using platform::testing::readFile;
using platform::testing::TempDir;
using platform::testing::writeFile;
// Makes an awaited operation return its error code in a tuple instead of throwing, which is why
// callers unpack it as auto [ec] or auto [ec, n].
constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

constexpr int kDesktops = 1000;
// Split evenly over four phone connections, 50 captures each, so keep it a multiple of 4 or the
// printed count will be wrong.
constexpr int kCaptures = 200;
constexpr auto kPublishFor = std::chrono::seconds(3);

// The n-th source address: 127.0.1.1, 127.0.1.2, ... (20 desktops enrol from each).
asio::ip::address source(int n) {
  // The host part is 1 + n in the last octet, so n = 49 gives 127.0.1.50. Keep n below 255: at 255
  // the sum is 256, a bit already set by 1 << 8, and the result would be 127.0.1.0.
  return asio::ip::make_address_v4(asio::ip::address_v4::uint_type((127u << 24) | (1u << 8) | (1u + n)));
}

// Reads the VmRSS line of /proc, where substr(6) drops the label and stol skips the padding and
// stops before the unit. Gives -1 when there is no such line, as for a process that has gone.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

using Stream = beast::ssl_stream<beast::tcp_stream>;

// A kept-alive HTTPS connection from a given source address.
class Connection {
 public:
  Connection(asio::io_context& io, ssl::context& tls, std::uint16_t port, asio::ip::address from)
      : io_(io), tls_(tls), port_(port), from_(from) {}

  // Builds a fresh stream each time, since a TLS stream cannot be reused for a second session.
  // False means that the bind, the connect or the handshake failed.
  asio::awaitable<bool> open() {
    stream_ = std::make_unique<Stream>(io_, tls_);
    auto& socket = beast::get_lowest_layer(*stream_).socket();
    boost::system::error_code ec;
    socket.open(tcp::v4(), ec);
    // Port 0 lets the kernel pick the local port while the address stays fixed. A failed open()
    // needs no check of its own, because binding an unopened socket fails too and leaves its error
    // in ec.
    socket.bind(tcp::endpoint(from_, 0), ec);
    if (ec) co_return false;
    auto [cec] = co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), noThrow);
    if (cec) co_return false;
    // Without this, Nagle's algorithm could hold back small writes and add delay to the measured
    // latencies.
    socket.set_option(tcp::no_delay(true));
    stream_->set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    auto [hec] = co_await stream_->async_handshake(ssl::stream_base::client, noThrow);
    co_return !hec;
  }

  // A transport error comes back as status 0 with the error text as the body, so a caller's single
  // check for 200 covers both a refused request and a broken connection.
  asio::awaitable<Http> send(const std::string& method, const std::string& target, const std::string& body,
                             const std::optional<std::string>& bearer) {
    bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port_));
    if (method == "POST") req.set(bhttp::field::content_type, "application/json");
    if (bearer) req.set(bhttp::field::authorization, "Bearer " + *bearer);
    req.body() = body;
    req.prepare_payload();
    auto [wec, wn] = co_await bhttp::async_write(*stream_, req, noThrow);
    if (wec) co_return Http{0, {}, wec.message()};
    bhttp::response<bhttp::string_body> res;
    // The buffer is a member because a read may take in bytes past the end of this response, and
    // the next read on the kept connection must start with them.
    auto [rec, rn] = co_await bhttp::async_read(*stream_, buffer_, res, noThrow);
    if (rec) co_return Http{0, {}, rec.message()};
    co_return Http{res.result_int(), {}, res.body()};
  }

  // Hands over the open stream and leaves this connection without one, so open() must run again
  // before another send().
  std::unique_ptr<Stream> release() { return std::move(stream_); }

 private:
  asio::io_context& io_;
  ssl::context& tls_;
  std::uint16_t port_;
  asio::ip::address from_;
  std::unique_ptr<Stream> stream_;
  beast::flat_buffer buffer_;
};

using WebSocket = websocket::stream<Stream>;

// Opens the connection, moves its TLS stream into a WebSocket and upgrades it. The Connection may
// be destroyed afterwards, since the socket now owns the stream. Null means that some step failed.
asio::awaitable<std::unique_ptr<WebSocket>> openSocket(Connection& c, const std::string& token, std::uint16_t port) {
  if (!co_await c.open()) co_return nullptr;
  auto ws = std::make_unique<WebSocket>(std::move(*c.release()));
  beast::get_lowest_layer(*ws).expires_never();
  // The token travels in the subprotocol header of the upgrade request. It is captured by value,
  // so the decorator does not depend on the caller's string.
  ws->set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
    req.set(bhttp::field::sec_websocket_protocol, "korvel-v1, auth." + token);
  }));
  auto [ec] = co_await ws->async_handshake("127.0.0.1:" + std::to_string(port), "/api/events", noThrow);
  if (ec) co_return nullptr;
  co_return ws;
}

asio::awaitable<std::optional<std::string>> nextMessage(WebSocket& ws) {
  beast::flat_buffer buffer;
  auto [ec, n] = co_await ws.async_read(buffer, noThrow);
  if (ec) co_return std::nullopt;
  co_return beast::buffers_to_string(buffer.data());
}

// A task is completed when (i + round) % 7 is 0: round 0 completes tasks 0, 7, 14 and round 1
// completes 6, 13, 20. Rounds 0 to 6 therefore all differ, and round 7 would repeat round 0.
json snapshotOf(int tasks, int round) {
  json list = json::array();
  for (int i = 0; i < tasks; ++i)
    list.push_back({{"id", "task-" + std::to_string(i)},
                    {"title", "A task of an ordinary length, number " + std::to_string(i)},
                    {"group", i % 3 == 0 ? "first30" : i % 3 == 1 ? "major" : "minor"},
                    {"date", "2026-12-19"},
                    {"completed", (i + round) % 7 == 0}});
  return {{"tasks", list}, {"waiting", json::array()}, {"inbox", json::array()}};
}

// Sorts its own copy and picks one sample without interpolating: with 200 values, 0.5 takes index
// 100 and 0.99 takes index 198, the second largest. The vector must not be empty, or size() - 1
// wraps around.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Named, because g++ 12 mishandles string literals and temporaries inside a co_await expression.
const std::string kPost = "POST", kEnrol = "/api/customer/enroll", kPair = "/api/desktop/pair",
                  kPhonePair = "/api/phone/pair", kOps = "/api/phone/ops", kPublish = "/api/desktop/publish",
                  kEmpty = "{}";
const std::optional<std::string> kNone;

asio::awaitable<void> run(asio::io_context& io, std::uint16_t port, pid_t relay) {
  auto tls = clientTls();

  // (a) Enrol the desktops, then open one socket each and wait until every one has its version.
  std::vector<std::string> tokens;
  for (int i = 0; i < kDesktops; ++i) {
    Connection c(io, tls, port, source(i / 20));
    if (!co_await c.open()) break;
    auto h = co_await c.send(kPost, kEnrol, kEmpty, kNone);
    if (h.status != 200) {
      std::printf("enrolment %d failed: %u %s\n", i, h.status, h.body.c_str());
      co_return;
    }
    tokens.push_back(net::parseJson(h.body)["token"]);
  }
  // Read after enrolment, so that whatever memory enrolling took is not charged to the sockets.
  long before = residentKiB(relay);
  std::vector<std::unique_ptr<WebSocket>> sockets;
  auto began = Clock::now();
  for (int i = 0; i < kDesktops; ++i) {
    Connection c(io, tls, port, source(i / 20));
    auto ws = co_await openSocket(c, tokens[i], port);
    // Waiting for the first message also consumes it, so it cannot be mistaken for a capture's
    // notification in part (b).
    if (!ws || !co_await nextMessage(*ws)) {
      std::printf("socket %d failed to open\n", i);
      co_return;
    }
    sockets.push_back(std::move(ws));
  }
  double openSeconds = std::chrono::duration<double>(Clock::now() - began).count();
  long after = residentKiB(relay);
  std::printf("(a) %d desktops waiting on sockets: relay resident memory %.1f MiB before, %.1f MiB after "
              "(%.1f KiB a socket); opened in %.2f s\n",
              kDesktops, before / 1024.0, after / 1024.0, double(after - before) / kDesktops, openSeconds);

  // (b) Phones of the first desktop capture, one after another; the desktop's socket hears each.
  Connection pair(io, tls, port, source(100));
  co_await pair.open();
  // Pairing uses the first desktop's token, which ties the phone credential to the desktop whose
  // socket is sockets[0].
  auto code = net::parseJson((co_await pair.send(kPost, kPair, kEmpty, tokens[0])).body)["code"];
  const std::string pairBody = json{{"code", code}}.dump();
  auto paired = co_await pair.send(kPost, kPhonePair, pairBody, kNone);
  std::string credential = net::parseJson(paired.body)["credential"];
  std::vector<double> latencies;
  for (int phoneIndex = 0; phoneIndex < 4; ++phoneIndex) {
    Connection phone(io, tls, port, source(101 + phoneIndex));  // 50 writes from each address
    co_await phone.open();
    for (int i = 0; i < kCaptures / 4; ++i) {
      // All four connections share one credential, so the phone index keeps the ids distinct, as
      // in op-0-7 and op-1-7.
      std::string opId = "op-" + std::to_string(phoneIndex) + "-" + std::to_string(i);
      json op{{"opId", opId}, {"type", "inbox.capture"}, {"itemId", "item-" + opId}, {"title", "Milk"},
              {"at", "2026-12-19T09:00:00Z"}};
      const std::string opBody = op.dump();
      // The clock runs until both the answer and the notification have been read, so a sample is
      // the later of the two. Building the body is left out.
      auto sent = Clock::now();
      auto h = co_await phone.send(kPost, kOps, opBody, credential);
      if (h.status != 200) {
        std::printf("capture failed: %u %s\n", h.status, h.body.c_str());
        co_return;
      }
      // One message is read for each capture, which keeps the socket in step with the loop.
      if (!co_await nextMessage(*sockets[0])) co_return;
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
  }
  std::printf("(b) phone capture to the desktop's notification: median %.2f ms, p99 %.2f ms (%d captures, "
              "each committed to disk before its answer)\n",
              percentile(latencies, 0.5), percentile(latencies, 0.99), kCaptures);

  // (c) One desktop publishes a changing 500-task snapshot as fast as the relay takes it.
  Connection desktop(io, tls, port, source(120));
  co_await desktop.open();
  // Serialized before the clock starts, so the rate does not include building JSON. Cycling
  // through the seven bodies means that each publish differs from the one before it, also when it
  // wraps from the last to the first.
  std::vector<std::string> bodies;
  for (int round = 0; round < 7; ++round)
    bodies.push_back(json{{"baseRevision", 0}, {"snapshot", snapshotOf(500, round)}, {"acknowledgedOpIds", json::array()}}.dump());
  int published = 0;
  began = Clock::now();
  while (Clock::now() - began < kPublishFor) {
    auto h = co_await desktop.send(kPost, kPublish, bodies[published % bodies.size()], tokens[1]);
    if (h.status != 200) {
      std::printf("publish failed: %u %s\n", h.status, h.body.c_str());
      co_return;
    }
    ++published;
  }
  // The elapsed time is measured again because the last publish may finish after kPublishFor.
  double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::printf("(c) publishes of a 500-task snapshot (%zu bytes): %.0f a second, each committed to disk\n",
              bodies[0].size(), published / seconds);
  for (auto& ws : sockets) beast::get_lowest_layer(*ws).close();
}

}  // namespace

int main() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  // Raises the soft limit to the hard one before spawning, so the relay inherits it as well; each
  // side holds a descriptor for every waiting socket.
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  TempDir home("korvel-relay-bench");
  const auto& pki = testPki();
  writeFile(home / "relay.crt", pki.server.certificate, 0600);
  writeFile(home / "relay.key", pki.server.privateKey, 0600);
  std::string binary = KORVEL_RELAY_BINARY, cert = (home / "relay.crt").string(), key = (home / "relay.key").string(),
              data = (home / "data").string(), log = (home / "relay.log").string();
  std::vector<std::string> args{binary, "-listen", "127.0.0.1:0", "-cert", cert, "-key", key, "-data", data};
  std::vector<char*> argv;
  // The pointers refer into the strings of args, which must not change or grow from here until the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::printf("cannot start %s\n", binary.c_str());
    return 1;
  }
  static const std::regex serving("on 127\\.0\\.0\\.1:([0-9]+)");
  std::smatch m;
  // Declared outside the lambda because the matches in m point into this string, and m[1] is read
  // after the wait is over.
  std::string text;
  bool up = platform::testing::eventually([&] {
    text = readFile(log);
    return std::regex_search(text, m, serving);
  });
  if (!up) {
    std::printf("the relay did not start:\n%s\n", readFile(log).c_str());
    kill(pid, SIGKILL);
    return 1;
  }
  auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
  asio::io_context io;
  asio::co_spawn(io, run(io, port, pid), asio::detached);
  io.run();
  kill(pid, SIGTERM);
  int status = 0;
  // Waits for the relay to exit before home is destroyed, since its data and log live there.
  waitpid(pid, &status, 0);
  return 0;
}
