#include <gtest/gtest.h>

#include <latch>
#include <nlohmann/json.hpp>

#include "base/version.h"
#include "server/front_door_rig.h"

namespace server::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using bhttp::verb;

// Starts from previewRequest() and adds the given headers with insert, which keeps duplicates. The
// first Host given drops the default one, so a list with two Host entries really sends two, and a
// single empty one sends none.
bhttp::request<bhttp::string_body> request(verb method, std::string target, const Headers& headers = {},
                                           std::string body = {}) {
  auto req = previewRequest(method, std::move(target));
  bool hostGiven = false;
  for (const auto& [name, value] : headers) {
    if (name == "Host" && !hostGiven) {
      req.erase(bhttp::field::host);
      hostGiven = true;
    }
    // An empty value is left out only for Host. An empty Origin still goes out as a field, which
    // the origin cases depend on.
    if (!value.empty() || name != "Host") req.insert(name, value);
  }
  // An empty body skips prepare_payload(), so the request goes out without a Content-Length
  // computed here.
  if (!body.empty()) {
    req.body() = std::move(body);
    req.prepare_payload();
  }
  return req;
}

// The headers the stand-in core received, from its echo.
std::multimap<std::string, std::string> received(const nlohmann::json& echo) {
  // A multimap, so that a header sent twice shows up twice and a comparison with the expected set
  // fails. Names are lowered because header names ignore case but map keys do not.
  std::multimap<std::string, std::string> out;
  for (const auto& h : echo["headers"]) {
    std::string name = h[0];
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    out.emplace(name, h[1].get<std::string>());
  }
  return out;
}

TEST(FrontDoor, RefusesForeignHostsAndOrigins) {
  FrontDoorRig rig;
  struct Case {
    Headers headers;  // a Host of "" means none at all
    unsigned status;
    std::string body;
  };
  // The match is exact: a missing port, another letter case, a trailing slash or a doubled Host is
  // refused even though the address is the right one. The last case has both headers wrong and
  // expects the host message, so Host is checked before Origin.
  const Case cases[] = {
      {{}, 200, ""},
      {{{"Host", "localhost:38653"}}, 200, ""},
      {{{"Host", "127.0.0.1"}}, 403, "Invalid host\n"},
      {{{"Host", "[::1]:38653"}}, 403, "Invalid host\n"},
      {{{"Host", "LOCALHOST:38653"}}, 403, "Invalid host\n"},
      {{{"Host", "127.0.0.1:38653"}, {"Host", "127.0.0.1:38653"}}, 403, "Invalid host\n"},
      {{{"Host", ""}}, 403, "Invalid host\n"},
      {{{"Origin", "http://127.0.0.1:38653"}}, 200, ""},
      {{{"Origin", "http://localhost:38653"}}, 200, ""},
      {{{"Origin", ""}}, 200, ""},
      {{{"Origin", "null"}}, 403, "Invalid origin\n"},
      {{{"Origin", "http://localhost:38653/"}}, 403, "Invalid origin\n"},
      {{{"Origin", "http://evil.example"}}, 403, "Invalid origin\n"},
      {{{"Host", "evil.example"}, {"Origin", "null"}}, 403, "Invalid host\n"},
  };
  for (const auto& c : cases) {
    // One built-in file, one forwarded path and one Tandem API path, so the check is shown to come
    // before routing.
    for (auto target : {"/app.js", "/echo", "/api/tandem/status"}) {
      auto res = rig.roundTrip(request(verb::get, target, c.headers));
      std::string what = std::string(target) + " " + (c.headers.empty() ? "" : c.headers[0].first + "=" + c.headers[0].second);
      // Here 200 means only that the door did not refuse. The status itself is not compared, since
      // the Tandem path may answer something else.
      if (c.status == 200) {
        EXPECT_NE(res.body(), "Invalid host\n") << what;
        EXPECT_NE(res.body(), "Invalid origin\n") << what;
        continue;
      }
      EXPECT_EQ(res.result_int(), c.status) << what;
      EXPECT_EQ(res.body(), c.body) << what;
      EXPECT_EQ(res[bhttp::field::content_type], "text/plain; charset=utf-8") << what;
      EXPECT_EQ(res["X-Content-Type-Options"], "nosniff") << what;
      EXPECT_TRUE(carriesNoSecurityHeaders(res)) << what;
    }
  }
  // Five cases expect 200, and of the three targets only /echo goes to the core, hence 5.
  EXPECT_EQ(rig.core->state().requests.load(), 5);  // only the accepted /echo requests got through
}

