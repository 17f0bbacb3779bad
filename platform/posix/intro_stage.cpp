// The intro stage on Linux: an X11 window with GStreamer's playbin drawing into it through
// ximagesink (plain X11, so it needs neither a GPU nor the X video extension, and scales the
// picture to the window). Xlib, XRandR, GStreamer and its video library are all looked up at run
// time, so a machine without them simply plays no intro. XRandR alone is optional: without it the
// whole screen counts as one monitor.

#include "platform/intro_stage.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <gst/gst.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/x11_screen.h"

// From GStreamer's video library, whose headers the build does not need for two functions.
extern "C" {
typedef struct _GstVideoOverlay GstVideoOverlay;
void gst_video_overlay_set_window_handle(GstVideoOverlay* overlay, guintptr handle);
void gst_video_overlay_expose(GstVideoOverlay* overlay);
}

namespace platform {
namespace {

#define KORVEL_FN(name) decltype(&::name) name = nullptr;
#define KORVEL_BIND(lib, name) ok = (lib).bind(name, #name) && ok;

struct Xlib {
  KORVEL_FN(XInitThreads)
  KORVEL_FN(XSetErrorHandler)
  KORVEL_FN(XOpenDisplay)
  KORVEL_FN(XCloseDisplay)
  KORVEL_FN(XDefaultScreen)
  KORVEL_FN(XRootWindow)
  KORVEL_FN(XDisplayWidth)
  KORVEL_FN(XDisplayHeight)
  KORVEL_FN(XBlackPixel)
  KORVEL_FN(XCreateWindow)
  KORVEL_FN(XDestroyWindow)
  KORVEL_FN(XStoreName)
  KORVEL_FN(XInternAtom)
  KORVEL_FN(XChangeProperty)
  KORVEL_FN(XSetWMProtocols)
  KORVEL_FN(XAllocSizeHints)
  KORVEL_FN(XSetWMNormalHints)
  KORVEL_FN(XMoveResizeWindow)
  KORVEL_FN(XMapRaised)
  KORVEL_FN(XSetInputFocus)
  KORVEL_FN(XSendEvent)
  KORVEL_FN(XQueryPointer)
  KORVEL_FN(XResourceManagerString)
  KORVEL_FN(XConnectionNumber)
  KORVEL_FN(XPending)
  KORVEL_FN(XNextEvent)
  KORVEL_FN(XLookupKeysym)
  KORVEL_FN(XFlush)
  KORVEL_FN(XSync)
  KORVEL_FN(XFree)
  // XRandR, optional.
  KORVEL_FN(XRRGetMonitors)
  KORVEL_FN(XRRFreeMonitors)

