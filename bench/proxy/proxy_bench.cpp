// The front door's cost, measured in one run, against requests sent to the core directly and
// against nginx as the peer (as many workers as the front door has threads, keep-alive
// connections to the same core; started here from a configuration in a temporary folder, when
// scripts/setup --bench has installed it):
//  (a) small GETs (/api/health) on 64 keep-alive connections: throughput ratios and added p50/p99
//      latency under that load and, separately, one request at a time on one connection;
//  (b) a 10 MB PUT /api/data through the front door against writing and fsyncing the same bytes
//      to a file (and, for scale, the same PUT sent to the core directly and through nginx);
//  (c) what the check of the connecting account costs on the accept path: one request per
//      connection, against the same front door with the check switched off.
// Every figure is the median of several short rounds taken in turn, so that a passing burst of load
// on a shared machine touches all of them alike; a comparison of two targets (a throughput ratio,
// an added latency) is the median of its rounds' comparisons, each made of two measurements taken
// one right after the other. The machine's core count and load are printed with them, and the end
// compares them with the aims.
// KORVEL_BENCH_PARTS picks parts ("b" for the PUT alone; all three when unset), and
// KORVEL_BENCH_REQUESTS the requests per connection of (a).
// The real korvel-core is used when it sits next to this program (or is named by
// KORVEL_BENCH_CORE, which may also say "stand-in"), else the in-process stand-in core of the tests.

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "base/version.h"
#include "net/io.h"
#include "platform/test_support.h"
#include "server/preview_handler.h"
#include "server/tandem_interim.h"
#include "server/test_core.h"

namespace {

namespace asio = net::http::asio;
namespace beast = net::http::beast;
namespace bhttp = net::http::bhttp;
using net::http::tcp;
using Clock = std::chrono::steady_clock;

constexpr int connections = 64;
// KORVEL_BENCH_REQUESTS sets the requests per connection of (a), for a profiler's short run.
const int requestsPerConnection = [] {
  const char* setting = std::getenv("KORVEL_BENCH_REQUESTS");
  return setting && std::atoi(setting) > 0 ? std::atoi(setting) : 1000;
}();
const int sequentialRequests = requestsPerConnection * 3 / 2;
// Short rounds, many of them: the longer one target's round lasts, the more the machine's load
// can change before the next target's.
constexpr int rounds = 9;
constexpr std::size_t putSize = 10u << 20;
constexpr int putRounds = 12;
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median over the rounds of how(a's round, b's round).
template <class How>
double pairedMedian(const std::vector<Figures>& a, const std::vector<Figures>& b, How how) {
  std::vector<double> v;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) v.push_back(how(a[i], b[i]));
  return median(v);
}

// The median of each figure over the rounds; failures and reconnections are summed.
Figures medianOf(const std::vector<Figures>& all) {
  Figures out;
  std::vector<double> rate, p50, p99;
  for (const auto& f : all) {
    rate.push_back(f.perSecond);
    p50.push_back(f.p50);
    p99.push_back(f.p99);
    out.failures += f.failures;
    out.reconnects += f.reconnects;
  }
  out.perSecond = median(rate);
  out.p50 = median(p50);
  out.p99 = median(p99);
  return out;
}

