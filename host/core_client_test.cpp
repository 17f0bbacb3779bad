/*
 * Drives the core client over real connections to a scripted core, whose handler picks each answer
 * and which records each request it gets. The tests look at both ends: the status, headers and
 * body the client returns, and the method, target, headers and client port the core saw. The
 * client's event loop and connection pool are shared by the whole process, so they outlive each
 * test; the scripted cores do not.
 */
#include "host/core_client.h"

#include <gtest/gtest.h>

#include "base/version.h"
#include "server/scripted_core.h"

namespace host {
namespace {

using server::testing::ScriptedAnswer;
using server::testing::ScriptedCore;
using server::testing::ScriptedRequest;

TEST(CoreHealth, AcceptsOnlyTheCoreVersion) {
  struct Case {
    int status;
    std::string body;
    bool healthy;
  };
  // Two rows probe the 128-byte window. With 200 spaces after the version, the trailing text lies
  // beyond the window and only spaces are trimmed, so the answer passes; with 100 spaces the x is
  // still inside and fails it. The last three rows carry the right text under a wrong status.
  const Case cases[] = {
      {200, std::string(korvel::coreVersionText) + "\n", true},
      {200, korvel::coreVersionText, true},
      {200, " \t\r\nKorvel " KORVEL_CORE_VERSION " \r\n", true},
      {200, korvel::coreVersionText + std::string(200, ' ') + "trailing text beyond the first 128 bytes", true},
      {200, "korvel " KORVEL_CORE_VERSION "\n", false},
      {200, "KORVEL " KORVEL_CORE_VERSION, false},
      {200, "Korvel " KORVEL_CORE_VERSION " beta", false},
      {200, "Korvel 8.3", false},
      {200, korvel::coreVersionText + std::string(100, ' ') + "x", false},
      {200, "", false},
      {201, korvel::coreVersionText, false},
      {503, korvel::coreVersionText, false},
      {302, korvel::coreVersionText, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " \"" + c.body.substr(0, 40) + "\"");
    ScriptedCore core([&](const ScriptedRequest&) { return ScriptedAnswer{c.status, c.body}; });
    EXPECT_EQ(coreHealth(net::Context::background(), core.origin()), c.healthy);
    // One request per check: an unwelcome status is not tried again, and the 302 is not followed.
    ASSERT_EQ(core.requests().size(), 1u);
    EXPECT_EQ(core.requests()[0].method, "GET");
    EXPECT_EQ(core.requests()[0].target, "/api/health");
  }
}

TEST(CoreHealth, NothingListeningIsUnhealthy) {
  std::string origin;
  {
    // The core lives only in this block. Its origin is copied out, so the check below goes to a
    // port that was just given up.
    ScriptedCore gone([](const ScriptedRequest&) { return ScriptedAnswer{}; });
    origin = gone.origin();
  }
  EXPECT_FALSE(coreHealth(net::Context::background(), origin));
}

TEST(RequestCore, SendsTheMarkerHeadersAndReturnsRedirectsUnfollowed) {
  // A client that followed the redirect would get a 200 here and leave a second request in the
  // record.
  ScriptedCore core([](const ScriptedRequest& r) {
    if (r.target == "/api/quit") return ScriptedAnswer{302, "", {{"Location", "/elsewhere"}}};
    return ScriptedAnswer{200, "elsewhere"};
  });
  auto res = requestCore(net::Context::background(), core.origin(), "/api/quit", "POST");
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->header("location"), "/elsewhere");
  res->body.close();

  auto seen = core.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].headers["x-korvel"], korvel::markerValue);
  EXPECT_EQ(seen[0].headers["origin"], core.origin());
  EXPECT_EQ(seen[0].headers["sec-fetch-site"], "same-origin");
  EXPECT_EQ(seen[0].headers["host"], core.origin().substr(7));
  EXPECT_EQ(seen[0].headers.count("x-korvel-secret"), 0u);  // none given, none sent
}

