#include "tandem/relay.h"

#include <gtest/gtest.h>

#include "tandem/integration_support.h"
#include "tandem/websocket.h"

namespace tandem {
namespace {

using namespace tandem::testing;
using relaytest::Gate;
using relaytest::RelayDouble;
using relaytest::Reply;
using relaytest::SocketScript;

const std::string kWorkspace = workspace('a');
const std::string kToken = tokenFor(kWorkspace);

// GoogleTest builds a new fixture for each test, so a test may cancel host without affecting the
// others.
class RelayTransport : public ::testing::Test {
 protected:
  // Must come before the first TLS client is made, since only clients created afterwards trust the
  // double.
  void SetUp() override { relaytest::trustTestAuthority(); }

  // Goes through the key's JSON form, so the settings and key check apply as they would to a real
  // key. On failure it records the message and returns null, which the helpers below would
  // dereference.
  RelayPtr relayFor(const RelayDouble& relay, TransportTimings timings = quickTimings()) {
    TandemKey key{relay.origin(), kToken, kWorkspace};
    auto made = parseTandemKey(tandemKeyJSON(key), host, settingsFor(relay), timings);
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return made ? *made : nullptr;
  }

  // Blocks until the request finishes. Without a context it uses a child of host, so cancelling
  // host ends the call as well.
  korvel::Result<HttpResponse> call(const RelayPtr& r, std::string method, std::string path,
                                    std::optional<std::string> body = std::nullopt,
                                 std::size_t limit = kRelayAnswerLimit, net::ContextPtr ctx = nullptr) {
    if (!ctx) ctx = host->child();
    return run(runner.io, r->request(ctx, method, path, std::move(body), limit));
  }

  // Blocks until one wait ends; since is the version the caller already knows.
  TandemRelay::WaitResult waitOn(const RelayPtr& r, std::int64_t since, net::ContextPtr ctx = nullptr) {
    if (!ctx) ctx = host->child();
    return run(runner.io, r->wait(ctx, since));
  }

