#include "host/intro_rules.h"

#include <gtest/gtest.h>

namespace host {
namespace {

using namespace std::chrono_literals;
using platform::ScreenRect;

TEST(IntroGeometry, ScalesToTheMonitorAndCentresOnIt) {
  struct Case {
    ScreenRect monitor;
    int dpi;
    ScreenRect window;
  } cases[] = {
      {{0, 0, 1920, 1080}, 96, {240, 135, 1440, 810}},    // capped at 1.5
      {{0, 0, 1366, 768}, 96, {150, 84, 1065, 599}},      // 78 % of the height
      {{0, 0, 3840, 2160}, 96, {1200, 675, 1440, 810}},   // first placement on a dense monitor
      {{0, 0, 3840, 2160}, 192, {960, 540, 1920, 1080}},  // then at its own DPI
      {{1920, -300, 1280, 1024}, 96, {2048, -76, 1024, 576}},  // 80 % of the width, offset monitor
      {{0, 0, 1, 1}, 96, {0, 0, 1, 1}},                   // never smaller than one pixel
  };
  for (const auto& c : cases) {
    EXPECT_EQ(introGeometry(c.monitor, c.dpi), c.window)
        << c.monitor.width << "x" << c.monitor.height << " at " << c.dpi << " DPI";
  }
}

TEST(IntroFade, FallsAlongASmoothstepOver750Milliseconds) {
  struct Case {
    std::chrono::nanoseconds since;
    int opacity;
  } cases[] = {{-5ms, 255}, {0ms, 255}, {187500us, 215}, {375ms, 127}, {562500us, 40}, {750ms, 0}, {2s, 0}};
  for (const auto& c : cases) EXPECT_EQ(fadeOpacity(c.since), c.opacity) << c.since.count() << " ns";
  for (auto t = 0ms; t < 750ms; t += 10ms) EXPECT_GE(fadeOpacity(t), fadeOpacity(t + 10ms)) << t.count() << " ms";
}

TEST(IntroMediaTime, TrustsOnlyZeroTo60Seconds) {
  EXPECT_EQ(mediaTime(std::nullopt), 0ns);
  EXPECT_EQ(mediaTime(-1ns), 0ns);
  EXPECT_EQ(mediaTime(3s), 3s);
  EXPECT_EQ(mediaTime(60s), 60s);
  EXPECT_EQ(mediaTime(60s + 1ns), 0ns);
}

TEST(IntroFade, BeginsAtTheLesserOfHalfTheVideoAnd750MillisecondsBeforeItsEnd) {
  struct Case {
    bool done;
    std::chrono::nanoseconds duration, position;
    bool begins;
  } cases[] = {
      {false, 10s, 9249ms, false}, {false, 10s, 9250ms, true},  // a 10 s video: 750 ms before its end
      {false, 1s, 499ms, false},   {false, 1s, 500ms, true},    // a 1 s video: at its half
      {false, 0s, 5s, false},                                   // unknown (or over 60 s) duration
      {false, 1s, 0s, false},                                   // no position yet
      {true, 0s, 0s, true},                                     // playback has ended
  };
  for (const auto& c : cases)
    EXPECT_EQ(fadeBegins(c.done, c.duration, c.position), c.begins)
        << c.done << " " << c.duration.count() << " " << c.position.count();
}

}  // namespace
}  // namespace host
