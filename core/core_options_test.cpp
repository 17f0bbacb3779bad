/*
 * Checks the command line parser and the window timings without starting a core. Accepted lines
 * are compared field by field; refused ones need only fail with a message, whose wording is left
 * open. Timings go through the function that takes plain strings, so the environment of the test
 * run has no part in it.
 */
#include "core/core_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace core {
namespace {

struct ParseCase {
  std::vector<std::string_view> args;
  unsigned short port;
  std::string data;
  bool noBrowser;
};

// Joins the arguments of a row, so that a failure inside a loop tells which row it was.
std::string shown(const std::vector<std::string_view>& args) {
  std::string text;
  for (auto a : args) text += std::string(a) + " ";
  return text;
}

TEST(CoreOptions, ParsesWhatTheHostPasses) {
  // Covers both dash styles, both ways to give a value, either order, and the port limits 1 and
  // 65535.
  const std::vector<ParseCase> good = {
      {{"-port", "40123", "-data", "/tmp/k", "-no-browser"}, 40123, "/tmp/k", true},
      {{"--port=1", "--data=/d"}, 1, "/d", false},
      {{"-data", "/d", "-port", "65535", "-no-browser=false"}, 65535, "/d", false},
  };
  for (const auto& c : good) {
    auto parsed = parseCoreOptions(c.args);
    ASSERT_TRUE(parsed) << shown(c.args) << parsed.error().message;
    EXPECT_EQ(parsed->port, c.port) << shown(c.args);
    EXPECT_EQ(parsed->dataFolder, c.data) << shown(c.args);
    EXPECT_EQ(parsed->noBrowser, c.noBrowser) << shown(c.args);
  }
}

TEST(CoreOptions, RefusesWhatItCannotServe) {
  // In the fourth row "-data" is swallowed as the port's value, so the line fails on the port.
  const std::vector<std::vector<std::string_view>> bad = {
      {"-port", "0", "-data", "/d"},
      {"-port", "65536", "-data", "/d"},
      {"-port", "12x", "-data", "/d"},
      {"-port", "-data", "/d"},
      {"-port", "80"},
      {"-data", "/d"},
      {"-port", "80", "-data", ""},
      {"-port", "80", "-data", "/d", "-verbose"},
      {"-port", "80", "-data", "/d", "stray"},
      {"-port", "80", "-data"},
      {"-port", "80", "-data", "/d", "-no-browser=maybe"},
  };
  for (const auto& args : bad) {
    auto parsed = parseCoreOptions(args);
    ASSERT_FALSE(parsed) << shown(args);
    EXPECT_FALSE(parsed.error().message.empty()) << shown(args);
  }
}

TEST(CoreOptions, WindowTimingsKeepFifteenSecondsUnlessGivenAPositiveNumber) {
  auto defaults = windowTimingsFrom(nullptr, nullptr);
  EXPECT_EQ(defaults.grace, std::chrono::milliseconds(15000));
  EXPECT_EQ(defaults.keepalive, std::chrono::milliseconds(15000));

  auto set = windowTimingsFrom("200", "50");
  EXPECT_EQ(set.grace, std::chrono::milliseconds(200));
  EXPECT_EQ(set.keepalive, std::chrono::milliseconds(50));

  // "10s" begins with a valid number but must not count as 10.
  for (const char* bad : {"", "0", "-5", "10s", "abc"}) {
    auto t = windowTimingsFrom(bad, bad);
    EXPECT_EQ(t.grace, std::chrono::milliseconds(15000)) << bad;
    EXPECT_EQ(t.keepalive, std::chrono::milliseconds(15000)) << bad;
  }
}

}  // namespace
}  // namespace core