  net::ContextPtr host = net::Context::background();
  Runner runner;
};

// The key check and the client read an origin the same way: whatever a key may name, the client
// connects to, on the same port and with the same Host. The host pattern here admits every host and
// port, so every refusal comes from the origin check itself.
TEST(RelayOrigin, KeyCheckAndClientAgreeOnEveryOrigin) {
  const std::string invalid = "Invalid Tandem origin";
  const std::string notRelay = "Tandem requires the separate HTTPS preview relay";
  struct Case {
    std::string origin;
    std::string error;  // empty: accepted
    std::uint16_t port = 443;
    // The form the key keeps: lower-case scheme and no trailing slash, but a port written out
    // stays, even 443.
    std::string stored = {};
  } cases[] = {
      {"https://relay.korvel.app", "", 443, "https://relay.korvel.app"},
      {"https://relay.korvel.app:1", "", 1, "https://relay.korvel.app:1"},
      {"https://relay.korvel.app:443", "", 443, "https://relay.korvel.app:443"},
      {"https://relay.korvel.app:65535/", "", 65535, "https://relay.korvel.app:65535"},
      {"HTTPS://relay.korvel.app:8443", "", 8443, "https://relay.korvel.app:8443"},
      {"https://127.0.0.1:9443", "", 9443, "https://127.0.0.1:9443"},
      {"https://[::1]:9443", "", 9443, "https://[::1]:9443"},
      {"https://relay.korvel.app:0", invalid},
      {"https://relay.korvel.app:65536", invalid},
      {"https://relay.korvel.app:99999", invalid},
      {"https://relay.korvel.app:4294967739", invalid},  // 443 once wrapped to 32 bits
      {"https://relay.korvel.app:0443", invalid},
      {"https://relay.korvel.app:00", invalid},
      {"https://relay.korvel.app:", invalid},
      {"https://relay.korvel.app:+443", invalid},
      {"https://relay.korvel.app:-1", invalid},
      {"https://relay.korvel.app:44a", invalid},
      {"https://:8443", invalid},
      {"https://", invalid},
      {"", invalid},
      {"https://rel%61y.korvel.app", invalid},
      {"https://relay.korvel.app:8443/x", invalid},
      {"http://relay.korvel.app:8443", notRelay},
  };
  auto anyHost = RelaySettings::make("https://relay.korvel.app", ".*");
  // Each origin goes through three readers: the key check, the client's own parser and the full
  // relay construction. All three must accept it or all three refuse it.
  for (const auto& c : cases) {
    TandemKey key{c.origin, kToken, kWorkspace};
    auto checked = checkTandemKey(tandemKeyJSON(key), anyHost);
    auto client = HttpsOrigin::parse(c.origin);
    auto relay = parseTandemKey(tandemKeyJSON(key), net::Context::background(), anyHost);
    if (!c.error.empty()) {
      // The assertion ends the test on a wrong acceptance, because the next line reads an error
      // that would not exist.
      ASSERT_FALSE(checked) << c.origin;
      EXPECT_EQ(checked.error().message, c.error) << c.origin;
      EXPECT_FALSE(client) << c.origin << " is refused by the key check but taken by the client";
      ASSERT_FALSE(relay) << c.origin;
      EXPECT_EQ(relay.error().message, c.error) << c.origin;
      continue;
    }
    ASSERT_TRUE(checked) << c.origin << ": " << checked.error().message;
    EXPECT_EQ(checked->origin, c.stored);
    ASSERT_TRUE(client) << c.origin << " passes the key check but the client refuses it";
    EXPECT_EQ(client->port, c.port) << c.origin;
    ASSERT_TRUE(relay) << c.origin << ": " << relay.error().message;
    // Parses the stored form again, to show that normalising the origin loses neither host nor
    // port.
    auto stored = HttpsOrigin::parse((*relay)->key().origin);
    ASSERT_TRUE(stored) << c.origin;
    EXPECT_EQ(stored->host, client->host) << c.origin;
    EXPECT_EQ(stored->port, c.port) << c.origin;
    EXPECT_EQ(stored->hostHeader, c.stored.substr(8)) << c.origin;
  }
}

TEST_F(RelayTransport, RequestsCarryTheTokenAndFollowNoRedirect) {
  RelayDouble relay;
  relay.on("/api/desktop/pull", Reply{200, R"({"changes":[],"revision":1,"version":2})"});
  // The redirect points at a path that is scripted, so a client that followed it would succeed and
  // show up as a third request.
  relay.on("/api/desktop/publish", Reply{302, "{}", {{"Location", relay.origin() + "/api/desktop/pull"}}});
  auto r = relayFor(relay);

  auto pulled = call(r, "GET", "/api/desktop/pull");
  ASSERT_TRUE(pulled) << pulled.error().message;
  EXPECT_EQ(pulled->status, 200u);
  EXPECT_EQ(pulled->body, R"({"changes":[],"revision":1,"version":2})");
  auto published = call(r, "POST", "/api/desktop/publish", std::string(R"({"snapshot":{}})"));
  ASSERT_TRUE(published);
  EXPECT_EQ(published->status, 302u) << "a redirect comes back as it is";

  auto seen = relay.received();
  ASSERT_EQ(seen.size(), 2u) << "the redirect was not followed";
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + kToken);
  // A Content-Type goes out only with a body, as the POST below shows.
  EXPECT_FALSE(seen[0].header("Content-Type"));
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].body, R"({"snapshot":{}})");
  EXPECT_EQ(seen[1].header("Host"), relay.origin().substr(8));
}