TEST(FrontDoor, RoutesAndWhereTheSecurityHeadersGo) {
  auto files = builtInFiles();
  FrontDoorRig rig(files);
  struct Case {
    verb method;
    std::string target;
    unsigned status;
    bool security;            // all five headers, or none of them
    std::string contentType;  // empty: not checked
    std::string body;         // "*": not checked
  };
  const std::string js = "text/javascript; charset=utf-8";
  const std::string txt = "text/plain; charset=utf-8";
  // Built-in paths match after decoding and without the query, so "/app%2Ejs" finds app.js. A near
  // miss such as "/app.js/" is forwarded instead, and its 404 is the core's own, which is why it
  // carries no security headers. A wrong method on a built-in path is a 405 from the front door
  // and does not fall through to the core.
  const Case cases[] = {
      {verb::get, "/", 200, true, "text/html; charset=utf-8", indexHtml},
      {verb::get, "/index.html?intro=1", 200, true, "text/html; charset=utf-8", indexHtml},
      {verb::get, "/app.js", 200, true, js, files["web/app.js"]},
      {verb::get, "/app%2Ejs", 200, true, js, files["web/app.js"]},
      {verb::get, "/tandem.js", 200, true, js, files["web/tandem.js"]},
      {verb::get, "/tandem-qr.js", 200, true, js, files["web/tandem-qr.js"]},
      {verb::get, "/Korvel-Privacy-Policy.txt", 200, true, txt, files["web/Korvel-Privacy-Policy.txt"]},
      {verb::get, "/Tandem-Privacy-Notice.txt", 200, true, txt, files["web/Tandem-Privacy-Notice.txt"]},
      {verb::get, "/Korvel-License-Agreement.txt", 200, true, txt, files["web/Korvel-License-Agreement.txt"]},
      {verb::post, "/app.js", 405, true, "", ""},
      {verb::delete_, "/", 405, true, "", ""},
      {verb::put, "/Korvel-License-Agreement.txt", 405, true, "", ""},
      {verb::get, "/api/tandem-preview-health", 200, true, txt, korvel::versionText},
      {verb::post, "/api/tandem-preview-health", 405, true, "", ""},
      {verb::post, "/api/tandem/status", 403, true, txt, "Forbidden\n"},
      {verb::get, "/app.js/", 404, false, "", "404 page not found\n"},
      {verb::get, "/api/tandem", 404, false, "", "404 page not found\n"},
      {verb::get, "/api/tandem-preview-health/", 404, false, "", "404 page not found\n"},
      {verb::get, "/style.css", 404, false, "", "404 page not found\n"},
      {verb::get, "/echo", 200, false, "application/json", "*"},
      {verb::get, "/%zz", 400, false, txt, "Bad request\n"},
  };
  for (const auto& c : cases) {
    auto res = rig.roundTrip(request(c.method, c.target));
    std::string what = std::string(bhttp::to_string(c.method)) + " " + c.target;
    EXPECT_EQ(res.result_int(), c.status) << what;
    EXPECT_EQ(c.security ? carriesSecurityHeaders(res) : carriesNoSecurityHeaders(res), true) << what;
    if (!c.contentType.empty()) {
      EXPECT_EQ(res[bhttp::field::content_type], c.contentType) << what;
    }
    if (c.body != "*") {
      EXPECT_EQ(res.body(), c.body) << what;
    }
    // Limited to the host's own successful answers, whose exact body is in the table. The /echo
    // case has "*" there, whose size of 1 would mean nothing.
    if (c.status == 200 && c.security) {
      EXPECT_EQ(res[bhttp::field::content_length], std::to_string(c.body.size())) << what;
    }
  }
}