// The spread of one figure over the rounds, in percent of its median: how noisy the machine was.
double spread(const std::vector<Figures>& all, double Figures::*figure) {
  std::vector<double> v;
  for (const auto& f : all) v.push_back(f.*figure);
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return 100 * (*hi - *lo) / median(v);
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
  req.set("X-Korvel", korvel::markerValue);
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

// nginx on PATH or where Debian puts it; empty when it is not installed.
std::filesystem::path nginxBinary() {
  std::vector<std::filesystem::path> candidates;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      candidates.emplace_back(std::filesystem::path(rest.substr(0, colon)) / "nginx");
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  candidates.emplace_back("/usr/sbin/nginx");
  for (const auto& c : candidates)
    if (::access(c.c_str(), X_OK) == 0) return c;
  return {};
}

bool answers(unsigned short port, const std::string& host, const std::string& secret) {
  try {
    server::testing::Client c(port);
    bhttp::request<bhttp::string_body> req{bhttp::verb::get, "/api/health", 11};
    req.set(bhttp::field::host, host);
    if (!secret.empty()) req.set("X-Korvel-Secret", secret);
    return c.roundTrip(std::move(req)).result_int() == 200;
  } catch (const std::exception&) {
    return false;
  }
}

bool waitUntil(const std::function<bool()>& ready, std::chrono::seconds limit) {
  auto end = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A program started here, in a process group of its own, ended (it and whatever it started) when
// the benchmark ends, whichever way it ends: by its destructor, or by the system when this
// program dies first.
struct Child {
  pid_t pid = -1;
  int input = -1;  // for the core: the pipe its secret came through; it ends when that closes
  int stopSignal = SIGTERM;

  bool start(const std::vector<std::string>& args, int stdinFd) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      if (stdinFd >= 0) ::dup2(stdinFd, 0);
      // Its output goes nowhere: it must not hold this program's standard output open.
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::setpgid(pid, pid);
    return true;
  }

  void end() {
    if (pid <= 0) return;
    ::kill(pid, stopSignal);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      // Its group goes with it (nginx's workers would outlive a killed master); the group's id
      // stays its own until the leader is reaped.
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    pid = -1;
  }

  ~Child() {
    end();
    if (input >= 0) ::close(input);
  }
};

struct Folder {
  std::filesystem::path path;
  ~Folder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

bool startCore(Child& core, const std::filesystem::path& binary, unsigned short port,
               const std::filesystem::path& data) {
  // Its input is the secret, as the host hands it over.
  int secretPipe[2];
  const std::string line = coreSecret + "\n";
  if (::pipe2(secretPipe, O_CLOEXEC) != 0 ||
      ::write(secretPipe[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::perror("secret pipe");
    return false;
  }
  core.input = secretPipe[1];
  bool started = core.start({binary.string(), "-port", std::to_string(port), "-data", data.string(), "-no-browser"},
                            secretPipe[0]);
  ::close(secretPipe[0]);
  return started;
}

// nginx as a user would put it in front of the core: `workers` worker processes, keep-alive
// connections to the core, and the rewrites the core needs (its Host, its secret, its origin for a
// request that names one). Bodies stream in both directions, as through the front door. It runs
// as this program's account (the core refuses every other one).
std::string nginxConfig(const std::filesystem::path& folder, int workers, unsigned short listen,
                        unsigned short core) {
  const std::string dir = folder.string();
  const std::string coreHost = "127.0.0.1:" + std::to_string(core);
  std::string c;
  c += "daemon off;\nmaster_process on;\n";
  if (::geteuid() == 0) c += "user root;\n";
  c += "worker_processes " + std::to_string(workers) + ";\n";
  c += "pid " + dir + "/nginx.pid;\nerror_log " + dir + "/error.log warn;\n";
  c += "events { worker_connections 4096; }\n";
  c += "http {\n  access_log off;\n  keepalive_requests 1000000;\n";
  for (auto temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    c += std::string("  ") + temp + "_temp_path " + dir + "/" + temp + ";\n";
  c += "  client_max_body_size 300m;\n";
  c += "  map $http_origin $core_origin { \"\" \"\"; default \"http://" + coreHost + "\"; }\n";
  c += "  upstream core { server " + coreHost + "; keepalive 64; keepalive_requests 1000000; }\n";
  c += "  server {\n    listen 127.0.0.1:" + std::to_string(listen) + ";\n    location / {\n";
  c += "      proxy_pass http://core;\n      proxy_http_version 1.1;\n";
  c += "      proxy_set_header Connection \"\";\n      proxy_set_header Host " + coreHost + ";\n";
  c += "      proxy_set_header Origin $core_origin;\n";
  c += "      proxy_set_header X-Korvel-Secret " + coreSecret + ";\n";
  c += "      proxy_buffering off;\n      proxy_request_buffering off;\n    }\n  }\n}\n";
  return c;
}

// CPU seconds used so far by these threads.
double threadsCpu(const std::vector<clockid_t>& clocks) {
  double total = 0;
  for (auto clock : clocks) {
    timespec t{};
    if (::clock_gettime(clock, &t) == 0) total += t.tv_sec + t.tv_nsec / 1e9;
  }
  return total;
}

// CPU seconds used so far by the children of a process (nginx's workers), from /proc.
double childrenCpu(pid_t parent) {
  std::ifstream list("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  const double tick = double(::sysconf(_SC_CLK_TCK));
  double total = 0;
  pid_t child;
  while (list >> child) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command's closing parenthesis; user and system time are the 12th and 13th.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 1; i <= 13 && rest >> field; ++i) {
      if (i == 12) user = std::stod(field);
      if (i == 13) system = std::stod(field);
    }
    total += (user + system) / tick;
  }
  return total;
}

double loadAverage() {
  double avg[1] = {0};
  return ::getloadavg(avg, 1) == 1 ? avg[0] : -1;
}

const char* verdict(bool met) { return met ? "met" : "missed"; }

/** The cores this process may run on: under `taskset` fewer than the machine has. */
unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::signal(SIGPIPE, SIG_IGN);
  const unsigned cores = usableCores();
  const double loadAtStart = loadAverage();
  std::printf("machine: %u cores, load average %.2f at the start\n", cores, loadAtStart);

  Folder folder{std::filesystem::temp_directory_path() / ("korvel-proxy-bench-" + std::to_string(::getpid()))};
  std::filesystem::create_directories(folder.path / "core");
  std::filesystem::create_directories(folder.path / "nginx");
  std::filesystem::permissions(folder.path, std::filesystem::perms::owner_all);

  // The host serves with four threads; KORVEL_BENCH_DOOR_THREADS tries other counts. The loops
  // outlive corePool, where the front door accepts.
  const char* threadsSetting = std::getenv("KORVEL_BENCH_DOOR_THREADS");
  const int doorThreads = threadsSetting && std::atoi(threadsSetting) > 0 ? std::atoi(threadsSetting) : 4;
  std::mutex clocksMu;
  std::vector<clockid_t> doorClocks;  // of the loops' threads, for the CPU they use
  net::io::Loops doorLoops(doorThreads, [&] {
    ::pthread_setname_np(::pthread_self(), "front door");
    clockid_t clock;
    if (::pthread_getcpuclockid(::pthread_self(), &clock) != 0) return;
    std::lock_guard lock(clocksMu);
    doorClocks.push_back(clock);
  });
  // Serves the stand-in core when there is no real one, and accepts for the front door.
  Pool corePool(4, "stand-in core");
  std::unique_ptr<server::testing::TestCore> standIn;
  Child core;
  unsigned short corePort = 0;
  auto binary = realCoreBinary();
  if (!binary.empty()) {
    corePort = platform::testing::freePort();
    if (!startCore(core, binary, corePort, folder.path / "core")) {
      std::fprintf(stderr, "could not start %s\n", binary.c_str());
      return 1;
    }
    auto host = "127.0.0.1:" + std::to_string(corePort);
    if (!waitUntil([&] { return answers(corePort, host, coreSecret); }, std::chrono::seconds(30))) {
      std::fprintf(stderr, "the core did not become healthy\n");
      return 1;
    }
    std::printf("core: %s (pid %d, port %u)\n", binary.c_str(), core.pid, corePort);
  } else {
    standIn = std::make_unique<server::testing::TestCore>(corePool.io, folder.path / "core");
    corePort = standIn->port();
    std::printf("core: in-process stand-in (korvel-core not built), 4 threads, port %u\n", corePort);
  }
  const std::string coreOrigin = "http://127.0.0.1:" + std::to_string(corePort);

  server::PreviewOptions options;
  options.previewOrigin = "http://127.0.0.1:38653";
  options.coreOrigin = boost::urls::url(coreOrigin);
  options.tandem = server::interimTandemApi(options.previewOrigin);
  options.introComplete = std::make_shared<std::atomic<int>>(0);
  options.coreSecret = coreSecret;
  tcp::acceptor acceptor(corePool.io, {asio::ip::make_address("127.0.0.1"), 0});
  auto door = std::make_unique<net::http::Server>(doorLoops, std::move(acceptor), server::previewHandler(options));
  asio::co_spawn(corePool.io, door->serve(), asio::detached);
  // The same front door without the account check, for (c).
  net::http::ServerSettings unchecked;
  unchecked.ownerOnly = false;
  tcp::acceptor openAcceptor(corePool.io, {asio::ip::make_address("127.0.0.1"), 0});
  auto openDoor = std::make_unique<net::http::Server>(doorLoops, std::move(openAcceptor),
                                                      server::previewHandler(options), unchecked);
  asio::co_spawn(corePool.io, openDoor->serve(), asio::detached);
  std::printf("front door: %d threads, port %u; load generator: 4 threads\n", doorThreads, door->port());

  // The peer, with as many workers as the front door has threads.
  Child nginx;
  nginx.stopSignal = SIGQUIT;  // ends its workers once their connections are done
  unsigned short nginxPort = 0;
  if (auto nginxPath = nginxBinary(); nginxPath.empty()) {
    std::printf("nginx: not installed (scripts/setup --bench installs it); the peer's figures are left out\n");
  } else {
    nginxPort = platform::testing::freePort();
    const auto dir = folder.path / "nginx";
    std::ofstream(dir / "nginx.conf") << nginxConfig(dir, doorThreads, nginxPort, corePort);
    bool up = nginx.start({nginxPath.string(), "-p", dir.string(), "-c", (dir / "nginx.conf").string(), "-e",
                           (dir / "error.log").string()},
                          -1) &&
              waitUntil([&] { return answers(nginxPort, "127.0.0.1:38653", {}); }, std::chrono::seconds(10));
    if (up) {
      std::printf("nginx: %s, %d workers, port %u (pid %d)\n", nginxPath.c_str(), doorThreads, nginxPort, nginx.pid);
    } else {
      std::printf("nginx: did not start or does not reach the core (see %s); the peer's figures are left out\n",
                  (dir / "error.log").c_str());
      nginx.end();
      nginxPort = 0;
    }
  }
  std::printf("\n");

  const char* partsSetting = std::getenv("KORVEL_BENCH_PARTS");
  const std::string parts = partsSetting ? partsSetting : "abc";
  auto part = [&parts](char p) { return parts.find(p) != std::string::npos; };
  Figures md, mp, md1, mp1;
  std::optional<Figures> mn, mn1;
  // The comparisons, each the median of its rounds' (see the top).
  double doorToDirect = 0, doorToNginx = 0, nginxToDirect = 0, addedP50 = 0, addedP99 = 0, addedP50One = 0,
         addedP99One = 0, nginxP50 = 0, nginxP99 = 0, nginxP50One = 0, nginxP99One = 0;
  double mDoor = 0, mRaw = 0;

  Pool clients(4, "load");
  const Target direct{corePort, "127.0.0.1:" + std::to_string(corePort), coreSecret};
  const Target proxied{door->port(), "127.0.0.1:38653", {}};
  const Target peer{nginxPort, "127.0.0.1:38653", {}};

  if (part('a')) {
    // (a) small GETs, the three targets in turn in each round
    std::vector<Figures> d, p, n, d1, p1, n1;
    load(clients.io, direct, connections, 200);  // warm-up: connections, pools, caches
    load(clients.io, proxied, connections, 200);
    if (nginxPort) load(clients.io, peer, connections, 200);
    // Each round starts with another of the three, so that none always runs right after the same one.
    // The CPU the front door's threads and nginx's workers use per request under load, user and
    // system time together: what each costs, however busy the machine is.
    std::vector<double> doorCpu, nginxCpu;
    struct Way {
      const Target& to;
      std::vector<Figures>& loaded;
      std::vector<Figures>& oneAtATime;
      std::function<double()> cpu;  // seconds used so far by the proxy in the way, if any
      std::vector<double>* cpuPerRequest;
    };
    std::vector<Way> ways = {{direct, d, d1, {}, nullptr},
                             {proxied, p, p1, [&] { return threadsCpu(doorClocks); }, &doorCpu}};
    if (nginxPort) ways.push_back({peer, n, n1, [&] { return childrenCpu(nginx.pid); }, &nginxCpu});
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t w = 0; w < ways.size(); ++w) {
        auto& way = ways[(r + w) % ways.size()];
        const double before = way.cpu ? way.cpu() : 0;
        way.loaded.push_back(load(clients.io, way.to, connections, requestsPerConnection));
        if (way.cpu)
          way.cpuPerRequest->push_back((way.cpu() - before) * 1e6 / (double(connections) * requestsPerConnection));
        way.oneAtATime.push_back(load(clients.io, way.to, 1, sequentialRequests));
      }
    }
    md = medianOf(d), mp = medianOf(p), md1 = medianOf(d1), mp1 = medianOf(p1);
    if (nginxPort) mn = medianOf(n), mn1 = medianOf(n1);
    const auto rate = [](const Figures& x, const Figures& y) { return x.perSecond / y.perSecond; };
    const auto p50 = [](const Figures& x, const Figures& y) { return x.p50 - y.p50; };
    const auto p99 = [](const Figures& x, const Figures& y) { return x.p99 - y.p99; };
    doorToDirect = pairedMedian(p, d, rate);
    addedP50 = pairedMedian(p, d, p50), addedP99 = pairedMedian(p, d, p99);
    addedP50One = pairedMedian(p1, d1, p50), addedP99One = pairedMedian(p1, d1, p99);
    if (nginxPort) {
      doorToNginx = pairedMedian(p, n, rate), nginxToDirect = pairedMedian(n, d, rate);
      nginxP50 = pairedMedian(n, d, p50), nginxP99 = pairedMedian(n, d, p99);
      nginxP50One = pairedMedian(n1, d1, p50), nginxP99One = pairedMedian(n1, d1, p99);
    }
    std::printf("(a) GET /api/health, %d keep-alive connections x %d requests, median of %d rounds\n", connections,
                requestsPerConnection, rounds);
    auto row = [](const char* what, const Figures& f, const std::vector<Figures>& all) {
      std::printf("    %-11s %9.0f req/s   p50 %7.1f us   p99 %7.1f us   (rounds spread %.0f%%)\n", what, f.perSecond,
                  f.p50, f.p99, spread(all, &Figures::perSecond));
    };
    row("direct", md, d);
    row("front door", mp, p);
    if (mn) row("nginx", *mn, n);
    std::printf("    CPU per request under that load: front door %.1f us", median(doorCpu));
    if (mn) std::printf(", nginx %.1f us", median(nginxCpu));
    std::printf("\n    throughput: front door / direct %.2f", doorToDirect);
    if (mn) std::printf(", front door / nginx %.2f, nginx / direct %.2f", doorToNginx, nginxToDirect);
    std::printf("\n    added p50 %.1f us, p99 %.1f us", addedP50, addedP99);
    if (mn) std::printf(" (nginx: p50 %.1f us, p99 %.1f us)", nginxP50, nginxP99);
    std::printf("\n    one connection, one request at a time (%d requests):\n", sequentialRequests);
    std::printf("    direct p50 %.1f us p99 %.1f us; front door p50 %.1f us p99 %.1f us", md1.p50, md1.p99, mp1.p50, mp1.p99);
    if (mn1) std::printf("; nginx p50 %.1f us p99 %.1f us", mn1->p50, mn1->p99);
    std::printf("\n    added by the front door p50 %.1f us, p99 %.1f us", addedP50One, addedP99One);
    if (mn1) std::printf("; by nginx p50 %.1f us, p99 %.1f us", nginxP50One, nginxP99One);
    std::printf("\n    failed answers: %d direct, %d front door", md.failures + md1.failures, mp.failures + mp1.failures);
    if (mn) std::printf(", %d nginx", mn->failures + mn1->failures);
    std::printf("; connections closed by the server: %d direct, %d front door", md.reconnects + md1.reconnects,
                mp.reconnects + mp1.reconnects);
    if (mn) std::printf(", %d nginx", mn->reconnects + mn1->reconnects);
    std::printf("\n");
  }

  if (part('b')) {
    // (b) 10 MB PUT /api/data
    std::string body = R"({"version":1,"notes":")";
    body.append(putSize - body.size() - 2, 'n');
    body += "\"}";
    std::vector<double> viaDoor, viaCore, viaNginx, raw;
    // Each round starts with another of the four: whichever follows a large write waits for the
    // disk to finish it, and that must not always be the same one.
    const std::function<void()> ways[] = {
        [&] { viaDoor.push_back(putOnce(door->port(), "127.0.0.1:38653", "http://127.0.0.1:38653", body)); },
        [&] { viaCore.push_back(putOnce(corePort, direct.host, coreOrigin, body, coreSecret)); },
        [&] {
          if (nginxPort) viaNginx.push_back(putOnce(nginxPort, "127.0.0.1:38653", "http://127.0.0.1:38653", body));
        },
        [&] { raw.push_back(rawWrite(folder.path / "raw.json", body)); },
    };
    for (int i = 0; i < putRounds; ++i)
      for (int w = 0; w < 4; ++w) ways[(i + w) % 4]();
    mDoor = median(viaDoor), mRaw = median(raw);
    double mCore = median(viaCore);
    std::printf("\n(b) PUT /api/data of %zu bytes, median of %d\n", putSize, putRounds);
    std::printf("    write + fsync of a file     %7.2f ms\n", mRaw);
    std::printf("    PUT to the core directly    %7.2f ms\n", mCore);
    if (nginxPort) std::printf("    PUT through nginx           %7.2f ms\n", median(viaNginx));
    std::printf("    PUT through the front door  %7.2f ms   ratio to the raw write %.2f (to the direct PUT %.2f)\n", mDoor,
                mDoor / mRaw, mDoor / mCore);
  }

  if (part('c')) {
    // (c) the account check on the accept path
    connectionLatencies(openDoor->port(), door->port(), 200);  // warm-up
    auto [open, checked] = connectionLatencies(openDoor->port(), door->port(), connectionRounds);
    auto at = [](const std::vector<double>& v, int percent) { return v[v.size() * percent / 100]; };
    std::printf("\n(c) one request per connection, %d connections to each, one after another\n", connectionRounds);
    std::printf("    without the account check  p50 %7.1f us   p99 %7.1f us\n", at(open, 50), at(open, 99));
    std::printf("    with the account check     p50 %7.1f us   p99 %7.1f us\n", at(checked, 50), at(checked, 99));
    std::printf("    added per connection: p50 %.1f us, p99 %.1f us; ratio of p50 %.2f\n", at(checked, 50) - at(open, 50),
                at(checked, 99) - at(open, 99), at(checked, 50) / at(open, 50));
  }

  // The aims, against this run's figures.
  const double loadAtEnd = loadAverage();
  // Free for the front door and the core: what the load generator and everyone else leave.
  const double freeCores = cores - loadAtStart - 4;
  std::printf("\naims (%u cores, load average %.2f at the start and %.2f at the end, about %.0f cores free for the "
              "front door and the core):\n",
              cores, loadAtStart, loadAtEnd, std::max(0.0, freeCores));
  if (part('a')) {
    if (mn)
      std::printf("    small GETs, front door / nginx with %d workers   %5.2f   aim >= 1.00   %s\n", doorThreads,
                  doorToNginx, verdict(doorToNginx >= 1.0));
    else
      std::printf("    small GETs, front door / nginx                    (nginx not run)\n");
    if (freeCores >= 4)
      std::printf("    small GETs, front door / direct                   %5.2f   aim >= 0.80   %s\n",
                  doorToDirect, verdict(doorToDirect >= 0.8));
    else
      std::printf("    small GETs, front door / direct                   %5.2f   (fewer than 4 cores free: the proxy "
                  "and the core share the CPU, reported only)\n",
                  doorToDirect);
    std::printf("    added p50, one request at a time                 %5.1f us aim <= 100 us %s\n", addedP50One,
                verdict(addedP50One <= 100));
  }
  if (part('b'))
    std::printf("    10 MB PUT, front door / write + fsync             %5.2f   aim <= 1.30   %s\n", mDoor / mRaw,
                verdict(mDoor <= 1.3 * mRaw));

  nginx.end();
  std::promise<void> stopped, openStopped;
  asio::co_spawn(corePool.io, door->shutdown(std::chrono::milliseconds(100)),
                 [&](std::exception_ptr) { stopped.set_value(); });
  asio::co_spawn(corePool.io, openDoor->shutdown(std::chrono::milliseconds(100)),
                 [&](std::exception_ptr) { openStopped.set_value(); });
  stopped.get_future().wait();
  openStopped.get_future().wait();
  if (standIn) standIn->stop();
  return 0;
}
