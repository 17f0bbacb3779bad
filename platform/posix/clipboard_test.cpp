/*
 * Runs clipboardHtml against fake tools: shell scripts named xclip and wl-paste in a temporary
 * folder placed first on PATH, with the display variables set to play an X11, a Wayland or a
 * display-less session. Each script leaves its arguments in a file, so a test can check both the
 * answer and which tool ran and how. The environment belongs to the whole process, so sessions
 * follow one another and each restores it when it ends.
 */
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Puts fake clipboard tools first on PATH and sets the display variables for one test.
class FakeSession {
 public:
  FakeSession(const char* display, const char* wayland) : dir_(folder_.path()) {
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Saved before anything is changed; a variable that was unset stays nullopt, which the
    // destructor turns back into an unset one.
    save("DISPLAY", savedDisplay_);
    save("WAYLAND_DISPLAY", savedWayland_);
    ::setenv("PATH", (dir_.string() + ":" + savedPath_).c_str(), 1);
    set("DISPLAY", display);
    set("WAYLAND_DISPLAY", wayland);
  }
  ~FakeSession() {
    ::setenv("PATH", savedPath_.c_str(), 1);
    set("DISPLAY", savedDisplay_ ? savedDisplay_->c_str() : nullptr);
    set("WAYLAND_DISPLAY", savedWayland_ ? savedWayland_->c_str() : nullptr);
  }

  // A tool that records its arguments, then runs the given shell lines.
  void tool(const std::string& name, const std::string& lines) {
    // The arguments file is written before the given lines run, so even a tool that then hangs or
    // fails counts as run. echo ends the arguments with a newline, which the expected strings
    // include.
    auto path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\necho \"$@\" > " << (dir_ / (name + ".args")).string() << "\n" << lines << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string argsOf(const std::string& name) const {
    std::ifstream in(dir_ / (name + ".args"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool ran(const std::string& name) const { return fs::exists(dir_ / (name + ".args")); }

 private:
  static void save(const char* name, std::optional<std::string>& into) {
    if (const char* v = std::getenv(name)) into = v;
  }
  static void set(const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // Declared before dir_, whose initializer reads its path.
  testing::TempDir folder_{"korvel-clipboard"};
  fs::path dir_;
  std::string savedPath_;
  std::optional<std::string> savedDisplay_, savedWayland_;
};

TEST(ClipboardHtml, NoDisplayMeansNoneWithoutRunningATool) {
  // One variable is unset and the other empty, because isSet counts both as absent.
  FakeSession session(nullptr, "");
  session.tool("xclip", "printf '<b>x</b>'");
  session.tool("wl-paste", "printf '<b>x</b>'");
  auto html = clipboardHtml();
  ASSERT_TRUE(html);
  EXPECT_FALSE(*html);
  EXPECT_FALSE(session.ran("xclip"));
  EXPECT_FALSE(session.ran("wl-paste"));
}

TEST(ClipboardHtml, AsksTheSessionsToolForTextHtml) {
  {
    FakeSession session(":99", nullptr);
    session.tool("xclip", "printf '<table>\\n<tr><td>1</td></tr></table>'");
    auto html = clipboardHtml();
    ASSERT_TRUE(html) << html.error().message;
    ASSERT_TRUE(*html);
    EXPECT_EQ(**html, "<table>\n<tr><td>1</td></tr></table>");
    EXPECT_EQ(session.argsOf("xclip"), "-selection clipboard -t text/html -o\n");
  }
  {
    FakeSession session(":0", "wayland-0");  // Wayland wins over its X11 compatibility server
    session.tool("wl-paste", "printf '<p>w</p>'");
    session.tool("xclip", "printf '<p>x</p>'");
    auto html = clipboardHtml();
    ASSERT_TRUE(html) << html.error().message;
    ASSERT_TRUE(*html);
    EXPECT_EQ(**html, "<p>w</p>");
    EXPECT_EQ(session.argsOf("wl-paste"), "--no-newline --type text/html\n");
    EXPECT_FALSE(session.ran("xclip"));
  }
}

TEST(ClipboardHtml, NoHtmlOnTheClipboardIsNone) {
  // The first script exits non-zero, the second exits zero with empty output: the two separate
  // conditions that clipboardHtml turns into none.
  for (const char* lines : {"echo 'Error: target text/html not available' >&2; exit 1", "exit 0"}) {
    FakeSession session(":99", nullptr);
    session.tool("xclip", lines);
    auto html = clipboardHtml();
    ASSERT_TRUE(html) << lines;
    EXPECT_FALSE(*html) << lines;
  }
}

TEST(ClipboardHtml, AToolThatHangsTalksTooMuchOrIsMissingIsAnError) {
  {
    FakeSession session(":99", nullptr);
    session.tool("xclip", "exec sleep 60");
    auto html = clipboardHtml({std::chrono::milliseconds(200), 1024});
    ASSERT_FALSE(html);
    EXPECT_NE(html.error().message.find("did not answer"), std::string::npos) << html.error().message;
  }
  {
    FakeSession session(":99", nullptr);
    // 5000 bytes exceed the limit of 1024 while the 30-second limit is far off, so the error must
    // come from the byte count.
    session.tool("xclip", "head -c 5000 /dev/zero | tr '\\0' x; exec sleep 60");
    auto html = clipboardHtml({std::chrono::milliseconds(30000), 1024});
    ASSERT_FALSE(html);
    EXPECT_NE(html.error().message.find("more than 1024 bytes"), std::string::npos) << html.error().message;
  }
  {
    // PATH is replaced below, after the session has saved it, so the fake folder drops out too and
    // the destructor still restores the original.
    FakeSession session(nullptr, "wayland-0");
    ::setenv("PATH", "/nonexistent", 1);
    auto html = clipboardHtml();
    EXPECT_FALSE(html);
  }
}

}  // namespace
}  // namespace platform