TEST(FrontDoor, MissingBuiltInFileIs500WithSecurityHeaders) {
  auto files = builtInFiles();
  // Only this one entry is missing, so the last check can show that a gap in the files breaks its
  // own path and no other.
  files.erase("web/tandem-qr.js");
  FrontDoorRig rig(files);
  auto res = rig.roundTrip(request(verb::get, "/tandem-qr.js"));
  EXPECT_EQ(res.result_int(), 500u);
  EXPECT_EQ(res.body(), "Preview resource unavailable\n");
  EXPECT_EQ(res[bhttp::field::content_type], "text/plain; charset=utf-8");
  EXPECT_TRUE(carriesSecurityHeaders(res));
  EXPECT_EQ(rig.roundTrip(request(verb::get, "/tandem.js")).result_int(), 200u);
}

TEST(FrontDoor, IntroMarkerGoesOutOnceAndHeadLeavesItAlone) {
  FrontDoorRig rig;
  const std::string marked = R"(<body data-intro-complete="true">)";
  auto c = rig.connect();  // one keep-alive connection for all of it

  *rig.intro = 1;
  // HEAD comes first, while the flag is still set. It must report the length of the unmarked page
  // and leave the flag at 1, or the GET after it would find nothing to mark.
  auto head = c.roundTrip(request(verb::head, "/"));
  EXPECT_EQ(head.result_int(), 200u);
  EXPECT_EQ(head[bhttp::field::content_length], std::to_string(indexHtml.size()));
  EXPECT_EQ(head[bhttp::field::content_type], "text/html; charset=utf-8");
  EXPECT_TRUE(carriesSecurityHeaders(head));
  EXPECT_TRUE(head.body().empty());
  EXPECT_EQ(rig.intro->load(), 1);

  auto first = c.roundTrip(request(verb::get, "/"));
  EXPECT_NE(first.body().find(marked), std::string::npos);
  // The marker adds a space, the 19 characters of data-intro-complete and the 7 of ="true", which
  // makes 27. Content-Length must grow with it, or the browser would cut the page short.
  EXPECT_EQ(first.body().size(), indexHtml.size() + 27);
  EXPECT_EQ(first[bhttp::field::content_length], std::to_string(indexHtml.size() + 27));
  // Serving the marked page clears the flag, so the next GET gets the plain page.
  EXPECT_EQ(rig.intro->load(), 0);
  EXPECT_EQ(c.roundTrip(request(verb::get, "/")).body(), indexHtml);

  *rig.intro = 1;  // "/index.html" and "/" share the one flag
  EXPECT_NE(c.roundTrip(request(verb::get, "/index.html")).body().find(marked), std::string::npos);
  EXPECT_EQ(c.roundTrip(request(verb::get, "/")).body(), indexHtml);
}

TEST(FrontDoor, IntroMarkerExactlyOnceUnderConcurrentGets) {
  FrontDoorRig rig;
  for (int round = 0; round < 5; ++round) {
    *rig.intro = 1;
    constexpr int n = 16;
    // Counts all 16 threads, so no request goes out before every connection is open. Without it
    // the early threads could finish before the late ones start and the race would not be
    // exercised.
    std::latch start(n);
    std::atomic<int> marked{0}, plain{0};
    std::vector<std::thread> browsers;
    for (int i = 0; i < n; ++i) {
      // The index is captured by value because the loop goes on changing it. The latch and the
      // counters are captured by reference and live for one round, so the threads must be joined
      // before the round ends.
      browsers.emplace_back([&, i] {
        auto c = rig.connect();
        start.arrive_and_wait();
        auto res = c.roundTrip(request(verb::get, i % 2 ? "/" : "/index.html"));
        (res.body().find("data-intro-complete") != std::string::npos ? marked : plain)++;
      });
    }
    for (auto& b : browsers) b.join();
    // A separate read and clear of the flag could mark two pages, and a lost update none. One
    // marked page and 15 plain ones rule out both.
    EXPECT_EQ(marked.load(), 1) << "round " << round;
    EXPECT_EQ(plain.load(), n - 1) << "round " << round;
  }
}

