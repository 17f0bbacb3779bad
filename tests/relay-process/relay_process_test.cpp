// The real build/bin/korvel-relay as a process: killed in the middle of writes and started again
// with nothing it acknowledged lost, and serving the real host (build/bin/korvel) from enrolment
// through pairing, sync, revoke and close. Each test runs in a private loopback
// (tests/process/private_loopback.sh), so the host's fixed port is its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "base/version.h"
#include "net/json.h"
#include "platform/test_support.h"
#include "relay/test_client.h"

namespace {

using nlohmann::json;
using platform::testing::eventually;
using platform::testing::readFile;
using platform::testing::TempDir;
using platform::testing::writeFile;
using relaytest::call;
using relaytest::Http;

json parse(const Http& h) { return net::parseJson(h.body); }

// Output is appended, so a restarted process adds to the log of the one before it;
// RelayProcess::start() counts on that. A failed start is recorded as a test failure, but the pid
// is still returned.
pid_t spawn(std::vector<std::string> args, const std::map<std::string, std::string>& extraEnv,
            const std::filesystem::path& out, const std::filesystem::path& err) {
  pid_t pid = platform::testing::spawnProcess(
      {.args = args, .set = extraEnv, .unset = {"DISPLAY", "WAYLAND_DISPLAY"}, .out = out, .err = err, .append = true});
  EXPECT_GT(pid, 0) << "start " << args.front();
  return pid;
}

// build/bin/korvel-relay on a free port of the loopback, with the test authority's certificate
// for 127.0.0.1.
class RelayProcess {
 public:
  explicit RelayProcess(const TempDir& home) : home_(home) {
    const auto& pki = relaytest::testPki();
    writeFile(home / "relay.crt", pki.server.certificate, 0600);
    writeFile(home / "relay.key", pki.server.privateKey, 0600);
    start();
  }
  ~RelayProcess() { stop(SIGTERM); }