TEST_F(RelayTransport, DesktopCallsReuseAConnectionWhileTheRelayKeepsIt) {
  RelayDouble relay;
  relay.on("/api/desktop/pull", Reply{200, R"({"version":1})"});
  Reply closing{200, "{}"};
  // The answer gives no hint of the close, so the client has to notice it on the connection
  // itself.
  closing.closeAfter = true;
  relay.on("/api/desktop/publish", closing);
  relay.on("/api/desktop/devices", Reply{200, "{}", {{"Connection", "close"}}});
  // Announces 5 bytes but sends 2 before closing, which makes the body break off.
  relay.on("/broken", Reply::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n{}"));
  auto r = relayFor(relay);

  // All three calls share one connection, as the count below shows.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(call(r, "GET", "/api/desktop/pull"));
  EXPECT_EQ(relay.connectionsAccepted(), 1);

  // The relay closes the connection after answering: the next call, even a POST, finds out
  // before it sends and takes a new connection.
  ASSERT_TRUE(call(r, "POST", "/api/desktop/publish", std::string("{}")));
  // Waiting for the close keeps the next POST from racing it.
  ASSERT_TRUE(RelayDouble::eventually([&] { return relay.connectionsEnded() == 1; }));
  auto after = call(r, "POST", "/api/desktop/publish", std::string("{}"));
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(after->status, 200u);
  // The first connection served three pulls and one publish; the second publish opened the second.
  EXPECT_EQ(relay.connectionsAccepted(), 2);

  // "Connection: close" and a broken body are never kept.
  ASSERT_TRUE(call(r, "GET", "/api/desktop/devices"));  // on the second connection, which then ends
  ASSERT_TRUE(call(r, "GET", "/api/desktop/pull"));
  // The devices answer ended the second connection, so this pull needed a third.
  EXPECT_EQ(relay.connectionsAccepted(), 3);
  EXPECT_TRUE(call(r, "GET", "/broken")->bodyError);  // on the third
  ASSERT_TRUE(call(r, "GET", "/api/desktop/pull"));
  // The broken body used up the third connection, so the last pull opened a fourth, which is now
  // the one being kept.
  EXPECT_EQ(relay.connectionsAccepted(), 4);
  EXPECT_EQ(relay.received("/api/desktop/publish").size(), 2u) << "no request was sent twice";

  // The host's end closes the kept connection at once.
  ASSERT_TRUE(RelayDouble::eventually([&] { return relay.connectionsEnded() == 3; }));
  // Three connections have ended and the fourth is idle in the pool, so a count of 4 can only come
  // from closing the kept one.
  host->cancel();
  EXPECT_TRUE(RelayDouble::eventually([&] { return relay.connectionsEnded() == 4; }));
}

TEST_F(RelayTransport, RefusesARelayWhoseCertificateDoesNotHold) {
  // One certificate the client has no authority for, and one issued for a different name.
  for (auto certificate : {RelayDouble::Certificate::untrusted, RelayDouble::Certificate::otherName}) {
    RelayDouble relay(certificate);
    relay.on("/api/desktop/pull", Reply{200, "{}"});
    auto answer = call(relayFor(relay), "GET", "/api/desktop/pull");
    EXPECT_FALSE(answer) << "certificate kind " << static_cast<int>(certificate);
    // The handshake fails before the request is written, so the bearer token never leaves the
    // client.
    EXPECT_TRUE(relay.received().empty()) << "nothing is sent before the server is verified";
  }
}

TEST_F(RelayTransport, ReadsBodiesThroughTheLimit) {
  RelayDouble relay;
  // A body of exactly the limit, as the size check below confirms; "/over" adds a single byte.
  std::string exact = jsonString(kRelayAnswerLimit, 'b');
  relay.on("/exact", Reply{200, exact});
  relay.on("/over", Reply{200, exact + " "});
  relay.on("/chunked", Reply::rawBytes(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"
                                         "6\r\n world\r\n0\r\n\r\n")));
  relay.on("/cut", Reply::rawBytes(std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")));
  // With neither length nor chunking, the close is the regular end of the body, so this one is
  // complete while "/cut" is not.
  relay.on("/until-close", Reply::rawBytes(std::string("HTTP/1.1 200 OK\r\n\r\n{\"a\":1}")));
  // A trailer field too long for Beast's header set: a broken body, not an exception out of the
  // client.
  relay.on("/huge-trailer", Reply::rawBytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\nX-Big: " +
                                            std::string(65534, 'a') + "\r\n\r\n"));
  auto r = relayFor(relay);

  auto huge = call(r, "GET", "/huge-trailer");
  // The call itself succeeds, because the header was fine; the trouble is reported through
  // bodyError.
  ASSERT_TRUE(huge);
  EXPECT_TRUE(huge->bodyError);

  auto a = call(r, "GET", "/exact");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->bodyTooLarge);
  EXPECT_EQ(a->body.size(), kRelayAnswerLimit);
  auto b = call(r, "GET", "/over");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->bodyTooLarge);
  // With a limit of 8, the first chunk gives 5 bytes and the second only 3 of its 6, hence "hello
  // wo".
  auto c = call(r, "GET", "/chunked", std::nullopt, 8);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->bodyTooLarge) << "a chunked body is cut at the limit too";
  EXPECT_EQ(c->body, "hello wo");
  auto d = call(r, "GET", "/cut");
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->bodyError) << "a body that breaks off is no complete answer";
  auto e = call(r, "GET", "/until-close");
  // Reaching the close here must not be reported as an error, unlike in the "/cut" case.
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->bodyError);
  EXPECT_EQ(e->body, "{\"a\":1}");
}

