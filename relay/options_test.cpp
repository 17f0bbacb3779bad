/*
 * Checks parseOptions from outside, through the fields it fills and the messages it returns. One
 * test covers accepted command lines, the other a table of refused ones.
 */
#include "relay/options.h"

#include <gtest/gtest.h>

namespace relay {
namespace {

TEST(Options, ReadsEverySwitch) {
  // Mixes "-name value" with "--key=k.pem", so both spellings pass through one call; the origin's
  // trailing slash must be gone from the result.
  auto o = parseOptions({"-listen", "0.0.0.0:443", "-cert", "c.pem", "--key=k.pem", "-data", "/d", "-database",
                         "sqlite:", "-origin", "https://relay.example.org/", "-web", "/w"});
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(o->address, "0.0.0.0");
  EXPECT_EQ(o->port, 443);
  EXPECT_EQ(o->keyFile, "k.pem");
  EXPECT_EQ(o->origin, "https://relay.example.org");
  EXPECT_EQ(o->webDir, "/w");
  auto v6 = parseOptions({"-listen", "[::1]:8443", "-cert", "c", "-key", "k", "-data", "d"});
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->address, "::1");
  EXPECT_TRUE(parseOptions({"-h"})->help);
}

TEST(Options, RefusesWithAMessageNamingTheSwitch) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"-cert", "c", "-key", "k"}, "-data is required"},
      {{"-cert", "c", "-key", "k", "-data", "d", "-listen", "127.0.0.1"}, "-listen"},
      {{"-cert", "c", "-key", "k", "-data", "d", "-listen", "127.0.0.1:65536"}, "not a port"},
      {{"-cert", "c", "-key", "k", "-data", "d", "-origin", "http://relay.example.org"}, "-origin"},
      {{"-cert", "c", "-key", "k", "-data", "d", "-origin", "https://relay.example.org/path"}, "-origin"},
      {{"-cert", "c", "-key", "k", "-data", "d", "-verbose"}, "unknown switch"},
      {{"-cert"}, "-cert needs a value"},
  };
  // Each case breaks one rule and expects only a fragment of the message, so the rest of the
  // wording can change without breaking the test.
  for (const auto& c : cases) {
    auto o = parseOptions(c.args);
    ASSERT_FALSE(o) << c.says;
    EXPECT_NE(o.error().message.find(c.says), std::string::npos) << o.error().message;
  }
}

}  // namespace
}  // namespace relay
