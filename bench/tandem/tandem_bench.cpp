// Measured in one run, against the relay test double on loopback (TLS included):
//  (a) a desktop call (pull) made by the page through the front door and the local Tandem API,
//      against the same call made directly with the relay client: per-call latency, and what the
//      local API and the front door add; a status call, which reaches no relay, for scale;
//  (b) the time from the relay's notification to the answer of the waiting `wait` request,
//      through the front door and, for scale, for a direct wait on the relay client.
// Figures are printed; nothing here passes or fails.

#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "base/version.h"
#include "server/preview_handler.h"
#include "tandem/integration_support.h"
#include "tandem/local_api.h"
#include "tandem/manager.h"

namespace {

using namespace tandem::testing;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using relaytest::Gate;
using relaytest::RelayDouble;
using relaytest::Reply;
using relaytest::SocketScript;

constexpr const char* kPreview = "http://127.0.0.1:38653";
constexpr int kWarmUp = 100;
constexpr int kCalls = 2000;
constexpr int kNotifications = 200;

class NoFiles : public server::FileSet {
 public:
  std::optional<std::string_view> read(std::string_view) const override { return std::nullopt; }
};

struct Stats {
  double p50, p90, p99, mean;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  return {v[v.size() / 2], v[v.size() * 9 / 10], v[v.size() * 99 / 100], sum / v.size()};
}

void print(const char* name, const Stats& s) {
  std::printf("  %-34s p50 %8.1f us   p90 %8.1f us   p99 %8.1f us   mean %8.1f us\n", name, s.p50, s.p90, s.p99, s.mean);
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A page's keep-alive connection to the front door.
class Page {
 public:
  explicit Page(unsigned short port) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    socket_.set_option(tcp::no_delay(true));
  }
  std::pair<unsigned, std::string> post(const std::string& action, const std::string& body) {
    bhttp::request<bhttp::string_body> req{bhttp::verb::post, "/api/tandem/" + action, 11};
    req.set(bhttp::field::host, "127.0.0.1:38653");
    req.set(bhttp::field::origin, kPreview);
    req.set(bhttp::field::content_type, "application/json");
    req.set("X-Korvel", korvel::markerValue);
    req.set("Sec-Fetch-Site", "same-origin");
    req.body() = body;
    req.prepare_payload();
    bhttp::write(socket_, req);
    bhttp::response<bhttp::string_body> res;
    bhttp::read(socket_, buffer_, res);
    return {res.result_int(), res.body()};
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// Each upgrade waits at a gate of its own, then sends the next version.
struct Notifier {
  std::mutex mu;
  std::shared_ptr<Gate> gate;
  std::int64_t version = 0;

  SocketScript script(RelayDouble& relay) {
    std::lock_guard lock(mu);
    gate = relay.gate();
    return SocketScript{}.waitFor(gate).send(relaytest::versionFrame(++version)).hold();
  }
  std::shared_ptr<Gate> current() {
    std::lock_guard lock(mu);
    return gate;
  }
};

// Opens the gate once the waiting side has settled on its socket; the time it opened.
Clock::time_point release(RelayDouble& relay, Notifier& n, std::size_t upgrades) {
  while (relay.received("/api/events").size() < upgrades || !n.current() || n.current()->isOpen())
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the 101 answer has been read by now
  auto at = Clock::now();
  n.current()->open();
  return at;
}

}  // namespace

int main() {
  relaytest::trustTestAuthority();
  TempHome home;
  RelayDouble relay;
  relay.on("/api/customer/enroll", Reply{200, enrolmentAnswer(workspace('b'), tokenFor(workspace('b')))});
  relay.on("/api/desktop/pull", Reply{200, R"({"changes":[],"revision":4,"version":7})"});
  Notifier notifier;
  relay.onSocket([&](const relaytest::Received&) { return notifier.script(relay); });

  Runner runner(4);
  auto host = net::Context::background();
  auto manager = tandem::newTandemManager(home.data(), host, tandem::TandemOptions{settingsFor(relay), {}});
  auto enabled = run(runner.io, [](std::shared_ptr<tandem::TandemManager> m, net::ContextPtr ctx)
                                    -> asio::awaitable<korvel::Result<void>> {
    auto lock = co_await m->lock();
    co_return co_await m->enable(lock, ctx);
  }(manager, host));
  if (!enabled) {
    std::fprintf(stderr, "enrolment failed: %s\n", enabled.error().message.c_str());
    return 1;
  }
  auto relayNow = run(runner.io, [](std::shared_ptr<tandem::TandemManager> m) -> asio::awaitable<tandem::RelayPtr> {
    auto lock = co_await m->lock();
    co_return m->current(lock);
  }(manager));

  server::PreviewOptions options{kPreview, boost::urls::url("http://127.0.0.1:9"), tandem::localApi(manager, kPreview),
                                 std::make_shared<NoFiles>(), std::make_shared<std::atomic<int>>(0)};
  auto door = std::make_shared<net::http::Server>(
      runner.io.get_executor(), tcp::acceptor(runner.io, {asio::ip::make_address("127.0.0.1"), 0}),
      server::previewHandler(std::move(options)));
  asio::co_spawn(runner.io, door->serve(), asio::detached);

  // (a) pull: direct on the relay client against through the front door.
  auto direct = run(runner.io, [](tandem::RelayPtr r, net::ContextPtr ctx) -> asio::awaitable<std::vector<double>> {
    std::vector<double> times;
    for (int i = 0; i < kWarmUp + kCalls; ++i) {
      auto start = Clock::now();
      auto answer = co_await r->request(ctx, "GET", "/api/desktop/pull", std::nullopt);
      if (!answer || answer->status != 200) throw std::runtime_error("direct pull failed");
      if (i >= kWarmUp) times.push_back(micros(Clock::now() - start));
    }
    co_return times;
  }(relayNow, host));

  Page page(door->port());
  std::vector<double> through;
  for (int i = 0; i < kWarmUp + kCalls; ++i) {
    auto start = Clock::now();
    auto [status, body] = page.post("pull", "{}");
    if (status != 200) throw std::runtime_error("pull through the front door failed: " + body);
    if (i >= kWarmUp) through.push_back(micros(Clock::now() - start));
  }
  // For scale: an answer of the local API that calls no relay (status, which takes mu).
  std::vector<double> local;
  for (int i = 0; i < kWarmUp + kCalls; ++i) {
    auto start = Clock::now();
    auto [status, body] = page.post("status", "{}");
    if (status != 200) throw std::runtime_error("status failed: " + body);
    if (i >= kWarmUp) local.push_back(micros(Clock::now() - start));
  }
  auto d = stats(direct), t = stats(through);
  std::printf("(a) pull, %d calls each, after %d to warm up\n", kCalls, kWarmUp);
  print("direct relay client", d);
  print("page -> front door -> local API", t);
  std::printf("  added by front door + local API:   p50 %+.1f us   mean %+.1f us   (p50 ratio %.2f)\n", t.p50 - d.p50,
              t.mean - d.mean, t.p50 / d.p50);
  print("status (no relay call), for scale", stats(local));
  std::printf("  relay connections opened: %d\n", relay.connectionsAccepted());

  // (b) notification to answer.
  std::vector<double> viaDoor, viaClient;
  for (int i = 0; i < kNotifications; ++i) {
    auto answered = std::async(std::launch::async, [&] {
      auto [status, body] = page.post("wait", "{\"since\":" + std::to_string(notifier.version) + "}");
      if (status != 200) throw std::runtime_error("wait failed: " + body);
      return Clock::now();
    });
    auto sent = release(relay, notifier, static_cast<std::size_t>(i) + 1);
    viaDoor.push_back(micros(answered.get() - sent));
  }
  for (int i = 0; i < kNotifications; ++i) {
    auto since = notifier.version;
    auto answered = std::async(std::launch::async, [&, since] {
      auto got = run(runner.io, relayNow->wait(host->child(), since));
      if (got.error) throw std::runtime_error("direct wait failed");
      return Clock::now();
    });
    auto sent = release(relay, notifier, static_cast<std::size_t>(kNotifications + i) + 1);
    viaClient.push_back(micros(answered.get() - sent));
  }
  std::printf("(b) notification sent -> wait answered, %d each\n", kNotifications);
  print("through the front door", stats(viaDoor));
  print("direct wait on the relay client", stats(viaClient));

  std::promise<void> done;
  asio::co_spawn(runner.io, door->shutdown(std::chrono::milliseconds(0)), [&](std::exception_ptr) { done.set_value(); });
  done.get_future().wait();
  return 0;
}