TEST_F(RelayTransport, TimeOutAndCancellationEndACallAtOnce) {
  RelayDouble relay;
  // While the gate is shut the double reads requests but does not answer, which leaves the client
  // waiting for a header.
  auto gate = relay.gate();
  relay.on("/api/desktop/pull", Reply{200, "{}", {}, gate});
  auto timings = quickTimings();
  // Short enough to expire quickly; the second relay below uses the usual test timings, so there
  // the cancellation is what ends the call.
  timings.request = std::chrono::milliseconds(200);
  auto answer = call(relayFor(relay, timings), "GET", "/api/desktop/pull");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "context deadline exceeded");

  auto r = relayFor(relay);
  auto ctx = host->child();
  // Started without blocking, so that the test thread is free to cancel while the request is under
  // way.
  auto pending = asio::co_spawn(asio::make_strand(runner.io), r->request(ctx, "GET", "/api/desktop/pull", std::nullopt),
                                asio::use_future);
  // The request that timed out was received too, so this one is the second.
  ASSERT_TRUE(RelayDouble::eventually([&] { return relay.received().size() == 2; }));
  // Cancels the parent, not ctx itself, which shows that the cancellation reaches contexts derived
  // from it.
  host->cancel();
  auto cancelled = pending.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "context canceled");
  gate->open();
}

// What one wait makes of a notification socket when the long poll would answer 42.
struct SocketCase {
  const char* name;
  SocketScript script;
  // The version the wait should return. Since no socket script sends 42, that value means the long
  // poll was used.
  std::int64_t version;
  // Whether the wait should fall back, checked by counting requests to "/api/wait".
  bool longPoll;
};