TEST(FrontDoor, ForwardedRequestLooksSameOriginToTheCore) {
  FrontDoorRig rig;
  const std::string core = rig.core->origin();
  const std::string coreHost = core.substr(7);
  // The target holds escapes that could be decoded, %41 and %20, and must reach the core byte for
  // byte. Connection names X-Secret, which makes that header hop-by-hop, so it has to vanish along
  // with the forwarding headers and Keep-Alive.
  auto res = rig.roundTrip(request(verb::post, "/echo/%41b?q=%20x&y",
                                   {{"Host", "localhost:38653"},
                                    {"Origin", "http://localhost:38653"},
                                    {"Referer", "http://localhost:38653/"},
                                    {"X-Forwarded-For", "10.0.0.1"},
                                    {"X-Forwarded-Host", "elsewhere"},
                                    {"X-Forwarded-Proto", "https"},
                                    {"Forwarded", "for=10.0.0.1"},
                                    {"Connection", "X-Secret"},
                                    {"X-Secret", "hop"},
                                    {"Keep-Alive", "timeout=5"},
                                    {"X-Korvel", korvel::markerValue},
                                    {"Sec-Fetch-Site", "same-origin"},
                                    {"Cookie", "a=b"},
                                    {"Content-Type", "application/json"}},
                                   R"({"tasks":[]})"));
  ASSERT_EQ(res.result_int(), 200u);
  EXPECT_TRUE(carriesNoSecurityHeaders(res));
  auto echo = nlohmann::json::parse(res.body());
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["target"], "/echo/%41b?q=%20x&y");
  EXPECT_EQ(echo["version"], 11);
  EXPECT_EQ(echo["body"], R"({"tasks":[]})");
  auto h = received(echo);
  // The whole set is compared, so a header that slips through fails the test just as a missing one
  // does. The body {"tasks":[]} is 12 bytes long, which gives the content-length.
  const std::multimap<std::string, std::string> expected = {
      {"host", coreHost},
      {"origin", core},
      {"referer", core + "/"},
      {"x-korvel", korvel::markerValue},
      {"sec-fetch-site", "same-origin"},
      {"cookie", "a=b"},
      {"content-type", "application/json"},
      {"content-length", "12"},
  };
  EXPECT_EQ(h, expected);

  // Without an Origin none is sent; a Referer elsewhere passes unchanged.
  auto plain = nlohmann::json::parse(
      rig.roundTrip(request(verb::get, "/echo", {{"Referer", "http://127.0.0.1:38653"}})).body());
  auto ph = received(plain);
  EXPECT_EQ(ph.count("origin"), 0u);
  // This Referer is the preview origin without a "/" after it. moveOrigin() moves only a value
  // that goes on with a slash, so it stays as it is.
  EXPECT_EQ(ph.find("referer")->second, "http://127.0.0.1:38653");
}

