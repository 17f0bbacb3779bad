/*
 * Runs showMessage with fake zenity and kdialog scripts found through PATH, and checks which way
 * the message went: the arguments a script recorded, or the text caught from standard error.
 */
#include "platform/message_box.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/version.h"
#include "platform/test_support.h"

namespace platform {
namespace {

using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;
using testing::writeRecorder;

// What showMessage wrote to standard error.
std::string stderrOf(const std::function<void()>& fn, const std::filesystem::path& file) {
  // showMessage writes straight to descriptor 2, so the descriptor itself is pointed at the file;
  // the saved copy puts it back before the file is read.
  int saved = ::dup(STDERR_FILENO);
  int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out, STDERR_FILENO);
  ::close(out);
  fn();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  return readFile(file);
}

TEST(MessageBox, WithoutADisplayTheMessageGoesToStandardError) {
  TempDir tmp;
  // The empty WAYLAND_DISPLAY counts as no display, just like the unset DISPLAY.
  ScopedEnv d{"DISPLAY", std::nullopt}, w{"WAYLAND_DISPLAY", ""}, path{"PATH", tmp.path().string()};
  writeRecorder(tmp / "zenity");
  auto text = stderrOf([] { showMessage(korvel::versionText, "Korvel port 38653 is busy."); }, tmp / "err");
  EXPECT_EQ(text, "Korvel " KORVEL_VERSION ": Korvel port 38653 is busy.\n");
  EXPECT_FALSE(std::filesystem::exists(tmp / "zenity.args"));
}

TEST(MessageBox, WithADisplayADialogShowsIt) {
  TempDir tmp;
  // The temporary folder comes first in PATH, so the recorder is found before an installed zenity.
  ScopedEnv d{"DISPLAY", ":99"}, path{"PATH", tmp.path().string() + ":/usr/bin:/bin"};
  writeRecorder(tmp / "zenity");
  auto text = stderrOf([] { showMessage(korvel::versionText, "<b>not markup</b>"); }, tmp / "err");
  EXPECT_EQ(text, "");
  EXPECT_EQ(readFile(tmp / "zenity.args"),
            "--error\n--no-markup\n--title\nKorvel " KORVEL_VERSION "\n--text\n<b>not markup</b>\n");
}

TEST(MessageBox, ADialogThatFailsFallsBackToTheNextWay) {
  TempDir tmp;
  ScopedEnv d{"DISPLAY", std::nullopt}, w{"WAYLAND_DISPLAY", "wayland-0"},
      path{"PATH", tmp.path().string() + ":/usr/bin:/bin"};
  // Only exit codes 0 and 1 count as a closed dialog, so 255 moves on to kdialog.
  writeRecorder(tmp / "zenity", 255);  // could not reach the display
  writeRecorder(tmp / "kdialog");
  EXPECT_EQ(stderrOf([] { showMessage("T", "x"); }, tmp / "err"), "");
  EXPECT_EQ(readFile(tmp / "kdialog.args"), "--title\nT\n--error\nx\n");

  // With both programs now ending in 255, standard error is the last way left.
  writeFile(tmp / "kdialog", "#!/bin/sh\nexit 255\n", 0755);
  EXPECT_EQ(stderrOf([] { showMessage("T", "x"); }, tmp / "err"), "T: x\n");
}

}  // namespace
}  // namespace platform
