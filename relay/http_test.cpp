// The relay's HTTPS surface in process: the desktop's calls and statuses, the phone's interface,
// the notification sockets and the long poll, body limits, headers and rate limits.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/json.h"
#include "platform/test_support.h"
#include "relay/server.h"
#include "relay/test_client.h"
#include "tandem/key.h"

namespace relay {
namespace {

using nlohmann::json;
using platform::testing::TempDir;
using relaytest::call;
using relaytest::Http;
using relaytest::Socket;

// Runs a real relay inside the test process, with SQLite storage in a temporary folder, and drives
// it through its port with HTTP calls and WebSockets. A test builds a Relay, enrols a desktop for
// a token, and pairs a phone with a code fetched under that token; later calls pass the token or
// the phone's credential. Phone changes queue at the relay and raise a version that sockets and
// long polls report, until a desktop publish acknowledges them. Expiry is tested by moving the
// fixture's clock, not by sleeping.
json parse(const Http& h) { return net::parseJson(h.body); }

struct Relay {
  // Rate limits are off by default so that a 429 cannot disturb tests of other rules. Failures
  // throw because gtest's ASSERT macros return from the function, which a constructor does not
  // allow.
  explicit Relay(bool rateLimits = false, std::chrono::seconds waitLimit = std::chrono::seconds(25),
                 std::map<std::string, PageFile> page = {}) {
    auto storage = openSqliteStorage((dir.path() / "data").string(), SqliteDurability::untilClosed);
    if (!storage) throw std::runtime_error(storage.error().message);
    ServiceSettings service;
    // The callback keeps a pointer to this fixture, so the Relay has to stay where it was built
    // for as long as the server lives.
    service.clock = [this] { return clock.load(); };
    service.rateLimits = rateLimits;
    service.page = std::move(page);
    ServerSettings settings;
    settings.certificateChain = relaytest::testPki().server.certificate;
    settings.privateKey = relaytest::testPki().server.privateKey;
    settings.waitLimit = waitLimit;
    settings.log = false;
    auto started = RelayServer::start(std::move(*storage), std::move(service), std::move(settings));
    if (!started) throw std::runtime_error(started.error().message);
    server = std::move(*started);
  }

  Http get(const std::string& target, const std::optional<std::string>& bearer = std::nullopt) {
    return call(server->port(), "GET", target, "", bearer);
  }
  Http post(const std::string& target, const std::string& body, const std::optional<std::string>& bearer = std::nullopt) {
    return call(server->port(), "POST", target, body, bearer);
  }

  // Enrols a desktop; returns its token.
  std::string enrol() {
    auto h = post("/api/customer/enroll", "{}");
    // EXPECT, since ASSERT cannot be used in a function that returns a value. If a JSON answer
    // lacks the token, get throws and the test fails there.
    EXPECT_EQ(h.status, 200u) << h.body;
    return parse(h)["token"].get<std::string>();
  }
  // Pairs a phone with a fresh code of the desktop's; returns its credential.
  std::string pairPhone(const std::string& token) {
    auto code = parse(post("/api/desktop/pair", "{}", token))["code"].get<std::string>();
    // The phone sends no bearer here: the code is its whole proof, and the credential in the
    // answer serves for its later calls.
    auto h = post("/api/phone/pair", json{{"code", code}, {"name", "test phone"}}.dump());
    EXPECT_EQ(h.status, 200u) << h.body;
    return parse(h)["credential"].get<std::string>();
  }
  // The item id follows from the operation id: "op-1" captures "item-op-1". Pass a new opId for a
  // new change, since a repeated one is answered as a duplicate.
  Http capture(const std::string& credential, const std::string& opId, const std::string& title = "Milk") {
    return post("/api/phone/ops",
                json{{"opId", opId}, {"type", "inbox.capture"}, {"itemId", "item-" + opId}, {"title", title},
                     {"at", "2026-12-19T09:00:00Z"}}
                    .dump(),
                credential);
  }
  // base is the revision the desktop's snapshot builds on, normally taken from its last pull; acks
  // names the phone operations to drop from the queue.
  Http publish(const std::string& token, std::int64_t base, const std::vector<std::string>& acks,
               const json& inbox = json::array()) {
    json body{{"baseRevision", base},
              {"snapshot", {{"tasks", json::array()}, {"waiting", json::array()}, {"inbox", inbox}}},
              {"acknowledgedOpIds", acks}};
    return post("/api/desktop/publish", body.dump(), token);
  }
  unsigned port() const { return server->port(); }

