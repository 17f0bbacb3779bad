// The relay at scale, measured in one run against real korvel-relay processes on loopback:
//  (a) 10,000 desktops waiting on notification sockets, split over two relays on one PostgreSQL
//      database, and the relays' memory per waiting desktop;
//  (b) a phone capture sent to one relay until the socket of its desktop, held by the other,
//      answers with the new version: median and p99, against captures sent to the relay that
//      holds the socket;
//  (c) publishes a second of a 500-task snapshot, on a relay with SQLite and on one with
//      PostgreSQL, with four desktops publishing at once over kept connections.
// PostgreSQL is a throwaway server (scripts/throwaway-postgres), or KORVEL_BENCH_POSTGRES's;
// KORVEL_BENCH_DESKTOPS (at least 400) waits with fewer desktops.
// Figures are printed; nothing here passes or fails.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/test_support.h"
#include "relay/postgres.h"
#include "relay/secrets.h"
#include "relay/storage_postgres.h"
#include "relay/test_client.h"
#include "tandem/test_pki.h"

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using platform::testing::TempDir;

// KORVEL_BENCH_DESKTOPS runs it smaller, for a quick look.
const int kDesktops = [] {
  const char* n = std::getenv("KORVEL_BENCH_DESKTOPS");
  return n && std::atoi(n) >= 400 ? std::atoi(n) : 10000;
}();
constexpr int kSamples = 400;
constexpr int kPublishers = 4;
constexpr auto kPublishFor = std::chrono::seconds(5);

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// A throwaway PostgreSQL for the run, unless one is named.
class Postgres {
 public:
  Postgres() {
    if (const char* url = std::getenv("KORVEL_BENCH_POSTGRES"); url && *url) {
      url_ = url;
      return;
    }
    char pattern[] = "/tmp/korvel-bench-pg.XXXXXX";
    if (!::mkdtemp(pattern)) return;
    dir_ = pattern;
    std::string command = std::string(KORVEL_SOURCE_DIR) + "/scripts/throwaway-postgres start " + dir_;
    if (FILE* out = ::popen(command.c_str(), "r")) {
      char buffer[1024];
      while (std::fgets(buffer, sizeof buffer, out)) url_ += buffer;
      ::pclose(out);
    }
    while (!url_.empty() && url_.back() == '\n') url_.pop_back();
  }
  ~Postgres() {
    if (!dir_.empty())
      std::system((std::string(KORVEL_SOURCE_DIR) + "/scripts/throwaway-postgres stop " + dir_).c_str());
  }
  const std::string& url() const { return url_; }

 private:
  std::string dir_, url_;
};

