// The front door's cost, measured in one run:
//  (a) small GETs (/api/health) on 64 keep-alive connections, through the front door against the
//      same GETs sent to the core directly: throughput ratio and added p50/p99 latency, under that
//      load and, separately, one request at a time on one connection;
//  (b) a 10 MB PUT /api/data through the front door against writing and fsyncing the same bytes
//      to a file (and, for scale, the same PUT sent to the core directly);
//  (c) what the check of the connecting account costs on the accept path: one request per
//      connection, against the same front door with the check switched off.
// The real korvel-core is used when it sits next to this program (or is named by
// KORVEL_BENCH_CORE, which may also say "stand-in"), else the in-process stand-in core of the tests.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "server/preview_handler.h"
#include "server/tandem_interim.h"
#include "server/test_core.h"

extern char** environ;

namespace {

namespace asio = net::http::asio;
namespace beast = net::http::beast;
namespace bhttp = net::http::bhttp;
using net::http::tcp;
using Clock = std::chrono::steady_clock;

constexpr int connections = 64;
constexpr int requestsPerConnection = 3000;
constexpr int sequentialRequests = 5000;
constexpr std::size_t putSize = 10u << 20;
constexpr int putRounds = 9;
constexpr int connectionRounds = 3000;
// What the real core is handed at its start and the direct requests carry, as the host's would.
const std::string coreSecret = "proxy-bench-secret-0123456789abcdef";

struct Pool {
  asio::io_context io;
  std::vector<std::thread> threads;
  // The name shows in profiles, to tell the front door's threads from the load generator's.
  Pool(int n, const char* name) {
    for (int i = 0; i < n; ++i) threads.emplace_back([this, name] {
      ::pthread_setname_np(::pthread_self(), name);
      auto guard = asio::make_work_guard(io);
      io.run();
    });
  }
  ~Pool() {
    io.stop();
    for (auto& t : threads) t.join();
  }
};

struct Target {
  unsigned short port;
  std::string host;
  std::string secret;  // for requests straight to the core
};

asio::awaitable<void> worker(Target to, int count, std::vector<double>& latencies, std::atomic<int>& failures,
                             std::atomic<int>& reconnects) {
  auto executor = co_await asio::this_coro::executor;
  std::optional<tcp::socket> socket;
  beast::flat_buffer buffer;
  bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/api/health", 11};
  req.set(bhttp::field::host, to.host);
  if (!to.secret.empty()) req.set("X-Korvel-Secret", to.secret);
  latencies.reserve(count);
  for (int i = 0; i < count; ++i) {
    try {
      if (!socket) {
        socket.emplace(executor);
        buffer.clear();
        co_await socket->async_connect({asio::ip::make_address("127.0.0.1"), to.port}, asio::use_awaitable);
        socket->set_option(tcp::no_delay(true));
      }
      auto start = Clock::now();
      co_await bhttp::async_write(*socket, req, asio::use_awaitable);
      bhttp::response<bhttp::string_body> res;
      co_await bhttp::async_read(*socket, buffer, res, asio::use_awaitable);
      latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (res.result_int() != 200) failures++;
      if (!res.keep_alive()) {
        socket.reset();
        reconnects++;
      }
    } catch (const std::exception&) {
      // The server closed a kept-alive connection: counted, and the request is made again.
      socket.reset();
      reconnects++;
      --i;
      if (reconnects > count) {
        failures++;
        co_return;
      }
    }
  }
}

struct Figures {
  double perSecond = 0;
  double p50 = 0;
  double p99 = 0;
  int failures = 0;
  int reconnects = 0;
};

Figures load(asio::io_context& io, Target to, int conns, int each) {
  std::vector<std::vector<double>> latencies(conns);
  std::atomic<int> failures{0}, reconnects{0};
  std::vector<std::future<void>> done;
  auto start = Clock::now();
  for (int i = 0; i < conns; ++i)
    done.push_back(asio::co_spawn(io, worker(to, each, latencies[i], failures, reconnects), asio::use_future));
  for (auto& d : done) d.get();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.perSecond = all.size() / seconds;
  f.p50 = all[all.size() / 2];
  f.p99 = all[all.size() * 99 / 100];
  f.failures = failures.load();
  f.reconnects = reconnects.load();
  return f;
}

// Connects, asks the front door's own health probe once and waits for it to close: the latency of
// one whole connection, in microseconds. The connections alternate between the two ports, so that
// both see the same load on the machine; each list comes back sorted.
std::pair<std::vector<double>, std::vector<double>> connectionLatencies(unsigned short first, unsigned short second,
                                                                        int count) {
  asio::io_context io;
  const std::string request =
      "GET /api/tandem-preview-health HTTP/1.1\r\nHost: 127.0.0.1:38653\r\nConnection: close\r\n\r\n";
  std::pair<std::vector<double>, std::vector<double>> out;
  char sink[1024];
  for (int i = 0; i < 2 * count; ++i) {
    auto start = Clock::now();
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({asio::ip::make_address("127.0.0.1"), i % 2 ? second : first}, ec);
    if (!ec) asio::write(s, asio::buffer(request), ec);
    while (!ec) s.read_some(asio::buffer(sink), ec);
    (i % 2 ? out.second : out.first).push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(out.first.begin(), out.first.end());
  std::sort(out.second.begin(), out.second.end());
  return out;
}

// One PUT of body, timed from the first byte sent to the answer read.
double putOnce(unsigned short port, const std::string& host, const std::string& origin, const std::string& body,
               const std::string& secret = {}) {
  server::testing::Client c(port);
  bhttp::request<bhttp::string_body> req{bhttp::verb::put, "/api/data", 11};
  req.set(bhttp::field::host, host);
  if (!secret.empty()) req.set("X-Korvel-Secret", secret);
  req.set(bhttp::field::origin, origin);
  req.set(bhttp::field::content_type, "application/json");
  req.set("X-Korvel", "8.33");
  req.set("Sec-Fetch-Site", "same-origin");
  req.body() = body;
  req.prepare_payload();
  auto start = Clock::now();
  try {
    auto res = c.roundTrip(std::move(req));
    if (res.result_int() / 100 != 2) std::fprintf(stderr, "PUT on port %u answered %u\n", port, res.result_int());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "PUT on port %u failed: %s\n", port, e.what());
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double rawWrite(const std::filesystem::path& file, const std::string& body) {
  auto start = Clock::now();
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < body.size()) {
    auto n = ::write(fd, body.data() + done, body.size() - done);
    if (n <= 0) break;
    done += n;
  }
  ::fsync(fd);
  ::close(fd);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// KORVEL_BENCH_CORE names the core to start; "stand-in" asks for the in-process one.
std::filesystem::path realCoreBinary() {
  if (const char* named = std::getenv("KORVEL_BENCH_CORE"))
    return std::string_view(named) == "stand-in" ? std::filesystem::path{} : std::filesystem::path(named);
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  auto candidate = self.parent_path() / "korvel-core";
  return std::filesystem::exists(candidate) ? candidate : std::filesystem::path{};
}

unsigned short freePort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

bool healthy(unsigned short port) {
  try {
    server::testing::Client c(port);
    bhttp::request<bhttp::string_body> req{bhttp::verb::get, "/api/health", 11};
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
    req.set("X-Korvel-Secret", coreSecret);
    return c.roundTrip(std::move(req)).result_int() == 200;
  } catch (const std::exception&) {
    return false;
  }
}

// The started core ends with the benchmark, whichever way it ends, and then its folder goes.
struct CoreProcess {
  pid_t pid = -1;
  int input = -1;  // the pipe the core's secret came through; the core ends when it closes
  std::filesystem::path folder;
  ~CoreProcess() {
    end();
    if (input >= 0) ::close(input);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  void end() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
};

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  CoreProcess core;
  const auto folder = core.folder =
      std::filesystem::temp_directory_path() / ("korvel-proxy-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "core");

  Pool corePool(4, "stand-in core");  // serves the stand-in core when there is no real one
  std::unique_ptr<server::testing::TestCore> standIn;
  pid_t& corePid = core.pid;
  unsigned short corePort = 0;
  auto binary = realCoreBinary();
  if (!binary.empty()) {
    corePort = freePort();
    std::vector<std::string> args = {binary.string(), "-port", std::to_string(corePort), "-data",
                                     (folder / "core").string(), "-no-browser"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The core's output goes nowhere: it must not hold this program's standard output open. Its
    // input is the secret, as the host hands it over.
    int secretPipe[2];
    const std::string line = coreSecret + "\n";
    if (::pipe2(secretPipe, O_CLOEXEC) != 0 ||
        ::write(secretPipe[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      std::perror("secret pipe");
      return 1;
    }
    core.input = secretPipe[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, secretPipe[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    int spawned = ::posix_spawn(&corePid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(secretPipe[0]);
    if (spawned != 0) {
      std::fprintf(stderr, "could not start %s\n", binary.c_str());
      return 1;
    }
    auto limit = Clock::now() + std::chrono::seconds(30);
    while (!healthy(corePort)) {
      if (Clock::now() > limit) {
        std::fprintf(stderr, "the core did not become healthy\n");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("core: %s (pid %d, port %u)\n", binary.c_str(), corePid, corePort);
  } else {
    standIn = std::make_unique<server::testing::TestCore>(corePool.io, folder / "core");
    corePort = standIn->port();
    std::printf("core: in-process stand-in (korvel-core not built), 4 threads, port %u\n", corePort);
  }
  const std::string coreOrigin = "http://127.0.0.1:" + std::to_string(corePort);

  // The host serves with four threads; KORVEL_BENCH_DOOR_THREADS tries other counts.
  const char* threadsSetting = std::getenv("KORVEL_BENCH_DOOR_THREADS");
  const int doorThreads = threadsSetting && std::atoi(threadsSetting) > 0 ? std::atoi(threadsSetting) : 4;
  Pool doorPool(doorThreads, "front door");
  server::PreviewOptions options;
  options.previewOrigin = "http://127.0.0.1:38653";
  options.coreOrigin = boost::urls::url(coreOrigin);
  options.tandem = server::interimTandemApi(options.previewOrigin);
  options.introComplete = std::make_shared<std::atomic<int>>(0);
  options.coreSecret = coreSecret;
  tcp::acceptor acceptor(doorPool.io, {asio::ip::make_address("127.0.0.1"), 0});
  auto door = std::make_unique<net::http::Server>(doorPool.io.get_executor(), std::move(acceptor),
                                                  server::previewHandler(options, doorPool.io.get_executor()));
  asio::co_spawn(doorPool.io, door->serve(), asio::detached);
  // The same front door without the account check, for (c).
  net::http::ServerSettings unchecked;
  unchecked.ownerOnly = false;
  tcp::acceptor openAcceptor(doorPool.io, {asio::ip::make_address("127.0.0.1"), 0});
  auto openDoor = std::make_unique<net::http::Server>(doorPool.io.get_executor(), std::move(openAcceptor),
                                                      server::previewHandler(options, doorPool.io.get_executor()),
                                                      unchecked);
  asio::co_spawn(doorPool.io, openDoor->serve(), asio::detached);
  std::printf("front door: %d threads, port %u; load generator: 4 threads\n\n", doorThreads, door->port());

  Pool clients(4, "load");
  const Target direct{corePort, "127.0.0.1:" + std::to_string(corePort), coreSecret};
  const Target proxied{door->port(), "127.0.0.1:38653", {}};

  // (a) small GETs
  load(clients.io, direct, connections, 200);  // warm-up: connections, pools, caches
  load(clients.io, proxied, connections, 200);
  auto d = load(clients.io, direct, connections, requestsPerConnection);
  auto p = load(clients.io, proxied, connections, requestsPerConnection);
  auto d1 = load(clients.io, direct, 1, sequentialRequests);
  auto p1 = load(clients.io, proxied, 1, sequentialRequests);
  std::printf("(a) GET /api/health, %d keep-alive connections x %d requests\n", connections, requestsPerConnection);
  std::printf("    direct      %9.0f req/s   p50 %7.1f us   p99 %7.1f us\n", d.perSecond, d.p50, d.p99);
  std::printf("    front door  %9.0f req/s   p50 %7.1f us   p99 %7.1f us\n", p.perSecond, p.p50, p.p99);
  std::printf("    throughput ratio %.2f; added p50 %.1f us, added p99 %.1f us\n", p.perSecond / d.perSecond,
              p.p50 - d.p50, p.p99 - d.p99);
  std::printf("    one connection, one request at a time (%d requests):\n", sequentialRequests);
  std::printf("    direct p50 %.1f us p99 %.1f us; front door p50 %.1f us p99 %.1f us; added p50 %.1f us, p99 %.1f us\n",
              d1.p50, d1.p99, p1.p50, p1.p99, p1.p50 - d1.p50, p1.p99 - d1.p99);
  std::printf("    failed answers: %d direct, %d front door; connections closed by the server: %d direct, %d front door\n",
              d.failures + d1.failures, p.failures + p1.failures, d.reconnects + d1.reconnects,
              p.reconnects + p1.reconnects);

  // (b) 10 MB PUT /api/data
  std::string body = R"({"version":1,"notes":")";
  body.append(putSize - body.size() - 2, 'n');
  body += "\"}";
  std::vector<double> viaDoor, viaCore, raw;
  for (int i = 0; i < putRounds; ++i) {
    viaDoor.push_back(putOnce(door->port(), "127.0.0.1:38653", "http://127.0.0.1:38653", body));
    viaCore.push_back(putOnce(corePort, direct.host, coreOrigin, body, coreSecret));
    raw.push_back(rawWrite(folder / "raw.json", body));
  }
  double mDoor = median(viaDoor), mCore = median(viaCore), mRaw = median(raw);
  std::printf("\n(b) PUT /api/data of %zu bytes, median of %d\n", putSize, putRounds);
  std::printf("    write + fsync of a file   %7.2f ms\n", mRaw);
  std::printf("    PUT to the core directly  %7.2f ms\n", mCore);
  std::printf("    PUT through the front door %6.2f ms   ratio to the raw write %.2f (to the direct PUT %.2f)\n", mDoor,
              mDoor / mRaw, mDoor / mCore);

  // (c) the account check on the accept path
  connectionLatencies(openDoor->port(), door->port(), 200);  // warm-up
  auto [open, checked] = connectionLatencies(openDoor->port(), door->port(), connectionRounds);
  auto at = [](const std::vector<double>& v, int percent) { return v[v.size() * percent / 100]; };
  std::printf("\n(c) one request per connection, %d connections to each, one after another\n", connectionRounds);
  std::printf("    without the account check  p50 %7.1f us   p99 %7.1f us\n", at(open, 50), at(open, 99));
  std::printf("    with the account check     p50 %7.1f us   p99 %7.1f us\n", at(checked, 50), at(checked, 99));
  std::printf("    added per connection: p50 %.1f us, p99 %.1f us; ratio of p50 %.2f\n", at(checked, 50) - at(open, 50),
              at(checked, 99) - at(open, 99), at(checked, 50) / at(open, 50));

  std::promise<void> stopped, openStopped;
  asio::co_spawn(doorPool.io, door->shutdown(std::chrono::milliseconds(100)),
                 [&](std::exception_ptr) { stopped.set_value(); });
  asio::co_spawn(doorPool.io, openDoor->shutdown(std::chrono::milliseconds(100)),
                 [&](std::exception_ptr) { openStopped.set_value(); });
  stopped.get_future().wait();
  openStopped.get_future().wait();
  if (standIn) standIn->stop();
  return 0;
}