  // Members are destroyed in reverse order, so the server goes first, while the clock it reads and
  // the folder holding its database still exist. Keep server last.
  TempDir dir{"korvel-relay-http"};
  // In seconds. Atomic because a test may advance it while server code reads it on another thread.
  std::atomic<std::int64_t> clock{1'800'000'000};
  std::unique_ptr<RelayServer> server;
};

TEST(RelayHttp, EnrolmentAnswersATokenOfTheDesktopsForm) {
  Relay relay;
  auto h = relay.post("/api/customer/enroll", "{}");
  ASSERT_EQ(h.status, 200u);
  EXPECT_LE(h.body.size(), 8192u);
  auto a = parse(h);
  std::string token = a["token"], id = a["workspaceId"];
  EXPECT_TRUE(tandem::hasTokenForm(token));
  // A token is the 32-character workspace id, one separator and a 43-character secret, 76
  // characters in total. Later tests cut ids and forge secrets by these positions.
  EXPECT_EQ(token.substr(0, 32), id);
  EXPECT_NE(relay.enrol(), token);
  EXPECT_EQ(relay.post("/api/customer/enroll", "not json").status, 400u);
  // A known path with the wrong method is 405; an unknown path is 404, as the next test shows.
  EXPECT_EQ(relay.get("/api/customer/enroll").status, 405u);
}

TEST(RelayHttp, DesktopCallsRefuseAMissingOrWrongToken) {
  Relay relay;
  std::string token = relay.enrol();
  // The right workspace id with another secret, a malformed token, none at all.
  std::string forged = token.substr(0, 33) + std::string(43, 'A') + token.substr(76);
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "pull"}, {"POST", "publish"}, {"POST", "pair"}, {"GET", "devices"},
           {"POST", "revoke"}, {"GET", "privacy"}, {"POST", "close"}}) {
    for (std::optional<std::string> bad : {std::optional<std::string>(forged), std::optional<std::string>("x"),
                                           std::optional<std::string>()}) {
      // "{}" holds neither the confirmation that close needs nor the device id that revoke needs,
      // so a 401 here means the token was judged before the body.
      auto h = call(relay.port(), method, "/api/desktop/" + path, "{}", bad);
      EXPECT_EQ(h.status, 401u) << path;
      EXPECT_TRUE(net::isJson(h.body));
    }
  }
  EXPECT_EQ(relay.get("/api/desktop/unknown", token).status, 404u);
  EXPECT_EQ(relay.get("/api/wait?since=0", forged).status, 401u);
}

