#pragma once
// The window and the media player of the start-up intro: what of the intro belongs to the system.
// Linux: an X11 window (window-manager hints for no border, above the others and no taskbar
// entry; the fade as _NET_WM_WINDOW_OPACITY) with GStreamer's playbin drawing into it, every
// library loaded at run time. Windows: a layered popup with the Media Foundation simple player.
// When, where and how long (the geometry, the deadlines, the fade) is the host's, in
// host/intro_player.h; this layer only carries it out.
//
// A stage is used from the one thread that opened it. The player's own threads touch nothing but
// the two playback flags, which they raise with atomic exchanges and which are never lowered.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/error.h"
#include "platform/dynamic_library.h"

namespace platform {

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenRect&) const = default;
};

enum class StageInput {
  none,
  skip,  // a click on the window, Enter, Escape or Space in it, or the window asked to close
};

class IntroStage {
 public:
  // Shuts the player down and releases it, then destroys the window.
  virtual ~IntroStage() = default;

  // The full rectangle of the monitor under the pointer, or of the nearest one.
  virtual korvel::Result<ScreenRect> monitorUnderPointer() = 0;
  // The black, borderless, top-most window without a taskbar entry, created hidden at rect.
  virtual korvel::Result<void> createWindow(const ScreenRect& rect) = 0;
  // The dots per inch the desktop gives the window's monitor (96 when it says nothing).
  virtual int windowDpi() = 0;
  virtual korvel::Result<void> placeWindow(const ScreenRect& rect) = 0;

  // Creates the player drawing into the window and hands it the video; the video is ready to
  // play once playbackReady() says so.
  virtual korvel::Result<void> load(const std::filesystem::path& video) = 0;
  virtual bool playbackReady() const = 0;
  // Playback has ended, or failed.
  virtual bool playbackDone() const = 0;

  virtual korvel::Result<void> mute() = 0;
  // Keeps the picture's proportions inside the window.
  virtual korvel::Result<void> preservePicture() = 0;
  // Shows, raises and focuses the window.
  virtual void show() = 0;
  virtual korvel::Result<void> play() = 0;
  // What the player reports, unchecked; nullopt when it cannot tell.
  virtual std::optional<std::chrono::nanoseconds> duration() = 0;
  virtual std::optional<std::chrono::nanoseconds> position() = 0;

  // Makes the window opacity/255 opaque (fadeSplash); false when the system refused.
  virtual bool fade(int opacity) = 0;
  // Handles every message waiting for the window, redrawing the video where it was uncovered.
  virtual StageInput pump() = 0;
  // Returns when new input or messages arrive, or after limit.
  virtual void wait(std::chrono::milliseconds limit) = 0;
};

// A stage on this machine's display, or an error when it cannot have one: no display, or the
// window system's or the player's libraries (loaded through libraries) missing.
korvel::Result<std::unique_ptr<IntroStage>> openIntroStage(const LibraryLoader& libraries = systemLibraries());

}  // namespace platform
