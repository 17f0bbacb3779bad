// Whole korvel-relay processes on one PostgreSQL database: a phone capture taken by one relay
// wakes a desktop waiting on another, a relay killed while it takes writes has lost none it
// acknowledged, and a database made by a newer relay is refused.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "platform/test_support.h"
#include "relay/postgres_test_support.h"
#include "relay/test_client.h"
#include "tandem/test_pki.h"

namespace {

using nlohmann::json;
using platform::testing::eventually;
using platform::testing::TempDir;
using relay::pg::testing::Database;
using relaytest::Http;

// One korvel-relay on a loopback port it picks itself, its standard error in a file of its own.
class RelayProcess {
 public:
  RelayProcess(const TempDir& dir, const std::string& name, const std::string& databaseUrl)
      : log_(dir / (name + ".log")) {
    const auto& pki = relaytest::testPki();
    auto cert = dir / "relay-cert.pem", key = dir / "relay-key.pem";
    platform::testing::writeFile(cert, pki.server.certificate);
    platform::testing::writeFile(key, pki.server.privateKey, 0600);
    std::vector<std::string> args{KORVEL_RELAY_BINARY,
                                  "-listen",
                                  "127.0.0.1:0",
                                  "-cert",
                                  cert.string(),
                                  "-key",
                                  key.string(),
                                  "-data",
                                  (dir / ("data-" + name)).string(),
                                  "-database",
                                  databaseUrl};
    pid_ = platform::testing::spawnProcess({.args = args, .err = log_});
  }
  ~RelayProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // True once the relay serves (it names its port in the log), false when it ended first.
  bool ready() {
    static const std::regex serving("relay: serving \\S+ on 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch m;
    std::string text;
    bool served = eventually([&] {
      text = log();
      return exited() || std::regex_search(text, m, serving);
    });
    if (!served || exited()) return false;
    port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
    return true;
  }
  // Ends it at once, as a crash or a power cut would (the database stays up).
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
  }
  // Its exit status once it ended by itself; -1 while it runs.
  int exitStatus() {
    exited();
    return pid_ < 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  std::string log() const { return platform::testing::readFile(log_); }
  // A call to this relay; status 0 when no answer came.
  Http call(const std::string& method, const std::string& target, const std::string& bearer = "",
            const std::string& body = "") const {
    return relaytest::call(port_, method, target, body, bearer.empty() ? std::nullopt : std::optional(bearer));
  }
  std::uint16_t port() const { return port_; }

 private:
  bool exited() {
    if (pid_ < 0) return true;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    return pid_ < 0;
  }

  std::filesystem::path log_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  int status_ = 0;
};

struct Desktop {
  std::string workspaceId, token;
};
struct Phone {
  std::string deviceId, credential;
};

Desktop enroll(const RelayProcess& relay) {
  auto a = relay.call("POST", "/api/customer/enroll", "", "{}");
  EXPECT_EQ(a.status, 200u) << a.body;
  if (a.status != 200) return {};
  auto j = json::parse(a.body);
  return {j["workspaceId"], j["token"]};
}

// Pairs through two relays: the desktop asks one for the code, the phone uses it at the other.
Phone pair(const RelayProcess& desktopSide, const Desktop& d, const RelayProcess& phoneSide) {
  auto code = desktopSide.call("POST", "/api/desktop/pair", d.token, "{}");
  EXPECT_EQ(code.status, 200u) << code.body;
  if (code.status != 200) return {};
  json request{{"code", json::parse(code.body)["code"]}, {"name", "test phone"}};
  auto paired = phoneSide.call("POST", "/api/phone/pair", "", request.dump());
  EXPECT_EQ(paired.status, 200u) << paired.body;
  if (paired.status != 200) return {};
  auto j = json::parse(paired.body);
  return {j["deviceId"], j["credential"]};
}

Http capture(const RelayProcess& relay, const Phone& p, const std::string& opId) {
  json op{{"opId", opId},
          {"type", "inbox.capture"},
          {"itemId", "item-" + opId},
          {"title", "Call " + opId},
          {"at", "2026-03-01T09:00:00.000Z"}};
  return relay.call("POST", "/api/phone/ops", p.credential, op.dump());
}

std::int64_t versionOf(const std::string& body) { return json::parse(body)["version"].get<std::int64_t>(); }

class RelaysOnPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = relay::pg::testing::unavailable()) GTEST_SKIP() << *why;
    db = std::make_unique<Database>();
  }
  TempDir dir{"korvel-relay-pg"};
  std::unique_ptr<Database> db;
};