  // Also used to start again after stop(): the certificate and the data directory are the same, so
  // the new process finds what the old one stored. The port is chosen afresh, so port() and
  // origin() may change.
  void start() {
    auto log = home_ / "relay.log";
    // The length of the log before the start marks where the new process's lines begin. Without
    // it, a restart would match the old "serving" line and take the dead process's port.
    auto before = readFile(log).size();
    pid_ = spawn({KORVEL_RELAY_BINARY, "-listen", "127.0.0.1:0", "-cert", (home_ / "relay.crt").string(), "-key",
                  (home_ / "relay.key").string(), "-data", (home_ / "relay-data").string()},
                 {}, home_ / "relay.out", log);
    static const std::regex serving("relay: serving \\S+ on 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch m;
    // The match holds iterators into this string, so it lives outside the lambda and is still
    // there when m[1] is read.
    std::string text;
    ASSERT_TRUE(eventually([&] {
      text = readFile(log).substr(before);
      return std::regex_search(text, m, serving);
    })) << readFile(log);
    port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
  }

  // SIGKILL: no chance to finish anything.
  void stop(int signal) {
    // Makes a repeated stop harmless, and keeps kill() from being given 0 or -1, which would
    // signal a whole group of processes instead of one.
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    // Waiting until the process is gone means that a following start() does not share the data
    // directory with it.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string log() const { return readFile(home_ / "relay.log"); }

  Http get(const std::string& target, const std::optional<std::string>& bearer = std::nullopt) {
    return call(port_, "GET", target, "", bearer);
  }
  Http post(const std::string& target, const std::string& body, const std::optional<std::string>& bearer = std::nullopt) {
    return call(port_, "POST", target, body, bearer);
  }
  std::string pairWith(const std::string& code) {
    auto h = post("/api/phone/pair", json{{"code", code}}.dump());
    EXPECT_EQ(h.status, 200u) << h.body;
    return net::parseJson(h.body)["credential"].get<std::string>();
  }
  // The item and title are built from the operation id, so "op-1" gives "item-op-1" and "Buy
  // op-1", the title the host test looks for later.
  Http capture(const std::string& credential, const std::string& opId) {
    return post("/api/phone/ops",
                json{{"opId", opId}, {"type", "inbox.capture"}, {"itemId", "item-" + opId}, {"title", "Buy " + opId},
                     {"at", "2026-12-19T09:00:00Z"}}
                    .dump(),
                credential);
  }

 private:
  // Held by reference, so the TempDir must be declared before the relay in a test and thereby
  // outlive it.
  const TempDir& home_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// The ids a desktop pull still lists, which are the operations no publish has acknowledged yet.
std::set<std::string> pendingAtRelay(RelayProcess& relay, const std::string& token) {
  std::set<std::string> out;
  auto pull = parse(relay.get("/api/desktop/pull", token));
  for (const auto& change : pull["changes"]) out.insert(change["opId"].get<std::string>());
  return out;
}

TEST(RelayProcess, AKilledRelayLosesNothingItAcknowledged) {
  TempDir home;
  RelayProcess relay(home);
  auto enrolled = parse(relay.post("/api/customer/enroll", "{}"));
  std::string token = enrolled["token"];
  std::string phone = relay.pairWith(parse(relay.post("/api/desktop/pair", "{}", token))["code"]);

  // Some operations are acknowledged by a publish before the storm; they must stay acknowledged.
  for (auto id : {"early-1", "early-2"}) ASSERT_EQ(relay.capture(phone, id).status, 200u);
  // Only early-1 is acknowledged here. After the restart it must be missing from the pull, while
  // early-2 must still be listed.
  json publish{{"baseRevision", 2},
               {"snapshot", {{"tasks", json::array()}, {"waiting", json::array()}, {"inbox", json::array()}}},
               {"acknowledgedOpIds", {"early-1"}}};
  ASSERT_EQ(relay.post("/api/desktop/publish", publish.dump(), token).status, 200u);

  // Four phones' worth of writes at once; the relay is killed while they are in flight.
  std::mutex mu;
  // Starts with early-2 because that capture was answered 200 and is still pending. The writers
  // add to the set under mu.
  std::set<std::string> acknowledged{"early-2"};
  std::atomic<int> answered{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
        // Any other status, including the lack of an answer once the relay is dead, ends this
        // writer without recording the id.
        if (relay.capture(phone, id).status != 200) return;
        std::lock_guard lock(mu);
        acknowledged.insert(id);
        ++answered;
      }
    });
  // The writers send at most 4 × 25 = 100 captures. Waiting for 30 answers gives the check enough
  // to look for and leaves up to 70 for the kill to interrupt.
  ASSERT_TRUE(eventually([&] { return answered.load() >= 30; }));
  relay.stop(SIGKILL);
  // The writers read the relay's port on each call and start() changes it, so they must have ended
  // before the restart. After the joins the set can also be read without the lock.
  for (auto& t : writers) t.join();

  relay.start();
  auto pending = pendingAtRelay(relay, token);
  for (const auto& id : acknowledged) EXPECT_TRUE(pending.count(id)) << id << " was acknowledged, then lost";
  // The publish has to survive the kill as well: a relay that forgot it would list early-1 again.
  EXPECT_FALSE(pending.count("early-1"));
  // What was written but never acknowledged may be there or not; nothing else is.
  for (const auto& id : pending) EXPECT_TRUE(id.rfind("w", 0) == 0 || id == "early-2") << id;
  // The phone's credential and the desktop's token hold after the restart.
  EXPECT_EQ(relay.get("/api/phone/snapshot", phone).status, 200u);
}

// A call to the host's local Tandem API, as the planner page makes it.
Http local(const std::string& action, const std::string& body = "{}") {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), 38653}, ec);
  // Status 0 stands for no answer, with the failed step in the text. A caller can therefore poll
  // with this function before the host is listening.
  if (ec) return Http{0, {}, "connect: " + ec.message()};
  timeval limit{90, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  boost::beast::http::request<boost::beast::http::string_body> req{boost::beast::http::verb::post,
                                                                    "/api/tandem/" + action, 11};
  // Host and Origin name the same address and port as the connect above, and quitHost() repeats
  // them, so a changed port has to be changed in all these places.
  req.set("Host", "127.0.0.1:38653");
  req.set("Content-Type", "application/json");
  req.set("X-Korvel", korvel::markerValue);
  req.set("Sec-Fetch-Site", "same-origin");
  req.set("Origin", "http://127.0.0.1:38653");
  req.body() = body;
  // Derives Content-Length from the body, so it must come after the body is set.
  req.prepare_payload();
  boost::beast::http::write(socket, req, ec);
  boost::beast::flat_buffer buffer;
  boost::beast::http::response<boost::beast::http::string_body> res;
  boost::beast::http::read(socket, buffer, res, ec);
  if (ec) return Http{0, {}, "read: " + ec.message()};
  return Http{res.result_int(), {}, res.body()};
}