TEST(RelayHttp, PhoneChangesReachTheDesktopAndStayUntilAcknowledged) {
  Relay relay;
  std::string token = relay.enrol();
  auto pull = parse(relay.get("/api/desktop/pull", token));
  EXPECT_EQ(pull["changes"], json::array());
  EXPECT_EQ(pull["version"], 0);

  std::string phone = relay.pairPhone(token);
  auto devices = parse(relay.get("/api/desktop/devices", token))["devices"];
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["device"], phone.substr(0, 32));

  // The title is 2 + 2100 + 2 characters and comes back as 2000 x's. Trimming must therefore come
  // before cutting: cut first, it would keep two blanks and 1998 x's, and end up as 1998.
  auto added = relay.capture(phone, "op-1", "  " + std::string(2100, 'x') + "  ");
  ASSERT_EQ(added.status, 200u) << added.body;
  EXPECT_EQ(parse(added)["duplicate"], false);
  // This repeat carries another title, "Milk", yet counts as a duplicate: the opId alone decides,
  // and the pull below still shows the first title. A phone can thus resend after a lost answer.
  EXPECT_EQ(parse(relay.capture(phone, "op-1"))["duplicate"], true);
  ASSERT_EQ(relay.post("/api/phone/ops", R"({"opId":"op-2","type":"task.complete","itemId":"t","completed":false})", phone).status, 200u);
  EXPECT_EQ(parse(relay.get("/api/phone/snapshot", phone))["pending"], (json{"op-1", "op-2"}));

  pull = parse(relay.get("/api/desktop/pull", token));
  ASSERT_EQ(pull["changes"].size(), 2u);
  EXPECT_EQ(pull["changes"][0]["opId"], "op-1");
  EXPECT_EQ(pull["changes"][0]["title"], std::string(2000, 'x'));
  // Comparing the whole object also catches extra fields, and shows that completed = false is
  // passed on rather than dropped as a default.
  EXPECT_EQ(pull["changes"][1], (json{{"opId", "op-2"}, {"type", "task.complete"}, {"itemId", "t"}, {"completed", false}}));
  EXPECT_EQ(parse(relay.get("/api/desktop/privacy", token)), (json{{"closed", false}, {"pending", 2}}));

  // Closing with pending changes needs the stronger confirmation.
  EXPECT_EQ(relay.post("/api/desktop/close", R"({"confirmation":"DELETE"})", token).status, 409u);
  // The wording is case-sensitive. A wrong phrase is a bad request (400), while the right phrase
  // with changes still pending is a conflict (409).
  EXPECT_EQ(relay.post("/api/desktop/close", R"({"confirmation":"delete"})", token).status, 400u);

  // A publish acknowledges exactly what it lists; the rest comes back.
  auto published = relay.publish(token, pull["revision"], {"op-1"}, json::array({{{"id", "item-op-1"}}}));
  ASSERT_EQ(published.status, 200u) << published.body;
  // pull still holds the answer from before the publish, so this compares the old version with the
  // new; it is fetched again just below.
  EXPECT_GT(parse(published)["version"].get<int>(), pull["version"].get<int>());
  pull = parse(relay.get("/api/desktop/pull", token));
  ASSERT_EQ(pull["changes"].size(), 1u);
  EXPECT_EQ(pull["changes"][0]["opId"], "op-2");
  auto seen = parse(relay.get("/api/phone/snapshot", phone));
  EXPECT_EQ(seen["snapshot"]["inbox"][0]["id"], "item-op-1");
  // With a single string in the braces, json still builds an array, ["op-2"], not a plain string.
  EXPECT_EQ(seen["pending"], (json{"op-2"}));

  // This empties the queue, which is why the plain DELETE that got 409 above is accepted next.
  ASSERT_EQ(relay.publish(token, pull["revision"], {"op-2"}).status, 200u);
  EXPECT_EQ(parse(relay.post("/api/desktop/close", R"({"confirmation":"DELETE"})", token)), (json{{"closed", true}}));
  // From now on: 410 to pull and publish, the phone is told the same, privacy keeps answering.
  EXPECT_EQ(relay.get("/api/desktop/pull", token).status, 410u);
  EXPECT_EQ(relay.publish(token, 0, {}).status, 410u);
  EXPECT_EQ(parse(relay.get("/api/desktop/privacy", token)), (json{{"closed", true}, {"pending", 0}}));
  EXPECT_EQ(relay.get("/api/phone/snapshot", phone).status, 410u);
  EXPECT_EQ(relay.capture(phone, "op-3").status, 410u);
  // The device list is empty after closing, yet the phone's credential was answered 410 above, not
  // 401: the relay can still tell a closed workspace from an unknown credential.
  EXPECT_EQ(parse(relay.get("/api/desktop/devices", token))["devices"], json::array());
}

TEST(RelayHttp, CloseIncludingUnsyncedClosesAtOnce) {
  Relay relay;
  std::string token = relay.enrol();
  std::string phone = relay.pairPhone(token);
  ASSERT_EQ(relay.capture(phone, "op").status, 200u);
  // One capture is pending, the state in which plain DELETE is answered 409. The pending count of
  // 0 afterwards shows that the change was discarded.
  EXPECT_EQ(relay.post("/api/desktop/close", R"({"confirmation":"DELETE INCLUDING UNSYNCED"})", token).status, 200u);
  EXPECT_EQ(parse(relay.get("/api/desktop/privacy", token)), (json{{"closed", true}, {"pending", 0}}));
}