TEST_F(RelaysOnPostgres, ACaptureTakenByOneRelayWakesADesktopWaitingOnTheOther) {
  RelayProcess a(dir, "a", db->url()), b(dir, "b", db->url());
  ASSERT_TRUE(a.ready()) << a.log();
  ASSERT_TRUE(b.ready()) << b.log();
  auto desktop = enroll(a);
  auto phone = pair(b, desktop, a);
  ASSERT_FALSE(phone.credential.empty());

  // The socket, held by B: the current version at once, then the one A raised.
  relaytest::Socket socket(b.port(), "/api/events", "korvel-v1, auth." + desktop.token);
  ASSERT_TRUE(socket.open());
  auto first = socket.next();
  ASSERT_TRUE(first);
  auto added = capture(a, phone, "op-socket");
  ASSERT_EQ(added.status, 200u) << added.body;
  auto woken = socket.next();
  ASSERT_TRUE(woken) << "the socket on B heard nothing of the capture taken by A";
  EXPECT_EQ(versionOf(*woken), versionOf(added.body));
  EXPECT_GT(versionOf(*woken), versionOf(*first));

  // The long poll, held by B while A takes the next capture. A poll that has not begun waiting
  // yet answers the new version at once, so the order of the two does not matter to the outcome.
  Http polled;
  std::thread waiter(
      [&] { polled = b.call("GET", "/api/wait?since=" + std::to_string(versionOf(added.body)), desktop.token); });
  auto second = capture(a, phone, "op-poll");
  waiter.join();
  ASSERT_EQ(second.status, 200u) << second.body;
  ASSERT_EQ(polled.status, 200u) << polled.body;
  EXPECT_EQ(versionOf(polled.body), versionOf(second.body));

  // And the desktop's pull at B holds both, as the phone sent them to A.
  auto pulled = b.call("GET", "/api/desktop/pull", desktop.token);
  ASSERT_EQ(pulled.status, 200u);
  auto changes = json::parse(pulled.body)["changes"];
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0]["opId"], "op-socket");
  EXPECT_EQ(changes[1]["opId"], "op-poll");
}

TEST_F(RelaysOnPostgres, RequestBudgetsHoldAcrossRelays) {
  RelayProcess a(dir, "a", db->url()), b(dir, "b", db->url());
  ASSERT_TRUE(a.ready()) << a.log();
  ASSERT_TRUE(b.ready()) << b.log();
  // The enrolment budget of one address, spent half on each relay: the one after it is refused
  // by whichever relay it reaches.
  int enrolled = 0;
  Http refused;
  for (int i = 0; i < 40 && refused.status == 0; ++i) {
    auto h = (i % 2 ? b : a).call("POST", "/api/customer/enroll", "", "{}");
    if (h.status == 200)
      ++enrolled;
    else
      refused = h;
  }
  EXPECT_EQ(refused.status, 429u) << refused.body;
  EXPECT_GT(enrolled, 0);
  EXPECT_LT(enrolled, 39) << "each relay kept a budget of its own";
  EXPECT_EQ(b.call("POST", "/api/customer/enroll", "", "{}").status, 429u);
  EXPECT_EQ(a.call("POST", "/api/customer/enroll", "", "{}").status, 429u);
}

TEST_F(RelaysOnPostgres, ARelayKilledDuringWritesHasLostNothingItAcknowledged) {
  auto first = std::make_unique<RelayProcess>(dir, "first", db->url());
  ASSERT_TRUE(first->ready()) << first->log();
  auto desktop = enroll(*first);
  auto phone = pair(*first, desktop, *first);
  ASSERT_FALSE(phone.credential.empty());

  // Phones writing as fast as they can; the relay dies under them.
  std::mutex mu;
  std::vector<std::string> acknowledged;
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 35; ++i) {
        std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
        // No answer, or a refusal: not acknowledged, so it may or may not be stored.
        if (capture(*first, phone, id).status != 200) return;
        std::lock_guard lock(mu);
        acknowledged.push_back(id);
      }
    });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return acknowledged.size() >= 30;
  }));
  first->kill();
  for (auto& t : writers) t.join();

  RelayProcess second(dir, "second", db->url());
  ASSERT_TRUE(second.ready()) << second.log();
  auto pulled = second.call("GET", "/api/desktop/pull", desktop.token);
  ASSERT_EQ(pulled.status, 200u) << pulled.body;
  std::set<std::string> stored;
  auto answer = json::parse(pulled.body);
  for (const auto& change : answer["changes"]) stored.insert(change["opId"].get<std::string>());
  std::lock_guard lock(mu);
  for (const auto& id : acknowledged) EXPECT_TRUE(stored.count(id)) << id << " was acknowledged and is gone";
  auto privacy = second.call("GET", "/api/desktop/privacy", desktop.token);
  ASSERT_EQ(privacy.status, 200u);
  EXPECT_EQ(json::parse(privacy.body)["pending"].get<std::size_t>(), stored.size());
}

TEST_F(RelaysOnPostgres, ADatabaseANewerRelayMadeIsRefused) {
  {
    RelayProcess maker(dir, "maker", db->url());
    ASSERT_TRUE(maker.ready()) << maker.log();
  }
  auto c = db->connect();
  ASSERT_TRUE(c.exec("UPDATE relay_schema SET version = version + 1"));
  RelayProcess older(dir, "older", db->url());
  ASSERT_FALSE(older.ready());
  EXPECT_EQ(older.exitStatus(), 1);
  EXPECT_NE(older.log().find("newer than this korvel-relay knows"), std::string::npos) << older.log();
}

}  // namespace