TEST(FrontDoor, ChunkedAndExpectContinueBodiesReachTheCore) {
  FrontDoorRig rig;
  auto c = rig.connect();
  // Two chunks of 3 and 4 bytes must come out as one 7-byte body. The core still sees chunked
  // framing, because the length is not known when forwarding starts.
  c.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1:38653\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n");
  auto res = c.read();
  ASSERT_EQ(res.result_int(), 200u);
  auto echo = nlohmann::json::parse(res.body());
  EXPECT_EQ(echo["body"], "abcdefg");
  EXPECT_EQ(received(echo).find("transfer-encoding")->second, "chunked");

  // The body is held back until the interim answer arrives, as a browser using Expect may do. If
  // the front door waited for the body first, both sides would wait on each other.
  c.send("PUT /echo HTTP/1.1\r\nHost: 127.0.0.1:38653\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  std::string interim;
  while (interim.find("\r\n\r\n") == std::string::npos) interim += c.readSome();
  // Equality, not a search: nothing of the final answer may follow before the body has been sent.
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("hello");
  auto put = c.read();
  ASSERT_EQ(put.result_int(), 200u);
  auto putEcho = nlohmann::json::parse(put.body());
  EXPECT_EQ(putEcho["body"], "hello");
  // The front door has dealt with the expectation itself, so it must not be passed on to the core.
  EXPECT_EQ(received(putEcho).count("expect"), 0u);
}

TEST(FrontDoor, ForwardedHeadGetsTheHeaderOnly) {
  FrontDoorRig rig;
  auto c = rig.connect();
  // The stand-in answers HEAD with a body it should not send; the browser still sees none.
  auto head = c.roundTrip(request(verb::head, "/api/health"));
  EXPECT_EQ(head.result_int(), 200u);
  // The length tells what a GET would return, so it passes through although no body follows.
  EXPECT_EQ(head[bhttp::field::content_length], "12");
  EXPECT_TRUE(head.body().empty());
  // Sent on the same connection on purpose: body bytes left over from the HEAD would be taken for
  // the start of this answer.
  auto next = c.roundTrip(request(verb::get, "/api/health"));
  EXPECT_EQ(next.body(), std::string(korvel::coreVersionText) + "\n");

  // Nor the end of a chunked body: the browser would read it as the start of the next answer.
  rig.core->state().eventsReleased = 3;
  // All three events were released beforehand, so the core has its complete stream to send and
  // does not hold the answer open.
  auto chunked = c.roundTrip(request(verb::head, "/events"));
  EXPECT_EQ(chunked.result_int(), 200u);
  EXPECT_TRUE(chunked.chunked());
  auto after = c.roundTrip(request(verb::get, "/api/health"));
  EXPECT_EQ(after.result_int(), 200u);
  EXPECT_EQ(after.body(), std::string(korvel::coreVersionText) + "\n");
}

TEST(FrontDoor, RedirectsOnTheCoreComeBackOnThePreview) {
  FrontDoorRig rig;
  auto home = rig.roundTrip(request(verb::get, "/redirect/home"));
  EXPECT_EQ(home.result_int(), 302u);
  EXPECT_EQ(home[bhttp::field::location], "http://127.0.0.1:38653/x");
  EXPECT_TRUE(carriesNoSecurityHeaders(home));
  auto away = rig.roundTrip(request(verb::get, "/redirect/away"));
  // This address is not the core's origin, so the Location must come back untouched.
  EXPECT_EQ(away[bhttp::field::location], "http://127.0.0.2:9/x");
}

TEST(FrontDoor, EventStreamsArriveEventByEvent) {
  struct Case {
    std::string target;
    std::string framing;  // the header the browser must see
    std::string end;      // what ends the stream
  };
  // The three ways a body can end: a last chunk, a known length, or the close of the connection.
  // Each event, such as "data: 1\n\n", is 9 bytes, so three of them make the Content-Length of 27.
  const Case cases[] = {
      {"/events", "Transfer-Encoding: chunked", "0\r\n\r\n"},
      {"/events-length", "Content-Length: 27", ""},
      {"/events-close", "Connection: close", ""},
  };
  for (const auto& c : cases) {
    // A new rig for each case starts again with no event released.
    FrontDoorRig rig;
    auto client = rig.connect();
    client.send("GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:38653\r\nAccept: text/event-stream\r\n\r\n");
    std::string seen;
    while (seen.find("\r\n\r\n") == std::string::npos) seen += client.readSome();
    EXPECT_NE(seen.find(c.framing), std::string::npos) << c.target << ": " << seen;
    EXPECT_NE(seen.find("Content-Type: text/event-stream"), std::string::npos) << c.target;
    // The header has to arrive on its own, before there is any event to send with it.
    EXPECT_EQ(seen.find("data:"), std::string::npos) << c.target;
    for (int i = 1; i <= 3; ++i) {
      // The next event is released only after the one before it has been seen. A proxy that
      // collected the stream would leave the loop below waiting rather than fail a comparison.
      rig.core->state().eventsReleased = i;
      const std::string event = "data: " + std::to_string(i) + "\n\n";
      while (seen.find(event) == std::string::npos) seen += client.readSome();
    }
    if (c.framing == "Connection: close") {
      seen += client.drain();  // the browser learns of the end by the close
    } else {
      // The last chunk has to be read off before the connection is used again, or it would stand
      // in front of the next answer. The stream with a length has nothing after its 27 bytes.
      if (!c.end.empty())
        while (!seen.ends_with(c.end)) seen += client.readSome();
      // The connection is still good for another request.
      auto next = client.roundTrip(request(verb::get, "/app.js"));
      EXPECT_EQ(next.result_int(), 200u) << c.target;
    }
  }
}

TEST(FrontDoor, BrowserGoingAwayEndsTheCoreConnection) {
  FrontDoorRig rig;
  auto& st = rig.core->state();
  {
    auto client = rig.connect();
    client.send("GET /api/window HTTP/1.1\r\nHost: 127.0.0.1:38653\r\nAccept: text/event-stream\r\n\r\n");
    std::string seen;
    while (seen.find(": open\n\n") == std::string::npos) seen += client.readSome();
    // The core counts the window once its first bytes are written, which may be after they arrive.
    EXPECT_TRUE(eventually([&] { return st.windowsOpened.load() == 1; }));
    // Rules out a core connection that had already ended by itself, so the count that follows can
    // be put down to the browser's close.
    EXPECT_EQ(st.windowsClosed.load(), 0);
    client.close();
  }
  // The stream is idle at this point, so the front door has to notice the browser's close without
  // having anything to write to it.
  EXPECT_TRUE(eventually([&] { return st.windowsClosed.load() == 1; }));
  // The front door carries on.
  EXPECT_EQ(rig.roundTrip(request(verb::get, "/echo")).result_int(), 200u);
}

TEST(FrontDoor, StoppedCoreGives502WhileBuiltInsAreServed) {
  FrontDoorRig rig;
  auto c = rig.connect();
  ASSERT_EQ(c.roundTrip(request(verb::get, "/echo")).result_int(), 200u);  // leaves a pooled connection
  rig.core->stop();

  struct Case {
    verb method;
    std::string target;
    std::string body;
  };
  // Covers methods with and without a body. /style.css is here because it is not built in, so it
  // depends on the core like the API paths do.
  const Case cases[] = {
      {verb::get, "/echo", ""},
      {verb::get, "/api/data", ""},
      {verb::put, "/api/data", R"({"version":1})"},
      {verb::post, "/api/quit", ""},
      {verb::get, "/style.css", ""},
      {verb::head, "/echo", ""},
  };
  for (const auto& k : cases) {
    auto res = rig.roundTrip(request(k.method, k.target, {}, k.body));
    std::string what = std::string(bhttp::to_string(k.method)) + " " + k.target;
    EXPECT_EQ(res.result_int(), 502u) << what;
    EXPECT_EQ(res.body(), k.method == verb::head ? "" : "Korvel core unavailable\n") << what;
    EXPECT_EQ(res[bhttp::field::content_type], "text/plain; charset=utf-8") << what;
    EXPECT_TRUE(carriesNoSecurityHeaders(res)) << what;
  }
  // The 502 must not cost the browser its connection: c was opened before the core stopped and
  // goes on to get a built-in file too.
  auto still = c.roundTrip(request(verb::get, "/echo"));  // the same browser connection
  EXPECT_EQ(still.result_int(), 502u);
  EXPECT_EQ(c.roundTrip(request(verb::get, "/app.js")).result_int(), 200u);
  EXPECT_EQ(rig.roundTrip(request(verb::get, "/")).body(), indexHtml);
  EXPECT_EQ(rig.roundTrip(request(verb::get, "/api/tandem-preview-health")).body(), korvel::versionText);
}

// Requests without a body take a pooled connection without looking at it first: one the core has
// closed meanwhile must cost them nothing but a fresh connection.
TEST(FrontDoor, BodylessRequestsPassOverConnectionsTheCoreClosed) {
  // Every answer is followed by the core dropping the connection without saying so, so the proxy
  // keeps each one, and each next request meets a closed one.
  ScriptedCore core([](const ScriptedRequest&) { return ScriptedAnswer(200, "ok", {}, false, true); });
  FrontDoorRig rig(builtInFiles(), core.origin());
  auto c = rig.connect();
  // Bodyless methods other than GET are included, since each of them has to get past a dead
  // connection as well.
  const std::pair<verb, std::string> asked[] = {
      {verb::get, "/a"}, {verb::head, "/b"}, {verb::delete_, "/c"}, {verb::get, "/d"}, {verb::options, "/e"},
  };
  for (const auto& [method, target] : asked) {
    auto res = c.roundTrip(request(method, target));
    EXPECT_EQ(res.result_int(), 200u) << target;
    EXPECT_EQ(res.body(), method == verb::head ? "" : "ok") << target;
  }
  auto seen = core.requests();
  // A request that was sent again after the core had already taken it would make this list longer
  // than the one asked.
  ASSERT_EQ(seen.size(), std::size(asked)) << "each request reached the core exactly once";
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].target, asked[i].second);
}