TEST(RelayHttp, PairingCodesAreSingleUseForFiveMinutes) {
  Relay relay;
  std::string token = relay.enrol();
  auto answer = parse(relay.post("/api/desktop/pair", "{}", token));
  std::string code = answer["code"];
  EXPECT_EQ(answer["expiresIn"], 300);
  EXPECT_TRUE(tandem::hasTokenForm(code));
  // Like the token, the code begins with the workspace id; the phone sends nothing else that says
  // which workspace it joins.
  EXPECT_EQ(code.substr(0, 32), token.substr(0, 32));
  // No name is sent, so the first 200 also shows that the name is optional. The same body then
  // fails, because the code is spent.
  auto body = json{{"code", code}}.dump();
  EXPECT_EQ(relay.post("/api/phone/pair", body).status, 200u);
  EXPECT_EQ(relay.post("/api/phone/pair", body).status, 403u);

  std::string late = parse(relay.post("/api/desktop/pair", "{}", token))["code"];
  // One second past the 300 that the answer promised. An expired code gets the same 403 as a used
  // one, while a malformed code is 400.
  relay.clock += 301;
  EXPECT_EQ(relay.post("/api/phone/pair", json{{"code", late}}.dump()).status, 403u);
  EXPECT_EQ(relay.post("/api/phone/pair", R"({"code":"short"})").status, 400u);
}

TEST(RelayHttp, ReconnectReplacesTheWorkspaceAndClosesTheOld) {
  Relay relay;
  std::string token = relay.enrol();
  std::string phone = relay.pairPhone(token);
  // This refusal and the next must leave the workspace untouched, as the valid call after them
  // still relies on the old token.
  EXPECT_EQ(relay.post("/api/customer/reconnect", R"({"confirmation":"yes"})", token).status, 400u);
  EXPECT_EQ(relay.post("/api/customer/reconnect", R"({"confirmation":"RECONNECT"})").status, 401u);
  auto h = relay.post("/api/customer/reconnect", R"({"confirmation":"RECONNECT"})", token);
  ASSERT_EQ(h.status, 200u);
  std::string fresh = parse(h)["token"], id = parse(h)["workspaceId"];
  EXPECT_NE(fresh, token);
  EXPECT_NE(id, token.substr(0, 32));
  EXPECT_EQ(fresh.substr(0, 32), id);
  // The old desktop token is now unknown (401), unlike after a plain close, where it gets 410. The
  // old workspace's phone does get 410.
  EXPECT_EQ(relay.get("/api/desktop/pull", token).status, 401u);
  EXPECT_EQ(relay.get("/api/phone/snapshot", phone).status, 410u);
  EXPECT_EQ(relay.get("/api/desktop/pull", fresh).status, 200u);
}

TEST(RelayHttp, BodiesAreBoundedByTheirPath) {
  Relay relay;
  std::string token = relay.enrol();
  std::string phone = relay.pairPhone(token);
  // A publish of exactly 2 MiB is read; one byte more is refused, by length and in chunks alike.
  json body{{"baseRevision", 0},
            {"snapshot", {{"tasks", json::array()}, {"waiting", json::array()}, {"inbox", json::array({"x"})}}},
            {"acknowledgedOpIds", json::array()}};
  std::string text = body.dump();
  // Blanks go in before the closing brace, so the text stays valid JSON: (size - 1) + (2097152 -
  // size) + 1 is exactly 2 MiB.
  std::string padded = text.substr(0, text.size() - 1) + std::string(2 * 1024 * 1024 - text.size(), ' ') + "}";
  ASSERT_EQ(padded.size(), 2u * 1024 * 1024);
  auto full = relay.post("/api/desktop/publish", padded, token);
  EXPECT_EQ(full.status, 200u) << full.body;
  EXPECT_EQ(relay.post("/api/desktop/publish", padded + " ", token).status, 413u);
  // In chunks no total length is announced, so the relay has to count while reading. 9000 blanks
  // are not JSON either; 413 rather than 400 shows that size is judged first.
  auto chunked = call(relay.port(), "POST", "/api/phone/ops", std::string(9000, ' '), phone,
                      {{"Transfer-Encoding", "chunked"}});
  EXPECT_EQ(chunked.status, 413u);
  std::string op = R"({"opId":"o","type":"task.complete","itemId":"t","completed":true})";
  // The limit for this path is 8192 bytes, and a body of exactly that size passes. The enrolment
  // body below is 2 + 8191 = 8193 bytes, one too many.
  EXPECT_EQ(relay.post("/api/phone/ops", op + std::string(8192 - op.size(), ' '), phone).status, 200u);
  EXPECT_EQ(relay.post("/api/phone/ops", op + std::string(8193 - op.size(), ' '), phone).status, 413u);
  EXPECT_EQ(relay.post("/api/customer/enroll", "{}" + std::string(8191, ' ')).status, 413u);
  // Still serving.
  EXPECT_EQ(relay.get("/api/desktop/pull", token).status, 200u);
}