TEST(RequestCore, CarriesTheCoreSecretWhenGiven) {
  ScriptedCore core([](const ScriptedRequest&) { return ScriptedAnswer{200, korvel::coreVersionText}; });
  EXPECT_TRUE(coreHealth(net::Context::background(), core.origin(), "s3cret"));
  auto quit = requestCore(net::Context::background(), core.origin(), "/api/quit", "POST", "s3cret");
  ASSERT_TRUE(quit);
  quit->body.close();
  auto seen = core.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (auto& r : seen) EXPECT_EQ(r.headers["x-korvel-secret"], "s3cret") << r.target;
}

TEST(RequestCore, PathIsAppendedToTheBaseAsItIs) {
  ScriptedCore core([](const ScriptedRequest&) { return ScriptedAnswer{204}; });
  auto res = requestCore(net::Context::background(), core.origin(), "/api/presentation?x=1", "GET");
  ASSERT_TRUE(res);
  EXPECT_EQ(core.requests().at(0).target, "/api/presentation?x=1");
  // Both addresses are refused while being parsed, before a connection is tried: the first for its
  // scheme, the second because 99999 is above 65535.
  EXPECT_FALSE(requestCore(net::Context::background(), "https://127.0.0.1:1", "/", "GET"));
  EXPECT_FALSE(requestCore(net::Context::background(), "http://127.0.0.1:99999", "/", "GET"));
}

TEST(RequestCore, BodiesAreReadThroughALimit) {
  std::string big(100000, 'b');
  ScriptedCore core([&](const ScriptedRequest&) { return ScriptedAnswer{200, big}; });
  auto res = requestCore(net::Context::background(), core.origin(), "/big", "GET");
  ASSERT_TRUE(res);
  auto first = res->body.readUpTo(10);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::string(10, 'b'));
  // Picks up where the first read stopped. The limit of 1 MiB exceeds the 99990 bytes left, so the
  // read runs to the end of the body, and a later one yields an empty text, not an error.
  auto rest = res->body.readUpTo(1 << 20);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->size(), big.size() - 10);
  auto end = res->body.readUpTo(10);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->empty());
}

TEST(RequestCore, ConnectionsAreReusedAndAStaleOneIsReplaced) {
  bool closeAfter = false;
  ScriptedCore core([&](const ScriptedRequest&) { return ScriptedAnswer{200, korvel::coreVersionText, {}, false, closeAfter}; });
  auto bg = net::Context::background();
  ASSERT_TRUE(coreHealth(bg, core.origin()));
  ASSERT_TRUE(coreHealth(bg, core.origin()));
  auto seen = core.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The same client port means the same connection. It went back to the pool because the health
  // check read its short body to the end.
  EXPECT_EQ(seen[0].clientPort, seen[1].clientPort);

  // The core drops the kept-alive connection without a word; the next request must not fail.
  closeAfter = true;
  ASSERT_TRUE(coreHealth(bg, core.origin()));
  closeAfter = false;
  // The closed connection is either noticed when it is taken from the pool, or it fails before a
  // byte of the answer arrives, and the GET is then sent once more on a new connection.
  EXPECT_TRUE(coreHealth(bg, core.origin()));
  seen = core.requests();
  EXPECT_NE(seen.back().clientPort, seen[0].clientPort);
}

TEST(RequestCore, TheContextEndsAHangingRequest) {
  ScriptedCore core([](const ScriptedRequest& r) { return ScriptedAnswer{200, korvel::coreVersionText, {}, r.target == "/hang"}; });
  auto limited = net::Context::background()->withTimeout(std::chrono::milliseconds(100));
  // The 100 ms of the caller's context end this well before the client's own 8 s. The expiry
  // closes the socket, which wakes the pending read, and the error then names the timeout.
  auto res = requestCore(limited, core.origin(), "/hang", "GET");
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().message.find("timed out"), std::string::npos) << res.error().message;

  auto cancelled = net::Context::background();
  cancelled->cancel();
  EXPECT_FALSE(requestCore(cancelled, core.origin(), "/api/health", "GET"));
  // A request cut off midway must leave the shared loop able to serve the next one.
  EXPECT_TRUE(coreHealth(net::Context::background(), core.origin()));
}

}  // namespace
}  // namespace host