  bool load(const LibraryLoader& libraries) {
    auto x11 = libraries("libX11.so.6");
    if (!x11) return false;
    bool ok = true;
    KORVEL_BIND(*x11, XInitThreads)
    KORVEL_BIND(*x11, XSetErrorHandler)
    KORVEL_BIND(*x11, XOpenDisplay)
    KORVEL_BIND(*x11, XCloseDisplay)
    KORVEL_BIND(*x11, XDefaultScreen)
    KORVEL_BIND(*x11, XRootWindow)
    KORVEL_BIND(*x11, XDisplayWidth)
    KORVEL_BIND(*x11, XDisplayHeight)
    KORVEL_BIND(*x11, XBlackPixel)
    KORVEL_BIND(*x11, XCreateWindow)
    KORVEL_BIND(*x11, XDestroyWindow)
    KORVEL_BIND(*x11, XStoreName)
    KORVEL_BIND(*x11, XInternAtom)
    KORVEL_BIND(*x11, XChangeProperty)
    KORVEL_BIND(*x11, XSetWMProtocols)
    KORVEL_BIND(*x11, XAllocSizeHints)
    KORVEL_BIND(*x11, XSetWMNormalHints)
    KORVEL_BIND(*x11, XMoveResizeWindow)
    KORVEL_BIND(*x11, XMapRaised)
    KORVEL_BIND(*x11, XSetInputFocus)
    KORVEL_BIND(*x11, XSendEvent)
    KORVEL_BIND(*x11, XQueryPointer)
    KORVEL_BIND(*x11, XResourceManagerString)
    KORVEL_BIND(*x11, XConnectionNumber)
    KORVEL_BIND(*x11, XPending)
    KORVEL_BIND(*x11, XNextEvent)
    KORVEL_BIND(*x11, XLookupKeysym)
    KORVEL_BIND(*x11, XFlush)
    KORVEL_BIND(*x11, XSync)
    KORVEL_BIND(*x11, XFree)
    if (!ok) return false;
    if (auto randr = libraries("libXrandr.so.2")) {
      bool both = randr->bind(XRRGetMonitors, "XRRGetMonitors") && randr->bind(XRRFreeMonitors, "XRRFreeMonitors");
      if (!both) XRRGetMonitors = nullptr;
    }
    return true;
  }
};

struct Gst {
  KORVEL_FN(gst_init_check)
  KORVEL_FN(gst_element_factory_find)
  KORVEL_FN(gst_element_factory_make)
  KORVEL_FN(gst_element_set_state)
  KORVEL_FN(gst_element_get_bus)
  KORVEL_FN(gst_bus_set_sync_handler)
  KORVEL_FN(gst_object_ref_sink)
  KORVEL_FN(gst_object_unref)
  KORVEL_FN(gst_element_query_duration)
  KORVEL_FN(gst_element_query_position)
  KORVEL_FN(gst_filename_to_uri)
  // GLib's, found through GStreamer, which needs them.
  KORVEL_FN(g_object_set)
  KORVEL_FN(g_object_get)
  KORVEL_FN(g_free)
  KORVEL_FN(g_error_free)
  KORVEL_FN(gst_video_overlay_set_window_handle)
  KORVEL_FN(gst_video_overlay_expose)

  bool load(const LibraryLoader& libraries) {
    auto gst = libraries("libgstreamer-1.0.so.0");
    auto video = gst ? libraries("libgstvideo-1.0.so.0") : std::nullopt;
    if (!gst || !video) return false;
    bool ok = true;
    KORVEL_BIND(*gst, gst_init_check)
    KORVEL_BIND(*gst, gst_element_factory_find)
    KORVEL_BIND(*gst, gst_element_factory_make)
    KORVEL_BIND(*gst, gst_element_set_state)
    KORVEL_BIND(*gst, gst_element_get_bus)
    KORVEL_BIND(*gst, gst_bus_set_sync_handler)
    KORVEL_BIND(*gst, gst_object_ref_sink)
    KORVEL_BIND(*gst, gst_object_unref)
    KORVEL_BIND(*gst, gst_element_query_duration)
    KORVEL_BIND(*gst, gst_element_query_position)
    KORVEL_BIND(*gst, gst_filename_to_uri)
    KORVEL_BIND(*gst, g_object_set)
    KORVEL_BIND(*gst, g_object_get)
    KORVEL_BIND(*gst, g_free)
    KORVEL_BIND(*gst, g_error_free)
    KORVEL_BIND(*video, gst_video_overlay_set_window_handle)
    KORVEL_BIND(*video, gst_video_overlay_expose)
    return ok;
  }
};

#undef KORVEL_FN
#undef KORVEL_BIND

// Xlib ends the process on an X error unless told otherwise; a refused focus or a window gone
// early must only leave the intro to its deadlines. Set once: the player's sink sets and restores
// handlers of its own around its checks, from its own threads.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// The playback flags, raised from GStreamer's streaming threads by the bus's synchronous handler,
// which does nothing else.
struct PlaybackFlags {
  std::atomic<int> ready{0};
  std::atomic<int> done{0};
};

GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  auto* flags = static_cast<PlaybackFlags*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ASYNC_DONE:  // the first frame is ready: the video can start at once
      flags->ready.exchange(1);
      break;
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_ERROR:
      flags->done.exchange(1);
      break;
    default:
      break;
  }
  return GST_BUS_DROP;  // nobody reads the bus
}

