/*
 * Drives playIntro with a scripted stage instead of a window and a player. The loop's clock is the
 * stage's own and moves only in wait(), so seconds of video pass without real waiting and each run
 * gives the same result. A test sets when the video is ready, ends, fails or is clicked, runs the
 * loop, then compares the outcome, the flag, the recorded calls and the opacities.
 */
#include "host/intro_player.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/intro_rules.h"
#include "platform/test_support.h"

namespace host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::StageInput;

// A stage on a clock of its own that moves only while the loop waits: the video becomes ready,
// plays, ends and is clicked at set times, and every call is recorded.
struct FakeStage : platform::IntroStage {
  Clock::time_point now{};
  std::optional<Clock::duration> readyAt = 100ms;  // from the start
  Clock::duration length = 3s;                     // the video's, as it plays
  std::optional<Clock::duration> doneAt;           // from the start, without playing (a failure)
  std::optional<Clock::duration> clickAt;          // from the start
  // Kept apart from length so that a player can report something other than what it plays. Left
  // empty, it falls back to length, so an unknown duration has to be given as 0.
  std::optional<std::chrono::nanoseconds> reportedDuration;  // default: length
  bool muteFails = false, fadeFails = false, playbackEnds = true;

  std::vector<std::string> calls;
  std::optional<Clock::time_point> playedAt;
  std::optional<std::chrono::nanoseconds> positionAtFirstFade;
  std::vector<int> opacities;

  Clock::duration elapsed() const { return now - Clock::time_point{}; }
  // Stops at length, as a player does on its last frame, however long the loop goes on.
  std::chrono::nanoseconds played() const {
    if (!playedAt) return {};
    return std::min<std::chrono::nanoseconds>(now - *playedAt, length);
  }

  korvel::Result<platform::ScreenRect> monitorUnderPointer() override { return platform::ScreenRect{0, 0, 1920, 1080}; }
  korvel::Result<void> createWindow(const platform::ScreenRect&) override { return {}; }
  int windowDpi() override { return 96; }
  korvel::Result<void> placeWindow(const platform::ScreenRect&) override { return {}; }
  korvel::Result<void> load(const std::filesystem::path&) override { return {}; }
  bool playbackReady() const override { return readyAt && elapsed() >= *readyAt; }
  // doneAt counts from the start and needs no play(), which is how a failure before playback is
  // shown. The normal end counts from play().
  bool playbackDone() const override {
    if (doneAt && elapsed() >= *doneAt) return true;
    return playbackEnds && playedAt && now - *playedAt >= length;
  }
  korvel::Result<void> mute() override {
    calls.push_back("mute");
    if (muteFails) return korvel::fail("mute");
    return {};
  }
  korvel::Result<void> preservePicture() override { return {}; }
  void show() override { calls.push_back("show"); }
  korvel::Result<void> play() override {
    calls.push_back("play");
    playedAt = now;
    return {};
  }
  std::optional<std::chrono::nanoseconds> duration() override {
    return reportedDuration ? reportedDuration : std::optional<std::chrono::nanoseconds>(length);
  }
  std::optional<std::chrono::nanoseconds> position() override { return played(); }
  bool fade(int opacity) override {
    // Noted on the first fade call only, since the tests want the point where the fade began.
    if (opacities.empty()) positionAtFirstFade = played();
    opacities.push_back(opacity);
    return !fadeFails;
  }
  StageInput pump() override { return clickAt && elapsed() >= *clickAt ? StageInput::skip : StageInput::none; }
  // The one place where time moves: a loop that went round without waiting would never reach its
  // deadline.
  void wait(std::chrono::milliseconds limit) override { now += limit; }
};

// The clock is read through a reference, so the loop sees every step that wait() makes.
IntroOutcome run(FakeStage& stage, bool sound, std::atomic<int>& flag) {
  return playIntro(stage, sound, flag, [&stage] { return stage.now; });
}

