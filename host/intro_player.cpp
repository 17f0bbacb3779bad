#include "host/intro_player.h"

#include <optional>
#include <string>
#include <thread>

#include "host/intro_rules.h"
#include "platform/animation_setting.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

IntroOutcome stageAndPlay(const IntroVideo& video, std::atomic<int>& introComplete,
                          const platform::LibraryLoader& libraries) {
  auto opened = platform::openIntroStage(libraries);
  if (!opened) return IntroOutcome::unavailable;
  auto& stage = **opened;

  auto monitor = stage.monitorUnderPointer();
  if (!monitor) return IntroOutcome::failed;
  // Placed first as at 96 DPI, which keeps the scale at 1.5 or less, then once more for a monitor
  // dense enough to want more.
  if (!stage.createWindow(introGeometry(*monitor, 96))) return IntroOutcome::failed;
  if (int dpi = stage.windowDpi(); dpi > 144) {
    if (!stage.placeWindow(introGeometry(*monitor, dpi))) return IntroOutcome::failed;
  }
  if (!stage.load(video.file)) return IntroOutcome::failed;
  return playIntro(stage, video.sound, introComplete);
}  // the stage is let go on every way out: the player first, then the window

}  // namespace

IntroOutcome playIntro(platform::IntroStage& stage, bool sound, std::atomic<int>& introComplete,
                       const IntroClock& now) {
  auto deadline = now() + introReadyLimit;
  bool started = false;
  std::optional<Clock::time_point> fadeBegan;
  std::chrono::nanoseconds duration{};

  while (now() < deadline && (!stage.playbackDone() || started)) {
    if (stage.pump() == platform::StageInput::skip) return IntroOutcome::skipped;

    if (!started && stage.playbackReady()) {
      // Muted before it starts, or not at all: never a moment of sound the user switched off.
      if (!sound && !stage.mute()) return IntroOutcome::failed;
      (void)stage.preservePicture();
      stage.show();
      if (!stage.play()) return IntroOutcome::failed;
      duration = mediaTime(stage.duration());
      deadline = now() + introPlayLimit;
      started = true;
    }

    if (started && !fadeBegan && fadeBegins(stage.playbackDone(), duration, mediaTime(stage.position())))
      fadeBegan = now();

    if (fadeBegan) {
      auto since = now() - *fadeBegan;
      bool faded = stage.fade(fadeOpacity(since));
      bool done = stage.playbackDone();
      if (faded && since >= introFadeLength && done) {
        introComplete.exchange(1);
        return IntroOutcome::completed;
      }
      if (!faded && done) return IntroOutcome::fadeFailed;
      if (since > introFadeLimit) return IntroOutcome::fadeTimedOut;
    }

    stage.wait(introTurn);
  }
  return started ? IntroOutcome::cutOff : IntroOutcome::notReady;
}

IntroOutcome showIntro(std::string_view previewOrigin, std::atomic<int>& introComplete,
                       const platform::LibraryLoader& libraries) {
  IntroOutcome outcome = IntroOutcome::noVideo;
  // Window and player calls all come from this one thread, for the whole intro: the window
  // system's and the player's objects belong to the thread that made them.
  std::thread intro([&, origin = std::string(previewOrigin)] {
    // Before anything is asked of the core, so a start without animations uses up no claim.
    if (!platform::windowAnimationsEnabled()) {
      outcome = IntroOutcome::animationsOff;
      return;
    }
    auto video = prepareIntro(origin);
    if (video.file.empty()) return;
    outcome = stageAndPlay(video, introComplete, libraries);
    std::error_code ignored;
    std::filesystem::remove(video.file, ignored);
  });
  intro.join();
  return outcome;
}

}  // namespace host