TEST(FrontDoor, LargePutIsStreamedNotBuffered) {
  FrontDoorRig rig;
  constexpr std::size_t total = 64u << 20;
  constexpr std::size_t first = 1u << 20;
  std::string piece(1u << 20, '\0');
  // The hash of no bytes is the starting value. Each piece is then folded in, so the result
  // matches a hash over the whole body without holding it all.
  std::uint64_t hash = fnv1a({});
  auto c = rig.connect();
  c.send("PUT /upload HTTP/1.1\r\nHost: 127.0.0.1:38653\r\nContent-Type: application/octet-stream\r\n"
         "Content-Length: " + std::to_string(total) + "\r\n\r\n");
  for (std::size_t sent = 0, n = 0; sent < total; sent += piece.size(), ++n) {
    // The content depends on the piece number as well: piece 0 begins 0, 31, 62 and piece 1 begins
    // 7, 38, 69. A lost, repeated or swapped piece therefore changes the hash.
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>((i * 31 + n * 7) & 0xff);
    hash = fnv1a(piece, hash);
    c.send(piece);
    // The core has the first megabyte before the browser sends the second: nothing waits for the whole body.
    if (sent == 0) {
      ASSERT_TRUE(eventually([&] { return rig.core->state().uploadBytes.load() >= first; }));
    }
  }
  auto res = c.read();
  ASSERT_EQ(res.result_int(), 200u);
  auto out = nlohmann::json::parse(res.body());
  EXPECT_EQ(out["bytes"], total);
  // The core sends the hash as decimal text, so it is compared as a string and no 64-bit digits
  // are at stake in a JSON number.
  EXPECT_EQ(out["hash"], std::to_string(hash));
  // The upload was read to its exact end, so the same connection can carry another request.
  EXPECT_EQ(c.roundTrip(request(verb::get, "/app.js")).result_int(), 200u);
}