// Times follow from the defaults: ready at 100 ms, the 3 s video starts to fade 2250 ms into
// playback, about 2350 ms from the start, and is gone about 750 ms later. A click at 2900 ms
// therefore falls within the fade. The 20 s video meets the 12 s playback limit before its fade is
// due.
TEST(IntroLoop, EndsAsEachStateAllows) {
  struct Case {
    const char* name;
    void (*setUp)(FakeStage&);
    IntroOutcome outcome;
    bool shown;
  } cases[] = {
      {"plays, fades and completes", [](FakeStage&) {}, IntroOutcome::completed, true},
      {"never ready", [](FakeStage& s) { s.readyAt.reset(); }, IntroOutcome::notReady, false},
      {"ready after 4 s", [](FakeStage& s) { s.readyAt = 4010ms; }, IntroOutcome::notReady, false},
      {"fails before it is ready", [](FakeStage& s) { s.readyAt = 2s, s.doneAt = 1s; }, IntroOutcome::notReady, false},
      {"clicked while playing", [](FakeStage& s) { s.clickAt = 1s; }, IntroOutcome::skipped, true},
      {"clicked while fading", [](FakeStage& s) { s.clickAt = 2900ms; }, IntroOutcome::skipped, true},
      {"20 s video", [](FakeStage& s) { s.length = 20s; }, IntroOutcome::cutOff, true},
      {"over 60 s: no duration, no fade", [](FakeStage& s) { s.length = 61s, s.reportedDuration = 61s; },
       IntroOutcome::cutOff, true},
      {"the fade cannot be applied", [](FakeStage& s) { s.fadeFails = true; }, IntroOutcome::fadeFailed, true},
      {"playback never ends", [](FakeStage& s) { s.playbackEnds = false; }, IntroOutcome::fadeTimedOut, true},
      {"mute fails", [](FakeStage& s) { s.muteFails = true; }, IntroOutcome::failed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStage stage;
    c.setUp(stage);
    std::atomic<int> flag{0};
    // Run without sound so that mute() is called and its failing case can take effect; it fails
    // before show(), so that window never appears.
    EXPECT_EQ(run(stage, false, flag), c.outcome);
    EXPECT_EQ(flag.load(), c.outcome == IntroOutcome::completed ? 1 : 0);
    EXPECT_EQ(std::count(stage.calls.begin(), stage.calls.end(), "show"), c.shown ? 1 : 0);
  }
}

TEST(IntroLoop, TheFadeStartsAtHalfAShortVideoAnd750MillisecondsBeforeTheEndOfALongerOne) {
  // For 1000 ms, half is 500 ms, later than the 250 ms that taking off 750 would give; for 10000
  // ms the fade is due at 9250 ms.
  for (auto [length, fadeFrom] : {std::pair{1000ms, 500ms}, std::pair{10000ms, 9250ms}}) {
    FakeStage stage;
    stage.length = length;
    std::atomic<int> flag{0};
    ASSERT_EQ(run(stage, true, flag), IntroOutcome::completed);
    ASSERT_TRUE(stage.positionAtFirstFade);
    // The loop looks once a turn, so the fade starts within one turn of its point.
    EXPECT_GE(*stage.positionAtFirstFade, fadeFrom);
    EXPECT_LE(*stage.positionAtFirstFade, fadeFrom + introTurn);
    // Fully opaque at first, because the fade begins and is first applied in the same turn, with
    // no time passed on this clock.
    EXPECT_EQ(stage.opacities.front(), 255);
    // The short video ends at 1000 ms but its fade runs to about 1250 ms, so there the fade
    // decides when the loop completes.
    EXPECT_EQ(stage.opacities.back(), 0);
    // Completed once the fade had run its 750 ms and playback had ended, not before.
    EXPECT_GE(stage.now - *stage.playedAt, std::max<Clock::duration>(length, fadeFrom + introFadeLength));
  }
}

TEST(IntroLoop, MutesBeforePlayOnlyWithoutSound) {
  for (bool sound : {false, true}) {
    FakeStage stage;
    std::atomic<int> flag{0};
    run(stage, sound, flag);
    // The whole list is compared, so the order counts too: muting comes before the window is
    // shown, not just before playback.
    const std::vector<std::string> expected =
        sound ? std::vector<std::string>{"show", "play"} : std::vector<std::string>{"mute", "show", "play"};
    EXPECT_EQ(stage.calls, expected);
  }
}

TEST(IntroLoop, PlaybackThatEndsBeforeTheFadeFadesTheLastFrame) {
  FakeStage stage;
  stage.reportedDuration = 0ns;  // the player never tells the duration: the end starts the fade
  std::atomic<int> flag{0};
  EXPECT_EQ(run(stage, false, flag), IntroOutcome::completed);
  // played() is capped at length, so equality here means that the fade did not begin before the
  // video had ended.
  EXPECT_EQ(*stage.positionAtFirstFade, stage.length);
  EXPECT_EQ(stage.opacities.back(), 0);
}

}  // namespace
}  // namespace host
