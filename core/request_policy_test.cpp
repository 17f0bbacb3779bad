/*
 * Runs the request checks and the route table on hand-written header values, without a socket.
 * Most policy cases go through check(), which fills in the right secret so that a refusal must
 * come from the host, origin or marker. The secret has its own test that calls checkRequest()
 * directly. Since all refusals share status 403, separate assertions compare the messages to tell
 * which check refused.
 */
#include "core/request_policy.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/version.h"

namespace core {
namespace {

// The host and origin texts in the cases spell this number out, so they have to change along with
// it.
constexpr unsigned short port = 40123;
// It is 32 characters long, and the prefix case below relies on that when it takes the first 31.
constexpr std::string_view secret = "0123456789abcdef0123456789abcdef";

// The request as the host sends it, with the secret, so each case shows one other property.
std::optional<Refusal> check(RequestFacts facts) {
  facts.secret = secret;
  return checkRequest(facts, port, secret);
}

// The cases fill RequestFacts by position: method, host, origin, repeated origin, marker.
// Reordering that struct's fields would change what they mean or stop them compiling.
struct PolicyCase {
  const char* what;
  RequestFacts facts;
  unsigned status;  // 0: passes
};

TEST(RequestPolicy, HostOriginAndMarker) {
  const std::string_view host = "127.0.0.1:40123";
  const std::string_view origin = "http://127.0.0.1:40123";
  // Each refused case breaks one rule only. The wrong hosts come with GET, no Origin and no
  // marker, which would otherwise pass; the marker cases carry the right host and origin.
  const std::vector<PolicyCase> cases = {
      {"health from the host", {"GET", host, origin, false, korvel::markerValue}, 0},
      {"page read without Origin", {"GET", host, std::nullopt, false, std::nullopt}, 0},
      {"empty Origin counts as none", {"GET", host, "", false, std::nullopt}, 0},
      {"HEAD needs no marker", {"HEAD", host, std::nullopt, false, std::nullopt}, 0},
      {"page save through the front door", {"PUT", host, origin, false, korvel::markerValue}, 0},
      {"POST with marker, no Origin", {"POST", host, std::nullopt, false, korvel::markerValue}, 0},
      {"no Host", {"GET", std::nullopt, std::nullopt, false, std::nullopt}, 403},
      {"Host without port", {"GET", "127.0.0.1", std::nullopt, false, std::nullopt}, 403},
      {"Host on another port", {"GET", "127.0.0.1:40124", std::nullopt, false, std::nullopt}, 403},
      {"localhost", {"GET", "localhost:40123", std::nullopt, false, std::nullopt}, 403},
      {"the front door's own Host", {"GET", "127.0.0.1:38653", std::nullopt, false, std::nullopt}, 403},
      {"IPv6 loopback", {"GET", "[::1]:40123", std::nullopt, false, std::nullopt}, 403},
      {"rebound name", {"GET", "evil.example:40123", std::nullopt, false, std::nullopt}, 403},
      {"preview origin", {"GET", host, "http://127.0.0.1:38653", false, std::nullopt}, 403},
      {"localhost origin", {"PUT", host, "http://localhost:40123", false, korvel::markerValue}, 403},
      {"origin with trailing slash", {"GET", host, "http://127.0.0.1:40123/", false, std::nullopt}, 403},
      {"null origin", {"POST", host, "null", false, korvel::markerValue}, 403},
      {"https origin", {"GET", host, "https://127.0.0.1:40123", false, std::nullopt}, 403},
      {"two Origin headers", {"GET", host, std::nullopt, true, std::nullopt}, 403},
      {"PUT without marker", {"PUT", host, origin, false, std::nullopt}, 403},
      {"POST with another version", {"POST", host, origin, false, "8.32"}, 403},
      {"marker with white space", {"POST", host, origin, false, " " KORVEL_CORE_VERSION}, 403},
      {"DELETE without marker", {"DELETE", host, origin, false, std::nullopt}, 403},
  };
  for (const auto& c : cases) {
    auto refusal = check(c.facts);
    // A passing request has no refusal to read a status from, so it is mapped to 0, the table's
    // value for a pass.
    EXPECT_EQ(refusal ? refusal->status : 0u, c.status) << c.what;
  }
}

TEST(RequestPolicy, TheHostsSecretComesFirst) {
  // A GET with the right host and no Origin needs no marker, so the secret alone decides each
  // case.
  const RequestFacts fine{"GET", "127.0.0.1:40123", std::nullopt, false, std::nullopt};
  struct Case {
    const char* what;
    std::optional<std::string_view> given;
    std::string_view expected;
    bool passes;
  };
  // The changed byte differs only in letter case and keeps the length, so it reaches the byte
  // comparison, while the prefix and the longer text fail on length. In the last case both texts
  // are empty and thus equal, yet the request is refused.
  const Case cases[] = {
      {"the secret", secret, secret, true},
      {"none", std::nullopt, secret, false},
      {"empty", "", secret, false},
      {"one byte changed", "0123456789abcdef0123456789abcdeF", secret, false},
      {"a prefix", secret.substr(0, 31), secret, false},
      {"longer", "0123456789abcdef0123456789abcdef0", secret, false},
      {"a core without a secret refuses all", "", "", false},
  };
  for (const auto& c : cases) {
    auto facts = fine;
    facts.secret = c.given;
    auto refusal = checkRequest(facts, port, c.expected);
    EXPECT_EQ(!refusal, c.passes) << c.what;
    if (refusal) {
      EXPECT_EQ(refusal->status, 403u) << c.what;
      EXPECT_EQ(refusal->message, "Missing or invalid X-Korvel-Secret header") << c.what;
    }
  }
  // Without the secret nothing else is even looked at.
  auto blind = checkRequest({"PUT", "evil.example", "null", true, std::nullopt}, port, secret);
  // That request also has a wrong host, a repeated origin and no marker, so the secret's message
  // can only appear if the secret is checked first.
  ASSERT_TRUE(blind);
  EXPECT_EQ(blind->message, "Missing or invalid X-Korvel-Secret header");
}

// Each request fails exactly one check, in the order checkRequest() makes them, so its message
// must name that check.
TEST(RequestPolicy, RefusalsNameWhatFailed) {
  auto host = check({"GET", "localhost:40123", std::nullopt, false, std::nullopt});
  ASSERT_TRUE(host);
  EXPECT_EQ(host->message, "Invalid host");
  auto origin = check({"GET", "127.0.0.1:40123", "http://evil.example", false, std::nullopt});
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->message, "Invalid origin");
  auto marker = check({"PUT", "127.0.0.1:40123", std::nullopt, false, std::nullopt});
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->message, "Missing or invalid X-Korvel header");
}