class Relay {
 public:
  Relay(const TempDir& dir, const std::string& name, const std::string& database)
      : port_(platform::testing::freePort()) {
    const auto& pki = relaytest::testPki();
    auto cert = dir / "cert.pem", key = dir / "key.pem";
    platform::testing::writeFile(cert, pki.server.certificate);
    platform::testing::writeFile(key, pki.server.privateKey, 0600);
    std::vector<std::string> args{
        KORVEL_RELAY_BINARY, "-listen", "127.0.0.1:" + std::to_string(port_), "-cert", cert.string(), "-key",
        key.string(),        "-data",   (dir / ("data-" + name)).string()};
    if (!database.empty()) args.insert(args.end(), {"-database", database});
    auto log = dir / (name + ".log");
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) ::dup2(fd, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ready_ = platform::testing::eventually(
        [&] { return relaytest::call(port_, "GET", "/api/desktop/privacy").status != 0; });
  }
  ~Relay() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

struct Desktop {
  std::string id, token;
  std::string phoneCredential;  // only for the sampled ones
  int relay = 0;                // which relay holds its socket
  // What its socket heard last, for the sampler.
  std::atomic<std::int64_t> version{-1};
  Clock::time_point heardAt;
};

std::mutex heardMu;
std::condition_variable heard;

using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// One desktop's socket: opened, then every version it hears is noted until the run ends.
asio::awaitable<void> waitOn(Desktop& d, std::uint16_t port, ssl::context& tls, std::atomic<int>& opened,
                             std::atomic<int>& failed, std::shared_ptr<Ws>& keep) {
  auto ex = co_await asio::this_coro::executor;
  auto ws = std::make_shared<Ws>(ex, tls);
  keep = ws;
  try {
    beast::get_lowest_layer(*ws).expires_after(std::chrono::seconds(60));
    co_await beast::get_lowest_layer(*ws).async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                                        asio::use_awaitable);
    co_await ws->next_layer().async_handshake(ssl::stream_base::client, asio::use_awaitable);
    beast::get_lowest_layer(*ws).expires_never();
    ws->set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
      r.set(beast::http::field::sec_websocket_protocol, "korvel-v1, auth." + d.token);
    }));
    co_await ws->async_handshake("127.0.0.1:" + std::to_string(port), "/api/events", asio::use_awaitable);
    bool first = true;
    for (;;) {
      beast::flat_buffer buffer;
      co_await ws->async_read(buffer, asio::use_awaitable);
      auto version = json::parse(beast::buffers_to_string(buffer.data()))["version"].get<std::int64_t>();
      {
        std::lock_guard lock(heardMu);
        d.heardAt = Clock::now();
        d.version = version;
      }
      heard.notify_all();
      if (first) ++opened;
      first = false;
    }
  } catch (const std::exception&) {
    if (d.version < 0) ++failed;
  }
}

