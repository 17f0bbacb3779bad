// The intro as the host plays it, on a virtual X display (with-xvfb.sh) with the real GStreamer:
// the video comes from a scripted core behind a real front door, and the next page load shows
// whether the intro completed.

#include <gtest/gtest.h>

#include <future>

#include "host/core_client.h"
#include "host/intro_player.h"
#include "platform/test_support.h"
#include "server/front_door_rig.h"
#include "server/scripted_core.h"

// Last: Xlib's macros (None, True, Status...) would change the meaning of what follows them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#if defined(__SANITIZE_ADDRESS__)
// What GStreamer, GLib and Xlib allocate once per process and keep until it ends (the type system,
// the plugin registry, thread pools, a connection's caches) is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgst\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\nleak:libgmodule-2.0\n"
         "leak:libX11\nleak:libxcb\nleak:libav\nleak:liborc\n";
}
#endif

namespace {

namespace fs = std::filesystem;
using host::IntroOutcome;
using platform::testing::eventually;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;
using server::testing::ScriptedAnswer;
using server::testing::ScriptedCore;
using server::testing::ScriptedRequest;

fs::path clip(const std::string& name) { return fs::path(std::getenv("KORVEL_INTRO_CLIPS")) / name; }

// A front door on an ephemeral port whose preview origin is its own, in front of a core that
// grants the intro and serves the clip.
struct IntroRig {
  TempDir tmp{"korvel-intro-window"};
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  ScopedEnv animations{"PATH", std::nullopt};  // no gsettings: animations count as on
  ScriptedCore core;
  net::io::Loops loops{2};
  server::testing::asio::io_context io;
  std::unique_ptr<net::http::Server> door;
  std::shared_ptr<std::atomic<int>> introComplete = std::make_shared<std::atomic<int>>(0);
  std::string origin;
  std::thread thread;

  IntroRig(const std::string& clipName, bool sound)
      : core([video = platform::testing::readFile(clip(clipName)), sound](const ScriptedRequest& r) {
          if (r.target == "/api/presentation")
            return ScriptedAnswer{200, std::string(R"({"showStartup":true,"hasVideo":true,"playStartupSound":)") +
                                           (sound ? "true}" : "false}")};
          if (r.target == "/api/startup-claim") return ScriptedAnswer{200, R"({"play":true})"};
          if (r.target == "/api/startup-video") return ScriptedAnswer{200, video, {{"Content-Type", "video/mp4"}}};
          return ScriptedAnswer{404};
        }) {
    using server::testing::tcp;
    tcp::acceptor acceptor(io, {server::testing::asio::ip::make_address("127.0.0.1"), 0});
    origin = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    server::PreviewOptions options;
    options.previewOrigin = origin;
    options.coreOrigin = boost::urls::url(core.origin());
    options.files = std::make_shared<server::testing::MapFileSet>(server::testing::builtInFiles());
    options.introComplete = introComplete;
    door = std::make_unique<net::http::Server>(loops, std::move(acceptor), server::previewHandler(std::move(options)));
    server::testing::asio::co_spawn(io, door->serve(), server::testing::asio::detached);
    thread = std::thread([this] { io.run(); });
  }
  ~IntroRig() {
    std::promise<void> done;
    server::testing::asio::co_spawn(io, door->shutdown(std::chrono::milliseconds(0)),
                                    [&](std::exception_ptr) { done.set_value(); });
    done.get_future().wait();
    io.stop();
    thread.join();
  }

  IntroOutcome show(const platform::LibraryLoader& libraries = platform::systemLibraries()) {
    return host::showIntro(origin, *introComplete, libraries);
  }

  // Whether the page the front door serves next carries the marker.
  bool nextPageMarked() {
    auto res = host::requestCore(net::Context::background(), origin, "/", "GET");
    EXPECT_TRUE(res && res->status == 200);
    if (!res) return false;
    auto body = res->body.readUpTo(1 << 20);
    return body && body->find(R"(<body data-intro-complete="true">)") != std::string::npos;
  }

  // (The sound system's client may leave a folder of its own in the temporary folder.)
  bool videoFileLeft() const {
    for (const auto& e : fs::directory_iterator(tmp.path()))
      if (e.path().filename().string().starts_with("Korvel-intro-")) return true;
    return false;
  }
};

// The test's own connection to the display, to find the intro window and act on it.
struct TestDisplay {
  Display* x = XOpenDisplay(nullptr);
  ~TestDisplay() {
    if (x) XCloseDisplay(x);
  }