TEST_F(RelayTransport, WaitPrefersTheSocketAndFallsBackToOneLongPoll) {
  using relaytest::frame;
  using relaytest::textFrame;
  using relaytest::versionFrame;
  auto script = [] { return SocketScript{}; };
  auto withHeader = [](SocketScript s) {
    s.sendWithHeader = true;
    return s;
  };
  // Sends no frame after the answer; the status alone has to cause the fallback.
  auto status = [](unsigned code) {
    SocketScript s;
    s.status = code;
    return s;
  };
  // This helper and the two after it follow the handshake with version 9. A client that wrongly
  // accepted the handshake would return 9 instead of 42.
  auto protocol = [](std::optional<std::string> p) {
    SocketScript s;
    s.protocol = std::move(p);
    return s.send(relaytest::versionFrame(9));
  };
  auto accept = [](SocketScript::Accept a) {
    SocketScript s;
    s.accept = a;
    return s.send(relaytest::versionFrame(9));
  };
  auto upgrade = [](std::optional<std::string> u) {
    SocketScript s;
    s.upgrade = std::move(u);
    return s.send(relaytest::versionFrame(9));
  };
  // The JSON has 13 characters, so 4083 spaces bring it to 4096, the longest payload accepted
  // here. One more space makes the "length 4097" case.
  const std::string padded = "{\"version\":8}" + std::string(4096 - 13, ' ');

  // In a frame's first byte, 0x80 marks the final fragment and the low four bits give the type: 1
  // text, 2 binary, 8 close, 9 ping, 10 pong. So 0x81 is a whole text frame, 0x01 an unfinished
  // one, and 0xC1 sets a reserved bit. Control frames may carry at most 125 bytes, hence the pings
  // of 125 and 126. Every wait starts from version 5, so a 5 is passed over while a smaller 1
  // counts as news.
  SocketCase cases[] = {
      {"a new version", script().send(versionFrame(9)), 9, false},
      {"the frame in the header's packet", withHeader(script().send(versionFrame(9))), 9, false},
      {"the known version, then a new one", script().send(versionFrame(5)).send(versionFrame(6)), 6, false},
      {"a smaller version", script().send(versionFrame(1)), 1, false},
      {"an Upgrade header in other case", upgrade("WebSocket"), 9, false},
      {"4096 bytes", script().send(frame(0x81, padded)), 8, false},
      {"a pong from the relay", script().send(frame(0x8A, "")).send(versionFrame(9)), 9, false},
      {"a ping is answered", script().send(frame(0x89, std::string(125, 'p'))).readFrame().send(versionFrame(9)), 9, false},
      {"status 200", status(200), 42, true},
      {"status 401", status(401), 42, true},
      {"wrong accept", accept(SocketScript::Accept::wrong), 42, true},
      {"no accept", accept(SocketScript::Accept::missing), 42, true},
      {"no subprotocol", protocol(std::nullopt), 42, true},
      {"another subprotocol", protocol("korvel-v2"), 42, true},
      {"subprotocol with a tail", protocol("korvel-v1;"), 42, true},
      {"subprotocol in brackets", protocol("[korvel-v1]"), 42, true},
      {"subprotocol with more", protocol("korvel-v1, auth.x"), 42, true},
      {"no Upgrade header", upgrade(std::nullopt), 42, true},
      {"Upgrade of another protocol", upgrade("h2c"), 42, true},
      {"masked frame", script().send(frame(0x81, R"({"version":9})", true)), 42, true},
      {"fragment", script().send(frame(0x01, R"({"version":9})")), 42, true},
      {"reserved bit", script().send(frame(0xC1, R"({"version":9})")), 42, true},
      {"length 4097", script().send(frame(0x81, padded + " ")), 42, true},
      {"64-bit length", script().send(frame(0x81, R"({"version":9})", false, 64)), 42, true},
      {"ping of 126 bytes", script().send(frame(0x89, std::string(126, 'p'))), 42, true},
      {"binary frame", script().send(frame(0x82, R"({"version":9})")), 42, true},
      {"close frame", script().send(frame(0x88, "")), 42, true},
      {"version missing", script().send(textFrame("{}")), 42, true},
      {"version negative", script().send(textFrame(R"({"version":-3})")), 42, true},
      {"connection closed", script().close(), 42, true},
  };
  for (auto& c : cases) {
    // A new double for each case starts the request counts at zero.
    RelayDouble relay;
    relay.onSocket(c.script);
    relay.on("/api/wait", Reply{200, R"({"version":42})"});
    auto result = waitOn(relayFor(relay), 5);
    EXPECT_EQ(result.version, c.version) << c.name;
    EXPECT_FALSE(result.error) << c.name << ": " << (result.error ? result.error->message : "");
    auto polls = relay.received("/api/wait");
    // Exactly one poll on fallback: neither skipped nor repeated.
    EXPECT_EQ(polls.size(), c.longPoll ? 1u : 0u) << c.name;
    if (!polls.empty()) {
      EXPECT_EQ(polls[0].target, "/api/wait?since=5") << c.name;
      EXPECT_EQ(polls[0].header("Authorization"), "Bearer " + kToken);
    }
  }
}

