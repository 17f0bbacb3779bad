/*
 * Pins down the guard, the action, the body checks and the exact bytes of the answers, calling the
 * functions directly with no server. Most tests walk a table whose rows pair an input with its
 * expected result, and print the row's name or input when it fails. The constants below are shared
 * by the guard and pairing tests and must agree with each other, since the pairing code is built
 * from the workspace id.
 */
#include "tandem/api_checks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/version.h"

namespace tandem::api {
namespace {

const std::string kPreview = "http://127.0.0.1:38653";
// Must differ from kPreview in the host alone, because the guard test expects localhostTwin to
// turn one into the other.
const std::string kLocalhost = "http://localhost:38653";
const std::string kWorkspace = "0123456789abcdef0123456789abcdef";
// Has the token form: 32 workspace characters, 43 and 22 more, joined by underscores, 99 in all.
const std::string kCode = kWorkspace + "_" + std::string(43, 'C') + "_" + std::string(22, 'd');

TEST(LocalApiGuard, LetsOnlyThePlannerPageThrough) {
  EXPECT_EQ(localhostTwin(kPreview), kLocalhost);
  using O = std::optional<std::string_view>;
  // The first two rows are the accepted requests; each later row changes one field of the first,
  // so a wrong pass points at the check for that field.
  struct Case {
    const char* name;
    GuardInput in;
    bool passes;
  } cases[] = {
      {"the page", {"POST", O(korvel::markerValue), O("same-origin"), O(kPreview)}, true},
      {"the page on localhost", {"POST", O(korvel::markerValue), O("same-origin"), O(kLocalhost)}, true},
      {"GET", {"GET", O(korvel::markerValue), O("same-origin"), O(kPreview)}, false},
      {"lower-case method", {"post", O(korvel::markerValue), O("same-origin"), O(kPreview)}, false},
      {"no marker", {"POST", O(), O("same-origin"), O(kPreview)}, false},
      {"other marker", {"POST", O("8.34"), O("same-origin"), O(kPreview)}, false},
      {"marker with a space", {"POST", O(KORVEL_CORE_VERSION " "), O("same-origin"), O(kPreview)}, false},
      {"no fetch site", {"POST", O(korvel::markerValue), O(), O(kPreview)}, false},
      {"same-site", {"POST", O(korvel::markerValue), O("same-site"), O(kPreview)}, false},
      {"cross-site", {"POST", O(korvel::markerValue), O("cross-site"), O(kPreview)}, false},
      {"none", {"POST", O(korvel::markerValue), O("none"), O(kPreview)}, false},
      {"no origin", {"POST", O(korvel::markerValue), O("same-origin"), O()}, false},
      {"empty origin", {"POST", O(korvel::markerValue), O("same-origin"), O("")}, false},
      {"origin with a slash", {"POST", O(korvel::markerValue), O("same-origin"), O(kPreview + "/")}, false},
      {"origin null", {"POST", O(korvel::markerValue), O("same-origin"), O("null")}, false},
      {"another port", {"POST", O(korvel::markerValue), O("same-origin"), O("http://127.0.0.1:38654")}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(guardPasses(c.in, kPreview, kLocalhost), c.passes) << c.name;
}

// An empty action differs from none: "/api/tandem/" is under the prefix and yields "", while
// "/api/tandem" lacks the final slash and yields nullopt.
TEST(LocalApiAction, IsTheDecodedPathAfterThePrefix) {
  struct Case {
    std::string target;
    std::optional<std::string> action;
  } cases[] = {
      {"/api/tandem/status", "status"},
      {"/api/tandem/", ""},
      {"/api/tandem/pull?x=1", "pull"},
      {"/api/tandem/st%61tus", "status"},
      {"/api/tandem/a/b", "a/b"},
      {"/api/tandem", std::nullopt},
      {"/other", std::nullopt},
      {"not a path", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(actionOf(c.target), c.action) << c.target;
}

// One table serves three checks, so every body is also tried against the checks it was not written
// for. An object without "since" expects 0, whereas a body that is not a single object expects
// nullopt. The two largest numbers sit on either side of the signed 64-bit limit.
TEST(LocalApiBodies, ConsentConfirmationAndVersion) {
  struct Case {
    std::string body;
    bool consent;
    bool confirmation;
    std::optional<std::int64_t> since;
  } cases[] = {
      {R"({"consent":true})", true, false, 0},
      {R"({"consent":false})", false, false, 0},
      {R"({"consent":"true"})", false, false, 0},
      {R"({"consent":1})", false, false, 0},
      {R"({"consent":true} {})", false, false, std::nullopt},
      {R"([{"consent":true}])", false, false, std::nullopt},
      {"", false, false, std::nullopt},
      {R"({"confirmation":"RECONNECT"})", false, true, 0},
      {R"({"confirmation":"reconnect"})", false, false, 0},
      {R"({"confirmation":"RECONNECT "})", false, false, 0},
      {R"({"since":7})", false, false, 7},
      {R"({"since":0})", false, false, 0},
      {R"({"since":null})", false, false, 0},
      {R"({"since":-1})", false, false, std::nullopt},
      {R"({"since":1.5})", false, false, std::nullopt},
      {R"({"since":"3"})", false, false, std::nullopt},
      {R"({"since":9223372036854775807})", false, false, INT64_MAX},
      {R"({"since":9223372036854775808})", false, false, std::nullopt},
      {"7", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hasConsent(c.body), c.consent) << c.body;
    EXPECT_EQ(hasReconnectConfirmation(c.body), c.confirmation) << c.body;
    EXPECT_EQ(waitSince(c.body), c.since) << c.body;
  }
  // Unlike the body checks above, isJSON accepts any single JSON value, so a bare null passes
  // while empty text and two values in a row do not.
  EXPECT_TRUE(isJSON("null"));
  EXPECT_TRUE(isJSON(" {\"a\":[1]} "));
  EXPECT_FALSE(isJSON(""));
  EXPECT_FALSE(isJSON("{} {}"));
  EXPECT_FALSE(isJSON("<html>"));
}

TEST(TandemJSON, SortsMembersAndEndsWithALineFeed) {
  EXPECT_EQ(statusAnswer(false, true), "{\"available\":false,\"configured\":true,\"preview\":false}\n");
  // Members are given in reverse order at both levels, so the sorting is seen in the nested object
  // too.
  EXPECT_EQ(tandemJSON(nlohmann::json{{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 1}}}}),
            "{\"alpha\":{\"a\":1,\"b\":2},\"zeta\":1}\n");
  EXPECT_EQ(versionAnswer(12), "{\"version\":12}\n");
  EXPECT_EQ(configuredAnswer(), "{\"configured\":true}\n");
}

TEST(PairingAnswer, ChecksTheCodeAndBuildsTheLink) {
  TandemKey key{"https://relay.korvel.app", kCode, kWorkspace};
  // The extra member "other" must be ignored and must not reach the answer.
  auto ok = pairingAnswer(R"({"code":")" + kCode + R"(","expiresIn":600,"other":true})", key);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "{\"expiresIn\":600,\"url\":\"https://relay.korvel.app/#pair=" + kCode + "\"}\n");

  // Swaps the leading 0 for f, still a valid hex digit, so the code keeps the token form and only
  // the workspace comparison can refuse it.
  const std::string otherWorkspace = std::string("f") + kCode.substr(1);
  // The placeholders {code} and {other} stand for values built at run time, which string literals
  // cannot contain.
  const char* bad[] = {
      "[]",
      R"({"expiresIn":600})",
      R"({"code":5,"expiresIn":600})",
      "{\"code\":\"{code}\",\"expiresIn\":0}",
      "{\"code\":\"{code}\",\"expiresIn\":-5}",
      "{\"code\":\"{code}\",\"expiresIn\":1.5}",
      "{\"code\":\"{code}\",\"expiresIn\":\"60\"}",
      "{\"code\":\"{code}\"}",
      "{\"code\":\"{other}\",\"expiresIn\":60}",
      "{\"code\":\"{code}x\",\"expiresIn\":60}",
  };
  // Copies each literal into a string so it can be edited; 6 and 7 are the lengths of the two
  // placeholders.
  for (std::string body : bad) {
    if (auto at = body.find("{code}"); at != std::string::npos) body.replace(at, 6, kCode);
    if (auto at = body.find("{other}"); at != std::string::npos) body.replace(at, 7, otherWorkspace);
    EXPECT_FALSE(pairingAnswer(body, key)) << body;
  }
}

TEST(QueryEscape, EscapesAsAQueryComponent) {
  EXPECT_EQ(queryEscape("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(queryEscape("a b&c=d/e#f+%"), "a+b%26c%3Dd%2Fe%23f%2B%25");
  // Escaping works on bytes, so one two-byte UTF-8 character becomes two escapes.
  EXPECT_EQ(queryEscape("\xC3\xA9"), "%C3%A9");
}

}  // namespace
}  // namespace tandem::api