  // The mapped top-level window titled "Korvel", or 0.
  Window introWindow() {
    Window root = DefaultRootWindow(x), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(x, root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      XWindowAttributes attrs;
      if (XFetchName(x, children[i], &name) && name && std::string(name) == "Korvel" &&
          XGetWindowAttributes(x, children[i], &attrs) && attrs.map_state == IsViewable)
        found = children[i];
      if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
  }

  XWindowAttributes attributes(Window w) {
    XWindowAttributes attrs{};
    XGetWindowAttributes(x, w, &attrs);
    return attrs;
  }

  void click(Window w) {
    XEvent e{};
    e.xbutton.type = ButtonPress;
    e.xbutton.window = w;
    e.xbutton.button = Button1;
    e.xbutton.same_screen = True;
    XSendEvent(x, w, True, ButtonPressMask, &e);
    XFlush(x);
  }

  void press(Window w, KeySym key) {
    XEvent e{};
    e.xkey.type = KeyPress;
    e.xkey.window = w;
    e.xkey.keycode = XKeysymToKeycode(x, key);
    e.xkey.same_screen = True;
    XSendEvent(x, w, True, KeyPressMask, &e);
    XFlush(x);
  }
};

TEST(IntroWindow, AClipThatPlaysToItsEndFadesOutAndMarksTheNextPage) {
  for (const char* name : {"clip-1s.mp4", "clip-3s.mp4"}) {
    SCOPED_TRACE(name);
    IntroRig rig(name, false);
    std::atomic<bool> shown{false};
    TestDisplay display;
    ASSERT_TRUE(display.x);
    std::thread watch([&] {
      shown = eventually([&] { return display.introWindow() != 0; });
      if (!shown) return;
      // 960 by 540 scaled by 1.5 would not fit 1600 by 900: 78 % of the height sets the scale.
      auto attrs = display.attributes(display.introWindow());
      EXPECT_EQ(attrs.width, 1248);
      EXPECT_EQ(attrs.height, 702);
      EXPECT_EQ(attrs.x, 176);
      EXPECT_EQ(attrs.y, 99);
    });
    EXPECT_EQ(rig.show(), IntroOutcome::completed);
    watch.join();
    EXPECT_TRUE(shown.load());
    EXPECT_FALSE(rig.videoFileLeft());
    EXPECT_TRUE(rig.nextPageMarked());
    EXPECT_FALSE(rig.nextPageMarked());  // the marker goes with one page load only
  }
}

TEST(IntroWindow, AClickOrAKeyEndsItAtOnceWithoutTheMarker) {
  struct Trigger {
    const char* name;
    std::function<void(TestDisplay&, Window)> act;
  } triggers[] = {
      {"click", [](TestDisplay& d, Window w) { d.click(w); }},
      {"Enter", [](TestDisplay& d, Window w) { d.press(w, XK_Return); }},
      {"Escape", [](TestDisplay& d, Window w) { d.press(w, XK_Escape); }},
      {"Space", [](TestDisplay& d, Window w) { d.press(w, XK_space); }},
  };
  for (const auto& trigger : triggers) {
    SCOPED_TRACE(trigger.name);
    IntroRig rig("clip-20s.mp4", true);
    TestDisplay display;
    ASSERT_TRUE(display.x);
    std::thread act([&] {
      Window w = 0;
      if (eventually([&] { return (w = display.introWindow()) != 0; })) trigger.act(display, w);
    });
    EXPECT_EQ(rig.show(), IntroOutcome::skipped);
    act.join();
    EXPECT_FALSE(rig.videoFileLeft());
    EXPECT_FALSE(rig.nextPageMarked());
  }
}

TEST(IntroWindow, A20SecondClipIsCutOffAfter12SecondsWithoutTheMarker) {
  IntroRig rig("clip-20s.mp4", false);
  EXPECT_EQ(rig.show(), IntroOutcome::cutOff);
  EXPECT_FALSE(rig.videoFileLeft());
  EXPECT_FALSE(rig.nextPageMarked());
}

TEST(IntroWindow, WithoutGStreamerOrX11NoWindowShowsAndTheVideoIsDeleted) {
  for (const char* missing : {"libgstreamer-1.0.so.0", "libgstvideo-1.0.so.0", "libX11.so.6"}) {
    SCOPED_TRACE(missing);
    IntroRig rig("clip-1s.mp4", true);
    platform::LibraryLoader without = [missing](const std::string& name) -> std::optional<platform::DynamicLibrary> {
      if (name == missing) return std::nullopt;
      return platform::loadSystemLibrary(name);
    };
    EXPECT_EQ(rig.show(without), IntroOutcome::unavailable);
    EXPECT_EQ(rig.core.requests().size(), 3u);  // it got as far as the video
    EXPECT_FALSE(rig.videoFileLeft());
    EXPECT_EQ(TestDisplay().introWindow(), 0u);
    EXPECT_FALSE(rig.nextPageMarked());
  }
}

}  // namespace