// A kept TLS connection to a relay, for requests one after another (blocking; a benchmark).
class Kept {
 public:
  explicit Kept(std::uint16_t port) : tls_(relaytest::clientTls()), stream_(io_, tls_) {
    beast::get_lowest_layer(stream_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    beast::get_lowest_layer(stream_).socket().set_option(tcp::no_delay(true));
    stream_.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    stream_.handshake(ssl::stream_base::client);
  }
  // The status of the answer, 0 when the connection failed.
  unsigned send(const std::string& target, const std::string& bearer, const std::string& body) {
    beast::http::request<beast::http::string_body> req{beast::http::verb::post, target, 11};
    req.set(beast::http::field::host, "127.0.0.1");
    req.set(beast::http::field::content_type, "application/json");
    req.set(beast::http::field::authorization, "Bearer " + bearer);
    req.body() = body;
    req.prepare_payload();
    boost::system::error_code ec;
    beast::http::write(stream_, req, ec);
    if (ec) return 0;
    beast::http::response<beast::http::string_body> res;
    beast::http::read(stream_, buffer_, res, ec);
    return ec ? 0 : res.result_int();
  }

 private:
  asio::io_context io_;
  ssl::context tls_;
  beast::ssl_stream<beast::tcp_stream> stream_;
  beast::flat_buffer buffer_;
};

// A capture through `port`; the clock starts once the connection is made, as a phone's would be.
Clock::time_point capture(std::uint16_t port, const Desktop& d, int n) {
  Kept c(port);
  json op{{"opId", "bench-" + std::to_string(n)},
          {"type", "inbox.capture"},
          {"itemId", "i" + std::to_string(n)},
          {"title", "Captured on the phone"},
          {"at", "2026-03-01T09:00:00.000Z"}};
  auto start = Clock::now();
  c.send("/api/phone/ops", d.phoneCredential, op.dump());
  return start;
}

void scale(const std::string& server) {
  std::printf("\n(a, b) %d desktops waiting on two relays sharing one PostgreSQL database\n", kDesktops);
  auto admin = relay::pg::Connection::open(server);
  if (!admin) {
    std::printf("  skipped: %s\n", admin.error().message.c_str());
    return;
  }
  (void)admin->exec("DROP DATABASE IF EXISTS korvel_bench WITH (FORCE)");
  (void)admin->exec("CREATE DATABASE korvel_bench");
  std::string url = relay::pg::withDatabase(server, "korvel_bench");

  // The workspaces and the sampled desktops' phones go straight into the database: enrolling ten
  // thousand through the relay would meet its enrolment budget per address.
  std::vector<std::unique_ptr<Desktop>> desktops;
  {
    auto storage = relay::openPostgresStorage(url, 8);
    if (!storage) {
      std::printf("  skipped: %s\n", storage.error().message.c_str());
      return;
    }
    for (int i = 0; i < kDesktops; ++i) {
      auto d = std::make_unique<Desktop>();
      d->id = *relay::secrets::newId();
      d->token = *relay::secrets::newSecret(d->id);
      d->relay = i % 2;
      desktops.push_back(std::move(d));
    }
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
      workers.emplace_back([&, w] {
        for (int i = w; i < kDesktops; i += 8) {
          auto& d = *desktops[i];
          (void)(*storage)->enroll(d.id, relay::secrets::digest(d.token), 0);
          if (i % (kDesktops / kSamples) != 0) continue;
          auto code = *relay::secrets::newSecret(d.id);
          auto phone = *relay::secrets::newId();
          d.phoneCredential = *relay::secrets::newSecret(phone);
          (void)(*storage)->createPairingCode(d.id, relay::secrets::digest(code), INT64_MAX / 2);
          (void)(*storage)->consumePairingCode(
              relay::secrets::digest(code),
              relay::Device{phone, d.id, relay::secrets::digest(d.phoneCredential), "bench", 0, false}, 0);
        }
      });
    for (auto& t : workers) t.join();
  }

  TempDir dir("korvel-bench-relay");
  Relay a(dir, "a", url), b(dir, "b", url);
  if (!a.ready() || !b.ready()) {
    std::printf("  skipped: a relay did not start (logs in %s)\n", dir.path().c_str());
    return;
  }
  long before = rssKiB(a.pid()) + rssKiB(b.pid());

  asio::io_context io(1);
  ssl::context tls(ssl::context::tls_client);
  tls.load_verify_file(relaytest::testPki().authorityFile);
  tls.set_verify_mode(ssl::verify_peer);
  std::atomic<int> opened{0}, failed{0};
  std::vector<std::shared_ptr<Ws>> sockets(kDesktops);
  auto started = Clock::now();
  // Opened a few hundred at a time, as desktops coming online would, not all in one burst.
  std::thread loop([&] {
    auto guard = asio::make_work_guard(io);
    io.run();
  });
  for (int i = 0; i < kDesktops; ++i) {
    while (i - opened - failed > 256) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    asio::post(io, [&, i] {
      asio::co_spawn(io,
                     waitOn(*desktops[i], desktops[i]->relay ? b.port() : a.port(), tls, opened, failed, sockets[i]),
                     asio::detached);
    });
  }
  while (opened + failed < kDesktops) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto openedIn = Clock::now() - started;
  // Let the relays settle the allocations of the burst before reading their memory.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long after = rssKiB(a.pid()) + rssKiB(b.pid());
  std::printf("  sockets open: %d (%d failed) in %.1f s\n", opened.load(), failed.load(), millis(openedIn) / 1000);
  std::printf("  relays' memory: %.1f MiB before, %.1f MiB with the sockets: %.1f KiB per waiting desktop\n",
              before / 1024.0, after / 1024.0, opened ? double(after - before) / opened : 0.0);

  auto budgets = relay::pg::Connection::open(url);
  // Every other capture goes to the relay that holds the desktop's socket, for scale.
  std::vector<double> across, same;
  int n = 0;
  for (auto& d : desktops) {
    if (d->phoneCredential.empty() || d->version < 0) continue;
    // The bench's phones write far faster than the per-address budget allows a real one.
    if (n % 100 == 0 && budgets) (void)budgets->exec("DELETE FROM relay_rate_limits");
    auto seen = d->version.load();
    bool other = n % 2 == 0;
    auto sent = capture((d->relay == 1) == other ? a.port() : b.port(), *d, n++);
    std::unique_lock lock(heardMu);
    if (heard.wait_for(lock, std::chrono::seconds(10), [&] { return d->version > seen; }))
      (other ? across : same).push_back(millis(d->heardAt - sent));
  }
  auto report = [&](const char* what, std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return std::printf("  %s: no capture reached its desktop\n", what), 0.0;
    std::printf("  %s (%zu of %d): median %.2f ms, p99 %.2f ms\n", what, v.size(), n / 2, v[v.size() / 2],
                v[v.size() * 99 / 100]);
    return v[v.size() / 2];
  };
  double m1 = report("capture on one relay to the wait on the other", across);
  double m2 = report("capture on the relay that holds the wait     ", same);
  if (m1 > 0 && m2 > 0) std::printf("  across relays at %.2f of the same relay (median)\n", m1 / m2);
  io.stop();
  loop.join();
}

// A publish body with a 500-task snapshot; `round` changes one title so that every publish
// changes the snapshot.
std::string publishBody(int round) {
  json tasks = json::array();
  for (int i = 0; i < 500; ++i)
    tasks.push_back({{"id", "task-" + std::to_string(i)},
                     {"title", "Task number " + std::to_string(i) + (i == 0 ? " round " + std::to_string(round) : "")},
                     {"day", "2026-03-02"},
                     {"row", "major"},
                     {"completed", false}});
  return json{{"baseRevision", round},
              {"snapshot", {{"tasks", tasks}, {"waiting", json::array()}, {"inbox", json::array()}}},
              {"acknowledgedOpIds", json::array()}}
      .dump();
}

// Publishes a second, kPublishers desktops at once, each over one kept connection.
double publishes(const Relay& relay) {
  std::vector<std::string> tokens;
  for (int i = 0; i < kPublishers; ++i) {
    auto a = relaytest::call(relay.port(), "POST", "/api/customer/enroll", "{}");
    if (a.status != 200) return 0;
    tokens.push_back(json::parse(a.body)["token"]);
  }
  std::atomic<long> done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (auto& token : tokens)
    threads.emplace_back([&, token] {
      try {
        Kept c(relay.port());
        for (int round = 1; !stop; ++round) {
          auto status = c.send("/api/desktop/publish", token, publishBody(round));
          if (status == 0) return;
          if (status == 200) ++done;
        }
      } catch (const std::exception&) {
        // The connection failed: this desktop's count stops here.
      }
    });
  auto start = Clock::now();
  std::this_thread::sleep_for(kPublishFor);
  stop = true;
  for (auto& t : threads) t.join();
  return done / (millis(Clock::now() - start) / 1000);
}

}  // namespace