TEST(RelayHttp, DesktopSocketSendsTheVersionAtOnceAndOnEveryChange) {
  Relay relay;
  std::string token = relay.enrol();
  std::string phone = relay.pairPhone(token);
  // The token travels as a subprotocol entry because a browser's WebSocket interface cannot set an
  // Authorization header. The relay must select "korvel-v1" and not echo the entry with the
  // secret.
  Socket ws(relay.port(), "/api/events", "korvel-v1, auth." + token);
  ASSERT_TRUE(ws.open());
  EXPECT_EQ(ws.protocol(), "korvel-v1");
  EXPECT_EQ(ws.next(), R"({"version":0})");
  ASSERT_EQ(relay.capture(phone, "a").status, 200u);
  EXPECT_EQ(ws.next(), R"({"version":1})");
  // The base is 1 because the capture raised the state to 1; this publish then makes the version
  // 2.
  ASSERT_EQ(relay.publish(token, 1, {"a"}, json::array({"changed"})).status, 200u);
  EXPECT_EQ(ws.next(), R"({"version":2})");

  // In order: no token, no protocol name, a malformed token, and a valid token beside a wrong
  // protocol name. These are refused during the upgrade, so no socket opens.
  for (std::string protocols : std::vector<std::string>{"korvel-v1", "auth." + token, "korvel-v1, auth.x", "other, auth." + token}) {
    Socket refused(relay.port(), "/api/events", protocols);
    EXPECT_FALSE(refused.open()) << protocols;
    EXPECT_EQ(refused.upgradeStatus(), 401u) << protocols;
  }
}

TEST(RelayHttp, PhoneSocketLearnsOfRevokeAndCloseAtOnce) {
  Relay relay;
  std::string token = relay.enrol();
  // Two phones, so that revoking the first can be seen to leave the second connected until the
  // workspace closes.
  std::string first = relay.pairPhone(token), second = relay.pairPhone(token);
  Socket a(relay.port(), "/api/phone/events", "korvel-phone-v1, auth." + first);
  Socket b(relay.port(), "/api/phone/events", "korvel-phone-v1, auth." + second);
  ASSERT_TRUE(a.open() && b.open());
  EXPECT_EQ(a.protocol(), "korvel-phone-v1");
  EXPECT_EQ(a.next(), R"({"version":0})");
  EXPECT_EQ(b.next(), R"({"version":0})");

  ASSERT_EQ(relay.post("/api/desktop/revoke", json{{"deviceId", first.substr(0, 32)}}.dump(), token).status, 200u);
  EXPECT_EQ(a.next(), R"({"state":"revoked"})");
  EXPECT_EQ(a.next(), std::nullopt);
  // Codes from 4000 to 4999 are free for applications. 4401 and 4410 echo the HTTP statuses 401
  // and 410 that the same phone gets on ordinary calls.
  EXPECT_EQ(a.closeCode(), 4401);
  EXPECT_EQ(relay.get("/api/phone/snapshot", first).status, 401u);
  EXPECT_EQ(relay.post("/api/desktop/revoke", json{{"deviceId", first.substr(0, 32)}}.dump(), token).status, 404u);

  ASSERT_EQ(relay.post("/api/desktop/close", R"({"confirmation":"DELETE"})", token).status, 200u);
  auto message = b.next();
  if (message == R"({"version":1})") message = b.next();  // the close raised the version too
  EXPECT_EQ(message, R"({"state":"closed"})");
  EXPECT_EQ(b.next(), std::nullopt);
  EXPECT_EQ(b.closeCode(), 4410);

  // A socket opened after the close is refused with 410 at the upgrade, whereas the one already
  // open got a message and a close code.
  Socket late(relay.port(), "/api/phone/events", "korvel-phone-v1, auth." + second);
  EXPECT_EQ(late.upgradeStatus(), 410u);
}