TEST(FrontDoor, ConcurrentRequestsShareThePoolWithoutCrossTalk) {
  FrontDoorRig rig;
  constexpr int browsers = 24, each = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int b = 0; b < browsers; ++b) {
    threads.emplace_back([&, b] {
      auto c = rig.connect();
      for (int i = 0; i < each; ++i) {
        // Browser and index make every target unique, so an answer that went to the wrong
        // connection is recognised by its target.
        std::string target = "/echo?b=" + std::to_string(b) + "&i=" + std::to_string(i);
        // Every third request is a PUT, whose body of 100 + i bytes differs in length from its
        // neighbours. Bodies and bodyless requests thus mix on the pooled connections.
        auto res = i % 3 ? c.roundTrip(request(verb::get, target))
                         : c.roundTrip(request(verb::put, target, {}, std::string(100 + i, 'x')));
        // Parsing with exceptions off turns a broken answer into a discarded value that is
        // counted. An exception leaving the thread would end the whole test program.
        auto echo = nlohmann::json::parse(res.body(), nullptr, false);
        if (echo.is_discarded() || echo["target"] != target) wrong++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(FrontDoor, Http10BrowserGetsACloseDelimitedStream) {
  FrontDoorRig rig;
  auto c = rig.connect();
  c.send("GET /events HTTP/1.0\r\nHost: 127.0.0.1:38653\r\n\r\n");
  rig.core->state().eventsReleased = 3;
  // HTTP/1.0 has no chunked coding, so the close is the only sign of the end, and drain() reads up
  // to it.
  auto all = c.drain();
  EXPECT_TRUE(all.starts_with("HTTP/1.0 200 OK\r\n")) << all;
  EXPECT_EQ(all.find("chunked"), std::string::npos) << all;
  // The first event follows the blank line directly, which shows that no chunk sizes were mixed
  // into the body.
  EXPECT_TRUE(all.ends_with("\r\n\r\ndata: 1\n\ndata: 2\n\ndata: 3\n\n")) << all;
}

TEST(FrontDoor, ApiRefusesRequestsFromOtherSites) {
  FrontDoorRig rig;
  struct Case {
    verb method;
    std::string target;
    std::string site;  // empty: no Sec-Fetch-Site at all
    unsigned status;
    std::string body;  // "*": not checked
  };
  // The rule covers /api/ paths only: /echo and /app.js are served even to a cross-site request. A
  // missing header passes, as do "same-origin" and "none", while "Cross-Site" shows that unusual
  // letter case does not get a request through.
  const Case cases[] = {
      {verb::get, "/api/window", "cross-site", 403, "Invalid origin\n"},
      {verb::get, "/api/health", "same-site", 403, "Invalid origin\n"},
      {verb::put, "/api/data", "Cross-Site", 403, "Invalid origin\n"},
      {verb::get, "/api/tandem-preview-health", "cross-site", 403, "Invalid origin\n"},
      {verb::get, "/api/health", "same-origin", 200, std::string(korvel::coreVersionText) + "\n"},
      {verb::get, "/api/health", "none", 200, std::string(korvel::coreVersionText) + "\n"},
      {verb::get, "/api/health", "", 200, std::string(korvel::coreVersionText) + "\n"},
      {verb::get, "/echo", "cross-site", 200, "*"},
      {verb::get, "/app.js", "cross-site", 200, "*"},
      {verb::post, "/api/tandem/status", "cross-site", 403, "Forbidden\n"},  // the Tandem API's own guard
  };
  for (const auto& c : cases) {
    Headers headers;
    if (!c.site.empty()) headers.emplace_back("Sec-Fetch-Site", c.site);
    auto res = rig.roundTrip(request(c.method, c.target, headers, c.method == verb::put ? "{}" : ""));
    std::string what = c.target + " " + c.site;
    EXPECT_EQ(res.result_int(), c.status) << what;
    if (c.body != "*") {
      EXPECT_EQ(res.body(), c.body) << what;
    }
  }
  // Three accepted /api/health requests and one /echo make 4; /app.js is answered by the front
  // door itself.
  EXPECT_EQ(rig.core->state().requests.load(), 4) << "the refused requests never reach the core";
}

// The stand-in answers 404 to a path it does not know without reading the body: an early answer.
TEST(FrontDoor, EarlyAnswerReachesTheBrowserWhileItHoldsBackTheBody) {
  FrontDoorRig rig;
  const std::string part(4096, 'x');
  for (bool expectContinue : {false, true}) {
    auto c = rig.connect();
    // Announces 300000000 bytes but sends 4096 and then waits. A front door that wanted the whole
    // body before relaying an answer would never get that far. With Expect, the first part goes
    // out without waiting for the 100.
    c.send("PUT /nowhere HTTP/1.1\r\nHost: 127.0.0.1:38653\r\nContent-Length: 300000000\r\n" +
           std::string(expectContinue ? "Expect: 100-continue\r\n" : "") + "\r\n" + part);
    auto res = c.read();
    if (res.result_int() == 100) res = c.read();  // the core may answer before the proxy said go on
    EXPECT_EQ(res.result_int(), 404u) << expectContinue;
    EXPECT_EQ(res.body(), "404 page not found\n");
    EXPECT_FALSE(res.keep_alive()) << "the rest of the body is never read, so the connection ends";
    EXPECT_EQ(c.drain(), "");
  }
  // Only the browser's own connection was given up; a new one is served as usual.
  EXPECT_EQ(rig.roundTrip(request(verb::put, "/echo", {}, "after")).result_int(), 200u);
}

TEST(FrontDoor, StalledBodyEndsTheConnection) {
  net::http::ServerSettings settings;
  // Kept short so that the stall is detected quickly; the test sends a few bytes and then nothing.
  settings.bodyStallTimeout = std::chrono::milliseconds(100);
  FrontDoorRig rig(builtInFiles(), {}, {}, settings);
  // A small body, and one large enough to go through the proxy's large pieces.
  for (std::uint64_t length : {1000ull, 300000000ull}) {
    // Both rounds use the same core, so the counter has to start from zero again for the check on
    // 10 bytes to hold.
    rig.core->state().uploadBytes = 0;
    auto c = rig.connect();
    c.send("PUT /upload HTTP/1.1\r\nHost: 127.0.0.1:38653\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n0123456789");
    EXPECT_EQ(c.drain(), "") << length << ": closed without an answer once the body stopped coming";
    // The ten bytes sent before the stall were forwarded as they came, not held back for the rest
    // of the body.
    EXPECT_TRUE(eventually([&] { return rig.core->state().uploadBytes.load() == 10; })) << length;
  }
  EXPECT_EQ(rig.roundTrip(request(verb::get, "/app.js")).result_int(), 200u);
}

}  // namespace
}  // namespace server::testing
