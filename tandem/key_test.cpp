/*
 * Pins down the key check from the outside: the token's shape, the JSON form, which error answers
 * which bad key, how an origin is normalised, and how the settings are built. The helpers supply a
 * key and a relay that pass together, so a case can spoil one part and the message shows which
 * check stopped it. The environment test changes process-wide variables and unsets them again
 * before it goes on.
 */
#include "tandem/key.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace tandem {
namespace {

const std::string kWorkspace = "0123456789abcdef0123456789abcdef";
// 32 workspace digits, "_", 40 + 3 = 43 characters, "_", 21 + 1 = 22 characters: 99 in all. The
// tails "a-_" and "9" bring in lower case, digits and the two URL-safe symbols.
const std::string kToken = kWorkspace + "_" + std::string(40, 'A') + "a-_" + "_" + std::string(21, 'z') + "9";

// The parts are pasted in without JSON escaping, so they must not hold quotes or backslashes, and
// extra must start with its own comma.
std::string keyJSON(std::string origin, std::string token = kToken, std::string workspace = kWorkspace,
                     std::string extra = "") {
  return "{\"origin\":\"" + origin + "\",\"token\":\"" + token + "\",\"workspaceId\":\"" + workspace + "\"" + extra + "}";
}

RelaySettings settings() { return RelaySettings::make("https://relay.korvel.app/", "relay\\.korvel\\.app"); }

// Apart from the empty, shortened and lengthened texts, the bad cases keep the length at 99 and
// spoil one place: index 32 is the first separator, 40 lies in the 43-character part and 90 in the
// 22-character part. Length alone therefore cannot explain the refusals.
TEST(TokenForm, AcceptsOnlyTheExactShape) {
  ASSERT_EQ(kToken.size(), 99u);
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {kToken, true},
      {std::string(32, 'f') + "_" + std::string(43, '-') + "_" + std::string(22, '_'), true},
      {"", false},
      {kToken.substr(0, 98), false},
      {kToken + "A", false},
      {std::string("0123456789ABCDEF") + kToken.substr(16), false},       // upper-case workspace digits
      {std::string("g") + kToken.substr(1), false},                        // not hexadecimal
      {kToken.substr(0, 32) + std::string("-") + kToken.substr(33), false},  // separator
      {kToken.substr(0, 40) + std::string("+") + kToken.substr(41), false},  // standard, not URL-safe, Base64
      {kToken.substr(0, 90) + std::string("=") + kToken.substr(91), false},
      {kToken + "\n", false},
      {std::string(" ") + kToken.substr(1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasTokenForm(c.text), c.ok) << c.text;
}

TEST(TandemKeyJSON, IsCompactInMemberOrder) {
  EXPECT_EQ(tandemKeyJSON({"https://r", "t\"x", "w"}), R"({"origin":"https://r","token":"t\"x","workspaceId":"w"})");
}

// The expected message also fixes the order of the checks. A key with no origin but a good token
// and workspace gets the origin error, so the file check must let a missing origin through. A
// plain http origin is well formed and so fails at the relay check instead.
TEST(CheckTandemKey, RefusesEveryBadKeyWithItsMessage) {
  const std::string file = "Invalid Tandem enrollment file";
  const std::string origin = "Invalid Tandem origin";
  const std::string relay = "Tandem requires the separate HTTPS preview relay";
  const std::string good = "https://relay.korvel.app";
  struct Case {
    const char* name;
    std::string json;
    std::string error;
  } cases[] = {
      {"not JSON", "{", file},
      {"not an object", std::string("[") + keyJSON(good) + "]", file},
      {"token of another type", R"({"origin":"https://relay.korvel.app","token":5,"workspaceId":""})", file},
      {"no token", R"({"origin":"https://relay.korvel.app","workspaceId":"0123456789abcdef0123456789abcdef"})", file},
      {"over 8192 bytes", keyJSON(good, kToken, kWorkspace, ",\"pad\":\"" + std::string(8192, 'x') + "\""), file},
      {"upper-case workspace id", keyJSON(good, kToken, "0123456789ABCDEF0123456789ABCDEF"), file},
      {"31-character workspace id", keyJSON(good, kToken, kWorkspace.substr(0, 31)), file},
      {"workspace id of another token", keyJSON(good, kToken, std::string("f") + kWorkspace.substr(1)), file},
      {"bad token form", keyJSON(good, kToken.substr(0, 98), kWorkspace), file},
      {"path", keyJSON(good + "/x"), origin},
      {"double slash path", keyJSON(good + "//"), origin},
      {"query", keyJSON(good + "/?a=1"), origin},
      {"empty query", keyJSON(good + "?"), origin},
      {"fragment", keyJSON(good + "#f"), origin},
      {"user information", keyJSON("https://user@relay.korvel.app"), origin},
      {"not a URL", keyJSON("relay korvel"), origin},
      {"no origin", R"({"token":")" + kToken + R"(","workspaceId":")" + kWorkspace + "\"}", origin},
      {"http", keyJSON("http://relay.korvel.app"), relay},
      {"other host", keyJSON("https://relay.example.org"), relay},
      {"host with a port the pattern lacks", keyJSON("https://relay.korvel.app:8443"), relay},
      {"pattern only inside the host", keyJSON("https://myrelay.korvel.app.evil"), relay},
  };
  for (const auto& c : cases) {
    auto key = checkTandemKey(c.json, settings());
    ASSERT_FALSE(key) << c.name;
    EXPECT_EQ(key.error().message, c.error) << c.name;
  }
}

TEST(CheckTandemKey, NormalisesTheOriginAndDropsExtraMembers) {
  struct Case {
    std::string origin;
    std::string stored;
  } cases[] = {
      {"https://relay.korvel.app", "https://relay.korvel.app"},
      {"https://relay.korvel.app/", "https://relay.korvel.app"},
      {"HTTPS://relay.korvel.app/", "https://relay.korvel.app"},
  };
  for (const auto& c : cases) {
    auto key = checkTandemKey(keyJSON(c.origin, kToken, kWorkspace, ",\"note\":{\"a\":1}"), settings());
    ASSERT_TRUE(key) << c.origin << ": " << key.error().message;
    EXPECT_EQ(key->origin, c.stored);
    // Comparing the whole JSON shows that "note" was dropped as well as that the origin was
    // normalised.
    EXPECT_EQ(tandemKeyJSON(*key), keyJSON(c.stored));
  }
  // The host pattern sees the port as written, so it has to allow for ":9443" itself; a pattern
  // for the bare address would refuse this key.
  auto withPort = RelaySettings::make("https://127.0.0.1:9443", "127\\.0\\.0\\.1:[0-9]+");
  auto key = checkTandemKey(keyJSON("https://127.0.0.1:9443/"), withPort);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->origin, "https://127.0.0.1:9443");
}

TEST(RelaySettings, BuildDefaultsPassAndTheEnvironmentOverrides) {
  ::unsetenv("KORVEL_TANDEM_RELAY");
  ::unsetenv("KORVEL_TANDEM_RELAY_HOSTS");
  auto defaults = RelaySettings::fromEnvironment();
  EXPECT_EQ(defaults.origin.back() == '/', false);
  // The built-in origin and the built-in host pattern must agree, or a default build could accept
  // no key for its own relay.
  EXPECT_TRUE(checkTandemKey(keyJSON(defaults.origin), defaults)) << defaults.origin;

  ::setenv("KORVEL_TANDEM_RELAY", "https://127.0.0.1:4443/", 1);
  ::setenv("KORVEL_TANDEM_RELAY_HOSTS", "127\\.0\\.0\\.1:4443", 1);
  auto overridden = RelaySettings::fromEnvironment();
  EXPECT_EQ(overridden.origin, "https://127.0.0.1:4443");
  EXPECT_TRUE(checkTandemKey(keyJSON("https://127.0.0.1:4443"), overridden));
  // The override replaces the default pattern and does not add to it, so the default relay's own
  // key is now refused.
  EXPECT_FALSE(checkTandemKey(keyJSON(defaults.origin), overridden));
  ::unsetenv("KORVEL_TANDEM_RELAY");
  ::unsetenv("KORVEL_TANDEM_RELAY_HOSTS");

  // A pattern that does not compile lets no key through.
  auto broken = RelaySettings::make("https://relay.korvel.app", "([");
  // The key itself is good, so it passes the file and origin checks and stops at the host match.
  auto key = checkTandemKey(keyJSON("https://relay.korvel.app"), broken);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message, "Tandem requires the separate HTTPS preview relay");
}

}  // namespace
}  // namespace tandem