int main() {
  // Ten thousand sockets on each side of loopback.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  ::signal(SIGPIPE, SIG_IGN);

  Postgres postgres;
  if (postgres.url().empty()) {
    std::printf("relay at scale: skipped, no PostgreSQL server (scripts/throwaway-postgres failed)\n");
    return 0;
  }
  scale(postgres.url());

  std::printf("\n(c) publishes a second, 500-task snapshot, %d desktops at once\n", kPublishers);
  TempDir dir("korvel-bench-publish");
  double sqlite = 0, pg = 0;
  {
    Relay relay(dir, "sqlite", "");
    if (relay.ready()) sqlite = publishes(relay);
  }
  {
    auto admin = relay::pg::Connection::open(postgres.url());
    if (admin) {
      (void)admin->exec("DROP DATABASE IF EXISTS korvel_bench_publish WITH (FORCE)");
      (void)admin->exec("CREATE DATABASE korvel_bench_publish");
    }
    Relay relay(dir, "postgresql", relay::pg::withDatabase(postgres.url(), "korvel_bench_publish"));
    if (relay.ready()) pg = publishes(relay);
  }
  std::printf("  SQLite %.0f/s, PostgreSQL %.0f/s: PostgreSQL at %.2f of SQLite\n", sqlite, pg,
              sqlite > 0 ? pg / sqlite : 0);
  return 0;
}