TEST_F(RelayTransport, SocketHandshakeOffersTheTokenOnlyAsSubprotocol) {
  RelayDouble relay;
  // The frame is read between the ping and the version, so the pong is recorded before the wait
  // can end. At 125 bytes, the ping is as long as a control frame may be.
  relay.onSocket(SocketScript{}.send(relaytest::frame(0x89, std::string(125, 'q'))).readFrame().send(relaytest::versionFrame(3)));
  auto result = waitOn(relayFor(relay), 0);
  EXPECT_EQ(result.version, 3);

  auto upgrades = relay.received("/api/events");
  ASSERT_EQ(upgrades.size(), 1u);
  const auto& u = upgrades[0];
  EXPECT_EQ(u.method, "GET");
  EXPECT_EQ(u.target, "/api/events");
  EXPECT_EQ(u.header("Upgrade"), "websocket");
  EXPECT_EQ(u.header("Connection"), "Upgrade");
  EXPECT_EQ(u.header("Sec-WebSocket-Version"), "13");
  EXPECT_EQ(u.header("Sec-WebSocket-Protocol"), "korvel-v1, auth." + kToken);
  // The token travels in the subprotocol list instead, checked above; sending it in both places
  // would break the rule this test is named for.
  EXPECT_FALSE(u.header("Authorization"));
  auto key = u.header("Sec-WebSocket-Key").value_or("");
  // 16 bytes are 128 bits, which take 22 Base64 characters, and two "=" fill the last group of
  // four.
  EXPECT_EQ(key.size(), 24u);
  EXPECT_EQ(key.substr(22), "==") << "16 random bytes in standard Base64";

  // The pong: final, opcode 10, masked, the ping's 125 bytes under the mask.
  auto frames = relay.clientFrames();
  ASSERT_EQ(frames.size(), 1u);
  const auto& pong = frames[0];
  // Two header bytes, four mask bytes and the payload: 131 in all.
  ASSERT_EQ(pong.size(), 2u + 4 + 125);
  EXPECT_EQ(static_cast<std::uint8_t>(pong[0]), 0x8A);
  // The high bit says the frame is masked, as every client frame must be; the other seven bits
  // hold the length.
  EXPECT_EQ(static_cast<std::uint8_t>(pong[1]), 0x80 | 125);
  std::string unmasked;
  // The mask starts at byte 2 and the payload at byte 6. Mask bytes repeat every four, so payload
  // byte 5 is combined with pong[3].
  for (std::size_t i = 0; i < 125; ++i) unmasked += static_cast<char>(pong[6 + i] ^ pong[2 + i % 4]);
  EXPECT_EQ(unmasked, std::string(125, 'q'));

  // A second wait draws a new handshake key.
  relay.onSocket(SocketScript{}.send(relaytest::versionFrame(4)));
  waitOn(relayFor(relay), 0);
  // back() is the latest upgrade; the one from the first wait is still at the front of the list.
  EXPECT_NE(relay.received("/api/events").back().header("Sec-WebSocket-Key"), key);
}

TEST_F(RelayTransport, AQuietSocketEndsTheWaitWithoutALongPoll) {
  RelayDouble relay;
  relay.onSocket(SocketScript{}.hold());
  // Scripted although it should stay unused: a mistaken poll would then change the result to 42.
  relay.on("/api/wait", Reply{200, R"({"version":42})"});
  auto timings = quickTimings();
  // Short enough for the test to see the window run out. The wait then returns the version it was
  // given, without an error, so silence does not count as a failure.
  timings.socketWindow = std::chrono::milliseconds(300);
  auto result = waitOn(relayFor(relay, timings), 7);
  EXPECT_EQ(result.version, 7);
  EXPECT_FALSE(result.error);
  EXPECT_TRUE(relay.received("/api/wait").empty());
  // The client has to close the quiet socket itself, since the script would hold it open.
  EXPECT_TRUE(RelayDouble::eventually([&] { return relay.socketsClosedByClient() == 1; }));
}

TEST_F(RelayTransport, LongPollAnswersAreCheckedAndReadThroughTheLimit) {
  struct Case {
    const char* name;
    Reply reply;
    // A failed check returns the caller's own version, 5; failed tells it apart from a relay that
    // really answers 5.
    std::int64_t version;
    bool failed;
  } cases[] = {
      {"a version", Reply{200, R"({"version":11})"}, 11, false},
      {"the same version", Reply{200, R"({"version":5})"}, 5, false},
      {"the first JSON value counts", Reply{200, R"({"version":12} trailing)"}, 12, false},
      {"a long answer read to 4096 bytes", Reply{200, R"({"version":13})" + std::string(10000, ' ')}, 13, false},
      {"a version past 4096 bytes", Reply{200, std::string(5000, ' ') + R"({"version":13})"}, 5, true},
      {"not JSON", Reply{200, "<html>"}, 5, true},
      {"not an object", Reply{200, "[1]"}, 5, true},
      {"version negative", Reply{200, R"({"version":-1})"}, 5, true},
      {"version fractional", Reply{200, R"({"version":1.5})"}, 5, true},
      {"another status", Reply{500, R"({"version":11})"}, 5, true},
      {"a redirect", Reply{307, R"({"version":11})", {{"Location", "/api/wait?since=5"}}}, 5, true},
  };
  for (auto& c : cases) {
    RelayDouble relay;
    // Closing the socket straight after the upgrade sends every case to the long poll.
    relay.onSocket(SocketScript{}.close());
    relay.on("/api/wait", c.reply);
    auto result = waitOn(relayFor(relay), 5);
    EXPECT_EQ(result.version, c.version) << c.name;
    // In the two long cases the answer is cut at 4096 bytes. A version ahead of the padding is
    // still read; one behind 5000 spaces is lost, and the check fails.
    EXPECT_EQ(result.error.has_value(), c.failed) << c.name;
    if (c.failed && result.error) {
      // Every kind of bad answer gives the same text, so nothing from the relay's answer appears
      // in it.
      EXPECT_EQ(result.error->message, "Version check failed") << c.name;
    }
    // A failed poll is not repeated within the wait, and the redirect back to the same path is not
    // followed.
    EXPECT_EQ(relay.received("/api/wait").size(), 1u) << c.name;
  }

  // No relay at all: the socket and then the long poll fail to connect.
  RelayPtr gone;
  {
    RelayDouble relay;
    // The relay keeps the double's port, but the double is gone at the end of this block, so later
    // connections have nobody to answer them.
    gone = relayFor(relay);
  }
  auto result = waitOn(gone, 5);
  EXPECT_EQ(result.version, 5);
  EXPECT_TRUE(result.error);
}

