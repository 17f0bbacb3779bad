#pragma once
// The start-up intro: the animation check, the decision and download (intro_prepare.h), then the
// video in its window until it has faded out, was skipped, or failed. The planner window opens
// after it; nothing of it is ever reported.

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>

#include "host/intro_prepare.h"
#include "platform/dynamic_library.h"
#include "platform/intro_stage.h"

namespace host {

// How an intro ended (for tests and the benchmark; the host ignores it).
enum class IntroOutcome {
  animationsOff,  // the desktop's animations are off: nothing was asked of the core
  noVideo,        // not wanted, not granted, or the video did not arrive
  unavailable,    // no display, window system or player on this machine
  failed,         // a step of the window or the player failed
  notReady,       // the video did not become ready within 4 s, or failed first
  skipped,        // a click or a key in the window
  cutOff,         // 12 s of playback passed
  fadeFailed,     // playback ended, but the window could not be faded
  fadeTimedOut,   // 1.1 s of fade passed without the end of playback
  completed,      // faded out after the end of playback: the intro-complete flag is raised
};

using IntroClock = std::function<std::chrono::steady_clock::time_point()>;

// The intro loop on a stage whose window exists and whose player holds the video: plays it,
// fades it out and, on a faded end only, raises introComplete. Muted before Play when !sound.
IntroOutcome playIntro(platform::IntroStage& stage, bool sound, std::atomic<int>& introComplete,
                       const IntroClock& now = std::chrono::steady_clock::now);

// The whole intro, on a thread of its own that it waits for: the animation check, prepareIntro at
// previewOrigin, the window on the monitor under the pointer, playIntro, the clean-up (the stage,
// then the video file). Returns once it is all over.
IntroOutcome showIntro(std::string_view previewOrigin, std::atomic<int>& introComplete,
                       const platform::LibraryLoader& libraries = platform::systemLibraries());

}  // namespace host
