/*
 * Checks the patch rules, the JSON answer and the claim window as plain functions, then runs the
 * store on files in a temporary folder. The claim times are mostly computed from a fixed instant
 * and passed in, so ten minutes can go by without waiting. Log lines are collected in a vector,
 * which lets the tests assert both that damage is reported and that a normal run stays silent.
 */
#include "core/presentation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>
#include "platform/test_support.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

using platform::testing::TempDir;

TEST(Presentation, PatchTable) {
  struct Case {
    const char* body;
    bool ok;
    Presentation result{};
  };
  // Both preferences start as true, so a false in a result can only come from the patch.
  const Presentation start{true, true};
  const std::vector<Case> cases = {
      {R"({})", true, {true, true}},
      {R"({"showStartup":false})", true, {false, true}},
      {R"({"playStartupSound":false})", true, {true, false}},
      {R"({"showStartup":false,"playStartupSound":false})", true, {false, false}},
      {R"({"showStartup":true,"playStartupSound":true,"hasVideo":false})", true, {true, true}},
      {R"({"showStartup":"false"})", false},
      {R"({"showStartup":0})", false},
      {R"({"playStartupSound":null})", false},
      {R"({"hasVideo":"yes"})", false},
      {R"({"showStartup":false,"theme":"dark"})", false},
      {R"({"ShowStartup":false})", false},
      {R"([{"showStartup":false}])", false},
      {R"(true)", false},
      {R"({"showStartup":false)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto applied = applyPresentationPatch(start, c.body);
    // An assertion rather than an expectation, because the lines below read the value or the error
    // according to c.ok and need that to match.
    ASSERT_EQ(applied.has_value(), c.ok) << c.body;
    if (c.ok) EXPECT_EQ(*applied, c.result) << c.body;
    else EXPECT_FALSE(applied.error().message.empty());
  }
  // The exact texts are compared here because the message names the offending key, which the table
  // above does not check.
  EXPECT_EQ(applyPresentationPatch(start, R"({"showStartup":1})").error().message, "showStartup must be true or false");
  EXPECT_EQ(applyPresentationPatch(start, R"({"x":1})").error().message, "Unknown preference: x");
}

TEST(Presentation, AnswerCarriesAllThreeKeys) {
  // The keys come out in alphabetical order, not in the order they were set, because
  // nlohmann::json keeps objects in a sorted map by default.
  EXPECT_EQ(presentationJson({false, true}, true), R"({"hasVideo":true,"playStartupSound":true,"showStartup":false})");
}

TEST(Presentation, ClaimWindow) {
  const auto now = Clock::time_point(1'800'000'000s);
  struct Case {
    const char* what;
    Presentation prefs;
    bool hasVideo;
    std::optional<Clock::time_point> last;
    bool play;
  };
  // Two cases pin the edge of the window: a claim 599,999 ms old refuses the intro, one 600,000 ms
  // old allows it.
  const std::vector<Case> cases = {
      {"first start", {true, true}, true, std::nullopt, true},
      {"muted intro still plays", {true, false}, true, std::nullopt, true},
      {"intro switched off", {false, true}, true, std::nullopt, false},
      {"no video", {true, true}, false, std::nullopt, false},
      {"restart a minute later", {true, true}, true, now - 1min, false},
      {"just inside ten minutes", {true, true}, true, now - 10min + 1ms, false},
      {"ten minutes later", {true, true}, true, now - 10min, true},
      {"next day", {true, true}, true, now - 24h, true},
      {"clock set back", {true, true}, true, now + 1h, true},
  };
  for (const auto& c : cases) EXPECT_EQ(claimGranted(c.prefs, c.hasVideo, c.last, now), c.play) << c.what;
}

// The first store is destroyed at the end of the inner block, so the second one can know the muted
// sound and the claim only from the files.
TEST(PresentationStore, PreferencesAndTheLastClaimSurviveARestart) {
  TempDir dir;
  std::vector<std::string> logged;
  auto log = [&](std::string_view l) { logged.emplace_back(l); };
  const auto start = Clock::time_point(1'800'000'000s);
  {
    PresentationStore store(dir.path(), true, log);
    store.open();
    EXPECT_EQ(store.get(), (Presentation{true, true}));
    EXPECT_TRUE(store.claim(start));
    EXPECT_FALSE(store.claim(start + 1s));  // a second claim of the same start
    auto updated = store.update(R"({"playStartupSound":false})");
    ASSERT_TRUE(updated);
    EXPECT_EQ(*updated, (Presentation{true, false}));
    auto refused = store.update(R"({"showStartup":"no"})");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().badRequest);
    EXPECT_EQ(store.get(), (Presentation{true, false}));  // the refused patch changed nothing
  }
  PresentationStore again(dir.path(), true, log);
  again.open();
  EXPECT_EQ(again.get(), (Presentation{true, false}));
  // The claim granted at start was read back from its file and is two minutes old here. At eleven
  // minutes the next claim is past the window and is granted.
  EXPECT_FALSE(again.claim(start + 2min));  // a quick restart does not replay the intro
  EXPECT_TRUE(again.claim(start + 11min));
  // The first open() found neither file, so this also shows that missing files are not logged.
  EXPECT_TRUE(logged.empty());
}

TEST(PresentationStore, DamagedFilesGiveTheDefaultsAndAreLogged) {
  TempDir dir;
  // Each temporary stream is destroyed at the end of its statement, so the text is on file before
  // open() reads it. This one breaks off after the colon and does not parse; the claim file below
  // is valid JSON whose time is a string, which fails the integer check instead.
  std::ofstream(dir.path() / presentationFileName) << "{\"showStartup\":";
  std::ofstream(dir.path() / claimFileName) << "{\"lastGranted\":\"soon\"}";
  std::vector<std::string> logged;
  PresentationStore store(dir.path(), true, [&](std::string_view l) { logged.emplace_back(l); });
  store.open();
  EXPECT_EQ(store.get(), (Presentation{true, true}));
  // Granted because the damaged record leaves no earlier claim to measure against.
  EXPECT_TRUE(store.claim(Clock::now()));
  // The count must hold before the entries are indexed. Their order follows open(), which reads
  // the preferences first and the claim second.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find(std::string(presentationFileName)), std::string::npos);
  EXPECT_NE(logged[1].find(std::string(claimFileName)), std::string::npos);
}

}  // namespace
}  // namespace core