// The functions a stage calls, bound through one loader.
struct Libraries {
  Xlib x;
  Gst g;
};

class X11Stage final : public IntroStage {
 public:
  X11Stage(std::unique_ptr<Libraries> libs, Display* display)
      : libs_(std::move(libs)), x_(libs_->x), g_(libs_->g), display_(display) {
    root_ = x_.XRootWindow(display_, x_.XDefaultScreen(display_));
  }

  ~X11Stage() override {
    if (playbin_) {
      g_.gst_element_set_state(playbin_, GST_STATE_NULL);  // joins its threads: no message after this
      g_.gst_bus_set_sync_handler(bus_, nullptr, nullptr, nullptr);
      g_.gst_object_unref(bus_);
      g_.gst_object_unref(playbin_);
    }
    if (window_) x_.XDestroyWindow(display_, window_);
    x_.XCloseDisplay(display_);
  }

  korvel::Result<ScreenRect> monitorUnderPointer() override {
    Window rootReturn = 0, child = 0;
    int px = 0, py = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!x_.XQueryPointer(display_, root_, &rootReturn, &child, &px, &py, &wx, &wy, &mask))
      return korvel::fail("the pointer is on another screen");
    std::vector<ScreenRect> monitors;
    if (x_.XRRGetMonitors) {
      int count = 0;
      if (XRRMonitorInfo* list = x_.XRRGetMonitors(display_, root_, True, &count)) {
        for (int i = 0; i < count; ++i) monitors.push_back({list[i].x, list[i].y, list[i].width, list[i].height});
        x_.XRRFreeMonitors(list);
      }
    }
    if (monitors.empty()) {
      int screen = x_.XDefaultScreen(display_);
      monitors.push_back({0, 0, x_.XDisplayWidth(display_, screen), x_.XDisplayHeight(display_, screen)});
    }
    auto monitor = posix::monitorNearest(monitors, px, py);
    if (!monitor) return korvel::fail("no monitor");
    return *monitor;
  }

  korvel::Result<void> createWindow(const ScreenRect& rect) override {
    XSetWindowAttributes attrs{};
    attrs.background_pixel = x_.XBlackPixel(display_, x_.XDefaultScreen(display_));
    attrs.event_mask = ExposureMask | ButtonPressMask | KeyPressMask | StructureNotifyMask;
    window_ = x_.XCreateWindow(display_, root_, rect.x, rect.y, static_cast<unsigned>(rect.width),
                               static_cast<unsigned>(rect.height), 0, CopyFromParent, InputOutput, nullptr,
                               CWBackPixel | CWEventMask, &attrs);
    if (!window_) return korvel::fail("XCreateWindow failed");

    x_.XStoreName(display_, window_, "Korvel");
    const std::string title = "Korvel";
    x_.XChangeProperty(display_, window_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                       reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    // No border or title bar: the decorations field (flag 2) of the Motif hints, cleared.
    long motif[5] = {2, 0, 0, 0, 0};
    x_.XChangeProperty(display_, window_, atom("_MOTIF_WM_HINTS"), atom("_MOTIF_WM_HINTS"), 32, PropModeReplace,
                       reinterpret_cast<unsigned char*>(motif), 5);
    // Above other windows and out of the taskbar and pager, from the moment it is mapped.
    Atom state[3] = {atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER")};
    x_.XChangeProperty(display_, window_, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                       reinterpret_cast<unsigned char*>(state), 3);
    Atom protocols[1] = {atom("WM_DELETE_WINDOW")};
    x_.XSetWMProtocols(display_, window_, protocols, 1);
    if (auto placed = placeWindow(rect); !placed) return placed;
    // The player's sink draws into the window from a connection of its own: it must exist on the
    // server before the sink is given it.
    x_.XSync(display_, False);
    return {};
  }

  int windowDpi() override {
    const char* resources = x_.XResourceManagerString(display_);
    return posix::xftDpi(resources ? resources : "").value_or(96);
  }

  korvel::Result<void> placeWindow(const ScreenRect& rect) override {
    x_.XMoveResizeWindow(display_, window_, rect.x, rect.y, static_cast<unsigned>(rect.width),
                         static_cast<unsigned>(rect.height));
    // Where and how large it is was chosen here, not by the window manager, which may not resize it.
    if (XSizeHints* hints = x_.XAllocSizeHints()) {
      hints->flags = USPosition | USSize | PMinSize | PMaxSize;
      hints->x = rect.x;
      hints->y = rect.y;
      hints->width = hints->min_width = hints->max_width = rect.width;
      hints->height = hints->min_height = hints->max_height = rect.height;
      x_.XSetWMNormalHints(display_, window_, hints);
      x_.XFree(hints);
    }
    x_.XFlush(display_);
    return {};
  }

  korvel::Result<void> load(const std::filesystem::path& video) override {
    GError* error = nullptr;
    gchar* uri = g_.gst_filename_to_uri(video.c_str(), &error);
    if (!uri) {
      if (error) g_.g_error_free(error);
      return korvel::fail("no URI for " + video.string());
    }
    playbin_ = g_.gst_element_factory_make("playbin", "korvel-intro");
    if (playbin_) g_.gst_object_ref_sink(playbin_);  // a reference of ours, no longer floating
    sink_ = playbin_ ? g_.gst_element_factory_make("ximagesink", nullptr) : nullptr;
    if (!playbin_ || !sink_) {
      g_.g_free(uri);
      if (playbin_) g_.gst_object_unref(playbin_);
      playbin_ = nullptr;
      return korvel::fail("GStreamer's playbin or ximagesink is missing");
    }
    // The window's input is ours: only one client may take its clicks.
    g_.g_object_set(sink_, "handle-events", FALSE, nullptr);
    g_.gst_video_overlay_set_window_handle(reinterpret_cast<GstVideoOverlay*>(sink_), window_);
    g_.g_object_set(playbin_, "video-sink", sink_, "uri", uri, nullptr);  // the sink is playbin's now
    g_.g_free(uri);
    bus_ = g_.gst_element_get_bus(playbin_);
    g_.gst_bus_set_sync_handler(bus_, onBusMessage, &flags_, nullptr);
    // Pausing loads the video up to its first frame; ASYNC_DONE then says it is ready.
    if (g_.gst_element_set_state(playbin_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
      return korvel::fail("the video cannot be loaded");
    return {};
  }

  bool playbackReady() const override { return flags_.ready.load() != 0; }
  bool playbackDone() const override { return flags_.done.load() != 0; }

  korvel::Result<void> mute() override {
    g_.g_object_set(playbin_, "mute", TRUE, nullptr);
    gboolean muted = FALSE;
    g_.g_object_get(playbin_, "mute", &muted, nullptr);
    if (!muted) return korvel::fail("the player did not mute");
    return {};
  }

  korvel::Result<void> preservePicture() override {
    g_.g_object_set(sink_, "force-aspect-ratio", TRUE, nullptr);
    return {};
  }

  void show() override {
    x_.XMapRaised(display_, window_);
    // Asks the window manager to activate it; the focus itself follows once it is mapped (pump).
    XEvent activate{};
    activate.xclient.type = ClientMessage;
    activate.xclient.window = window_;
    activate.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
    activate.xclient.format = 32;
    activate.xclient.data.l[0] = 1;  // from an application
    activate.xclient.data.l[1] = CurrentTime;
    x_.XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &activate);
    x_.XFlush(display_);
  }

  korvel::Result<void> play() override {
    if (g_.gst_element_set_state(playbin_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
      return korvel::fail("the video does not play");
    playing_ = true;
    return {};
  }

  std::optional<std::chrono::nanoseconds> duration() override { return query(g_.gst_element_query_duration); }
  std::optional<std::chrono::nanoseconds> position() override { return query(g_.gst_element_query_position); }

  bool fade(int opacity) override {
    // _NET_WM_WINDOW_OPACITY is a fraction of 0xffffffff; the byte repeated four times maps 0..255
    // onto it exactly. Without a compositor the window simply stays opaque.
    unsigned long value = static_cast<unsigned long>(opacity & 0xff) * 0x01010101ul;
    x_.XChangeProperty(display_, window_, atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32, PropModeReplace,
                       reinterpret_cast<unsigned char*>(&value), 1);
    x_.XFlush(display_);
    return true;
  }

  StageInput pump() override {
    while (x_.XPending(display_) > 0) {
      XEvent e;
      x_.XNextEvent(display_, &e);
      if (e.xany.window != window_) continue;
      switch (e.type) {
        case ButtonPress:
          if (e.xbutton.button == Button1) return StageInput::skip;
          break;
        case KeyPress: {
          KeySym key = x_.XLookupKeysym(&e.xkey, 0);
          if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space) return StageInput::skip;
          break;
        }
        case ClientMessage:
          if (static_cast<Atom>(e.xclient.data.l[0]) == atom("WM_DELETE_WINDOW")) return StageInput::skip;
          break;
        case MapNotify:
          x_.XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
          break;
        case Expose:
          if (playing_ && e.xexpose.count == 0) g_.gst_video_overlay_expose(reinterpret_cast<GstVideoOverlay*>(sink_));
          break;
        default:
          break;
      }
    }
    return StageInput::none;
  }

  void wait(std::chrono::milliseconds limit) override {
    x_.XFlush(display_);
    if (x_.XPending(display_) > 0) return;
    pollfd p{x_.XConnectionNumber(display_), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(limit.count()));
  }

 private:
  Atom atom(const char* name) { return x_.XInternAtom(display_, name, False); }

  template <class Query>
  std::optional<std::chrono::nanoseconds> query(Query* fn) {
    gint64 value = 0;
    if (!playbin_ || !fn(playbin_, GST_FORMAT_TIME, &value)) return std::nullopt;
    return std::chrono::nanoseconds(value);
  }

  std::unique_ptr<Libraries> libs_;
  const Xlib& x_;
  const Gst& g_;
  Display* display_;
  Window root_ = 0;
  Window window_ = 0;
  GstElement* playbin_ = nullptr;
  GstElement* sink_ = nullptr;  // held by playbin_
  GstBus* bus_ = nullptr;
  bool playing_ = false;
  PlaybackFlags flags_;
};

}  // namespace

korvel::Result<std::unique_ptr<IntroStage>> openIntroStage(const LibraryLoader& libraries) {
  if (const char* display = std::getenv("DISPLAY"); display == nullptr || *display == '\0')
    return korvel::fail("no X display");
  // Each stage binds through its own loader (tests refuse some libraries); what the libraries set
  // up is set up once per process, by the first stage that finds them all.
  static std::once_flag xThreads, gstInit;
  static bool gstReady = false;

  auto libs = std::make_unique<Libraries>();
  if (!libs->x.load(libraries)) return korvel::fail("the X11 client library is missing");
  if (!libs->g.load(libraries)) return korvel::fail("GStreamer is missing");

  // Xlib must hear of threads before any connection is opened: the player's sink has one of its own.
  std::call_once(xThreads, [&] {
    libs->x.XInitThreads();
    libs->x.XSetErrorHandler(ignoreXError);
  });
  std::call_once(gstInit, [&] { gstReady = libs->g.gst_init_check(nullptr, nullptr, nullptr); });
  if (!gstReady) return korvel::fail("GStreamer could not start");
  for (const char* factory : {"playbin", "ximagesink"}) {
    GstElementFactory* found = libs->g.gst_element_factory_find(factory);
    if (!found) return korvel::fail(std::string("GStreamer's ") + factory + " is missing");
    libs->g.gst_object_unref(found);
  }

  Display* display = libs->x.XOpenDisplay(nullptr);
  if (!display) return korvel::fail("the X display cannot be opened");
  return std::unique_ptr<IntroStage>(new X11Stage(std::move(libs), display));
}

}  // namespace platform