TEST(RelayHttp, LongPollAnswersAChangeAtOnceAndOtherwiseWithinItsLimit) {
  // One second keeps the wait with no change short, as that call runs for the full limit.
  Relay relay(false, std::chrono::seconds(1));
  std::string token = relay.enrol();
  std::string phone = relay.pairPhone(token);
  // Nothing changes: the current version after the limit.
  EXPECT_EQ(parse(relay.get("/api/wait?since=0", token)), (json{{"version", 0}}));
  // A version other than the current one answers at once.
  EXPECT_EQ(parse(relay.get("/api/wait?since=7", token)), (json{{"version", 0}}));
  EXPECT_EQ(relay.get("/api/wait?since=-1", token).status, 400u);
  EXPECT_EQ(relay.get("/api/wait", token).status, 400u);

  Relay slow;  // a limit long enough that only the change can end the wait
  std::string slowToken = slow.enrol();
  std::string slowPhone = slow.pairPhone(slowToken);
  // Written by the waiter thread and read after join, which makes the unlocked access correct.
  Http waited;
  std::thread waiter([&] { waited = slow.get("/api/wait?since=0", slowToken); });
  // The capture must wait until the poll is parked in the server. If it came first, the version
  // would already be 1, since=0 would be answered at once, and the wake-up would go untested.
  ASSERT_TRUE(platform::testing::eventually([&] { return slow.server->waiting() == 1; }));
  ASSERT_EQ(slow.capture(slowPhone, "op").status, 200u);
  waiter.join();
  EXPECT_EQ(parse(waited), (json{{"version", 1}}));
}

TEST(RelayHttp, AnswersCarrySecurityHeadersAndThePageItsPolicy) {
  // File names have no leading slash, and "/" is answered with index.html.
  Relay relay(false, std::chrono::seconds(25),
              {{"index.html", PageFile{"text/html; charset=utf-8", "<!doctype html>"}},
               {"phone.js", PageFile{"text/javascript; charset=utf-8", "1"}}});
  auto api = relay.post("/api/customer/enroll", "{}");
  for (const char* name : {"Strict-Transport-Security", "X-Content-Type-Options", "Referrer-Policy", "X-Frame-Options"})
    EXPECT_FALSE(api.header(name).empty()) << name;
  EXPECT_EQ(api.header("Cache-Control"), "no-store");
  auto page = relay.get("/");
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.body, "<!doctype html>");
  auto policy = page.header("Content-Security-Policy");
  EXPECT_NE(policy.find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
  EXPECT_EQ(relay.get("/phone.js").header("Content-Type"), "text/javascript; charset=utf-8");
  // A path that climbs out of the page gets the same 404 as a name the page lacks.
  EXPECT_EQ(relay.get("/../relay.sqlite3").status, 404u);
  EXPECT_EQ(relay.get("/missing.js").status, 404u);

  // Without page files "/" is 503, while the API works as in the other tests.
  Relay bare;
  EXPECT_EQ(bare.get("/").status, 503u);
}

TEST(RelayHttp, EnrolmentPairingAndPhoneWritesAreRateLimited) {
  Relay relay(true);
  std::string token;
  int enrolled = 0;
  Http refused;
  // The 21st call should be refused. The bound of 40 makes a missing limit fail the count below
  // instead of looping forever.
  for (int i = 0; i < 40; ++i) {
    auto h = relay.post("/api/customer/enroll", "{}");
    if (h.status != 200) {
      refused = h;
      break;
    }
    token = parse(h)["token"];
    ++enrolled;
  }
  EXPECT_EQ(enrolled, 20);
  EXPECT_EQ(refused.status, 429u);
  EXPECT_FALSE(refused.header("Retry-After").empty());

  int paired = 0;
  // The code sent is a desktop token, which has a code's form but was not issued for pairing.
  // paired therefore counts attempts answered with something other than 429, not phones paired:
  // ten pass and the eleventh ends the loop.
  for (int i = 0; i < 40 && relay.post("/api/phone/pair", json{{"code", token}}.dump()).status != 429; ++i) ++paired;
  EXPECT_EQ(paired, 10);
}

}  // namespace
}  // namespace relay