TEST(RequestPolicy, RoutesAndMethods) {
  EXPECT_EQ(targetPath("/api/data?x=1"), "/api/data");
  // The query has to be cut off first, because findRoute() compares the whole text it is given.
  EXPECT_EQ(findRoute(targetPath("/api/data?x=1")), Route::data);
  EXPECT_EQ(findRoute("/Korvel.ico"), Route::icon);
  // Paths match byte for byte: a trailing slash, another letter case or a percent-encoded letter
  // makes the path unknown, as nothing is normalised or decoded.
  for (auto unknown : {"/", "/api/data/", "/API/DATA", "/korvel.ico", "/api/%64ata", "/api", ""})
    EXPECT_FALSE(findRoute(unknown)) << unknown;

  struct MethodCase {
    Route route;
    const char* method;
    bool allowed;
  };
  // HEAD is not implied by GET: the window route lists only GET and refuses it. The last case
  // shows that method names are case-sensitive.
  const std::vector<MethodCase> methods = {
      {Route::data, "GET", true},         {Route::data, "HEAD", true},
      {Route::data, "PUT", true},         {Route::data, "POST", false},
      {Route::quit, "POST", true},        {Route::quit, "GET", false},
      {Route::window, "GET", true},       {Route::window, "HEAD", false},
      {Route::presentation, "PUT", true}, {Route::startupClaim, "GET", false},
      {Route::logo, "HEAD", true},        {Route::styleSheet, "PUT", false},
      {Route::health, "GET", true},       {Route::clipboardHtml, "POST", true},
      {Route::data, "get", false},
  };
  for (const auto& m : methods) EXPECT_EQ(methodAllowed(m.route, m.method), m.allowed) << m.method;
  EXPECT_EQ(allowedMethods(Route::data), "GET, HEAD, PUT");
  EXPECT_EQ(allowedMethods(Route::quit), "POST");
}

// Letter case, outer blanks and parameters make no difference, but the type must match in full:
// "application/jsonx" is one character too long.
TEST(RequestPolicy, JsonContentType) {
  for (auto yes : {"application/json", "application/json; charset=utf-8", "Application/JSON", " application/json ;x"})
    EXPECT_TRUE(isJsonContentType(yes)) << yes;
  for (auto no : {"", "text/plain", "application/jsonx", "application/x-www-form-urlencoded", "json"})
    EXPECT_FALSE(isJsonContentType(no)) << no;
}

}  // namespace
}  // namespace core