TEST_F(RelayTransport, CancellingTheWaitClosesTheSocketAndSkipsThePause) {
  RelayDouble relay;
  relay.onSocket(SocketScript{}.hold());
  auto r = relayFor(relay);
  auto ctx = host->child();
  auto pending = asio::co_spawn(asio::make_strand(runner.io), r->wait(ctx, 3), asio::use_future);
  // Cancelling before the upgrade arrived would test a connection attempt instead of an open,
  // silent socket.
  ASSERT_TRUE(RelayDouble::eventually([&] { return relay.received("/api/events").size() == 1; }));
  ctx->cancel();
  auto result = pending.get();
  EXPECT_EQ(result.version, 3);
  ASSERT_TRUE(result.error);
  // Unlike a quiet window, a cancelled wait reports an error, though it still returns the version
  // it was given.
  EXPECT_EQ(result.error->message, "context canceled");
  EXPECT_TRUE(RelayDouble::eventually([&] { return relay.socketsClosedByClient() == 1; }));
  EXPECT_TRUE(relay.received("/api/wait").empty());

  // Cancelled during the pause after a failed socket: no long poll either.
  RelayDouble broken;
  broken.onSocket(SocketScript{}.close());
  auto timings = quickTimings();
  // Far longer than the test should run: if cancelling did not end the pause, get() below would
  // hang, and no poll can slip in before the cancellation.
  timings.fallbackPause = std::chrono::seconds(600);
  auto slow = relayFor(broken, timings);
  auto ctx2 = host->child();
  auto paused = asio::co_spawn(asio::make_strand(runner.io), slow->wait(ctx2, 3), asio::use_future);
  ASSERT_TRUE(RelayDouble::eventually([&] { return broken.received("/api/events").size() == 1; }));
  ctx2->cancel();
  auto second = paused.get();
  ASSERT_TRUE(second.error);
  // The cancelled wait must end without going on to the poll that normally follows the pause.
  EXPECT_TRUE(broken.received("/api/wait").empty());
}

TEST_F(RelayTransport, NoErrorTextCarriesTheToken) {
  RelayDouble relay;
  relay.onSocket(SocketScript{}.close());
  // Not JSON, so the long poll fails too and the wait has an error to inspect.
  relay.on("/api/wait", Reply{200, "nope"});
  auto r = relayFor(relay);
  auto waited = waitOn(r, 1);
  ASSERT_TRUE(waited.error);
  EXPECT_EQ(waited.error->message.find(kToken), std::string::npos);
  // Called directly, because wait() answers a socket failure with the long poll and so would not
  // show this error's text.
  auto socket = run(runner.io, r->waitSocket(host->child(), 1));
  ASSERT_FALSE(socket);
  EXPECT_EQ(socket.error().message.find(kToken), std::string::npos);
  RelayPtr gone;
  {
    RelayDouble shortLived;
    // As the double is destroyed with the block, the request below fails while connecting, a third
    // source of error text.
    gone = relayFor(shortLived);
  }
  auto failed = call(gone, "POST", "/api/desktop/publish", std::string("{}"));
  ASSERT_FALSE(failed);
  // The request carries the token in a header, so a message that quoted the request would reveal
  // it.
  EXPECT_EQ(failed.error().message.find(kToken), std::string::npos);
}

}  // namespace
}  // namespace tandem