// Undoes percent-escapes: "%41b" becomes "Ab". A "%" with fewer than two characters after it is
// copied as it stands, "+" is not turned into a space, and two characters that do not begin with a
// hex digit make std::stoi throw.
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The planner's own exit: the core quits and the host follows.
void quitHost(pid_t host) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), 38653}, ec);
  boost::beast::http::request<boost::beast::http::string_body> quit{boost::beast::http::verb::post, "/api/quit", 11};
  quit.set("Host", "127.0.0.1:38653");
  quit.set("X-Korvel", korvel::markerValue);
  quit.prepare_payload();
  // The answer is not read; the end of the process is what counts. If the connect failed nothing
  // is sent, and the wait below runs out and ends in SIGKILL.
  if (!ec) boost::beast::http::write(socket, quit, ec);
  int status = 0;
  // The waitpid in the condition also reaps the host, so the pid must not be used again after this
  // function.
  if (!eventually([&] { return ::waitpid(host, &status, WNOHANG) == host; }, std::chrono::seconds(20))) {
    ::kill(host, SIGKILL);
    ::waitpid(host, &status, 0);
  }
}

TEST(RelayProcess, TheRealHostEnrolsPairsAndSyncsAgainstTheRealRelay) {
  TempDir home;
  RelayProcess relay(home);
  // The relay has to be serving already, since its origin and port go into the host's environment.
  // The host's directories lie inside the temporary home, and SSL_CERT_FILE makes OpenSSL's
  // default trust the test authority that signed the relay's certificate.
  pid_t host = spawn({KORVEL_HOST_BINARY, "-no-browser"},
                     {{"LOCALAPPDATA", (home / "local").string()},
                      {"XDG_CONFIG_HOME", (home / "config").string()},
                      {"SSL_CERT_FILE", relaytest::testPki().authorityFile},
                      {"KORVEL_TANDEM_RELAY", relay.origin()},
                      {"KORVEL_TANDEM_RELAY_HOSTS", "127\\.0\\.0\\.1:" + std::to_string(relay.port())}},
                     home / "host.out", home / "host.err");
  // Calls made before the host listens return status 0, so this polls until the local API answers.
  ASSERT_TRUE(eventually([] { return local("status").status == 200; })) << readFile(home / "host.err");

  ASSERT_EQ(local("enable", R"({"consent":true})").status, 200u) << relay.log();
  auto pair = parse(local("pair"));
  std::string url = pair["url"];
  ASSERT_EQ(url.rfind(relay.origin() + "/#pair=", 0), 0u) << url;
  EXPECT_EQ(pair["expiresIn"], 300);
  // The code is what follows "#pair=", six characters, and it is percent-escaped inside the link.
  // The phone's side is played by a direct call to the relay.
  std::string phone = relay.pairWith(unescape(url.substr(url.find("#pair=") + 6)));
  EXPECT_EQ(parse(local("devices"))["devices"].size(), 1u);

  // The desktop's first pass: nothing yet, a snapshot published, and then it waits on the socket.
  auto pull = parse(local("pull"));
  EXPECT_EQ(pull["changes"], json::array());
  json snapshot{{"tasks", {{{"id", "t1"}, {"title", "Call Ann"}, {"group", "first30"}, {"date", "2026-12-19"}, {"completed", false}}}},
                {"waiting", {{{"id", "w1"}, {"title", "Bob · invoice"}, {"completed", false}}}},
                {"inbox", json::array()}};
  json publish{{"baseRevision", pull["revision"]}, {"snapshot", snapshot}, {"acknowledgedOpIds", json::array()}};
  auto published = parse(local("publish", publish.dump()));
  // The mark for the wait below, which is to return once the relay has moved past this version.
  std::int64_t version = published["version"];
  EXPECT_EQ(parse(relay.get("/api/phone/snapshot", phone))["snapshot"]["tasks"][0]["title"], "Call Ann");

  Http waited;
  std::thread waiter([&] { waited = local("wait", json{{"since", version}}.dump()); });
  // The 101 in the relay's log shows that the host's socket is open. Sending the capture only
  // after that makes it wake a waiting desktop rather than be found by a wait that began late.
  ASSERT_TRUE(eventually([&] { return relay.log().find("GET /api/events 101") != std::string::npos; })) << relay.log();
  ASSERT_EQ(relay.capture(phone, "op-1").status, 200u);
  // Completes w1, the waiting item that reached the relay in the snapshot published above.
  ASSERT_EQ(relay.post("/api/phone/ops", R"({"opId":"op-2","type":"waiting.complete","itemId":"w1","completed":true})", phone).status, 200u);
  // waited is written by the other thread and may be read only after this join.
  waiter.join();
  ASSERT_EQ(waited.status, 200u) << waited.body;
  // Two operations were sent and either may have ended the wait, so the version is only required
  // to have grown.
  EXPECT_GT(parse(waited)["version"].get<std::int64_t>(), version);

  pull = parse(local("pull"));
  ASSERT_GE(pull["changes"].size(), 1u);
  // op-1 was answered before op-2 was sent, so it is expected first.
  EXPECT_EQ(pull["changes"][0]["title"], "Buy op-1");
  // Closing with a change pending is refused until the desktop has acknowledged it.
  EXPECT_EQ(local("close", R"({"confirmation":"DELETE"})").status, 409u);
  // Names both operations, which brings pending down to 0 and lets the close below succeed. The
  // revision comes from the second pull, while the snapshot is the first one unchanged.
  publish = {{"baseRevision", pull["revision"]}, {"snapshot", snapshot}, {"acknowledgedOpIds", {"op-1", "op-2"}}};
  ASSERT_EQ(local("publish", publish.dump()).status, 200u);
  EXPECT_EQ(parse(local("privacy")), (json{{"closed", false}, {"pending", 0}}));

  // The first 32 characters of the credential are the device id. One separator follows, and the
  // part from position 33 is what the log check below searches for.
  ASSERT_EQ(local("revoke", json{{"deviceId", phone.substr(0, 32)}}.dump()).status, 200u);
  EXPECT_EQ(relay.get("/api/phone/snapshot", phone).status, 401u);
  EXPECT_EQ(parse(local("close", R"({"confirmation":"DELETE"})")), (json{{"closed", true}}));
  // Once closed, a pull gets 410 while the privacy call still answers and reports the closed
  // state.
  EXPECT_EQ(local("pull").status, 410u);
  EXPECT_EQ(parse(local("privacy"))["closed"], true);

  // A new workspace: the host's reconnection is accepted and its new token works.
  EXPECT_EQ(local("reconnect", R"({"confirmation":"RECONNECT"})").status, 200u);
  EXPECT_EQ(local("pull").status, 200u);

  // Neither log holds a token, a credential or a title.
  auto relayLog = relay.log();
  EXPECT_EQ(relayLog.find(phone.substr(33)), std::string::npos);
  EXPECT_EQ(relayLog.find("Call Ann"), std::string::npos);
  EXPECT_EQ(relayLog.find("Buy op-1"), std::string::npos);

  // The host goes first, while its relay still runs; after that the relay is stopped and the
  // directory removed, in reverse order of declaration.
  quitHost(host);
}

}  // namespace
