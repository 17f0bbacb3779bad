/*
 * Runs the launch code against recorder programs that stand in for browsers and for xdg-open. A
 * recorder leaves its arguments in a file named after itself plus ".args", so the tests learn who
 * ran, and with what, from which of these files exist and what they hold. Where the search itself
 * matters, environment variables point it into a temporary tree for as long as the ScopedEnv
 * objects live. An app-mode launch can return before the program has written its file, hence the
 * polling with eventually; the default browser's file is read straight after the call.
 */
#include "host/browser_launch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "platform/test_support.h"

namespace host {
namespace {

using platform::testing::eventually;
using platform::testing::readFile;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;
using platform::testing::writeFile;
using platform::testing::writeRecorder;

const std::filesystem::path edge = std::filesystem::path("Microsoft") / "Edge" / "Application" / "msedge.exe";
const std::filesystem::path chrome = std::filesystem::path("Google") / "Chrome" / "Application" / "chrome.exe";

// Splits recorder output into one entry per argument. It relies on a newline after the last line
// too: end + 1 then equals text.size() and the loop stops. For example, "a\nb\n" gives "a" and
// "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Fake Windows-style program folders and a PATH of fake Linux browsers, in one temporary tree.
struct Layout {
  // Must stay the first member: the folders below are built from it and the environment values
  // from those folders, and members are initialised in declaration order.
  TempDir root;
  std::filesystem::path x86 = root / "x86", programs = root / "programs", local = root / "local", bin = root / "bin";
  ScopedEnv e1{"ProgramFiles(x86)", x86.string()}, e2{"ProgramFiles", programs.string()},
      e3{"LOCALAPPDATA", local.string()}, e4{"PATH", bin.string() + ":/usr/bin:/bin"};
};

TEST(BrowserLaunch, CandidatesGoBaseByBaseThenTheSystemsOwn) {
  Layout layout;
  writeRecorder(layout.bin / "google-chrome");
  writeRecorder(layout.bin / "microsoft-edge-stable");
  auto candidates = browserCandidates();
  // Three base folders times two browsers fill indexes 0 to 5, so what the platform adds itself
  // starts at 6.
  const std::vector<std::filesystem::path> windows{layout.x86 / edge,      layout.x86 / chrome,
                                                   layout.programs / edge, layout.programs / chrome,
                                                   layout.local / edge,    layout.local / chrome};
  ASSERT_GE(candidates.size(), windows.size() + 2);
  EXPECT_TRUE(std::equal(windows.begin(), windows.end(), candidates.begin()));
  auto at = [&](const std::filesystem::path& p) { return std::find(candidates.begin(), candidates.end(), p); };
  // Edge before Chrome before Chromium, each by its command first, then where its package puts it.
  EXPECT_EQ(candidates[6], layout.bin / "microsoft-edge-stable");
  EXPECT_EQ(candidates[7], "/opt/microsoft/msedge/msedge");
  EXPECT_EQ(candidates[8], layout.bin / "google-chrome");
  EXPECT_EQ(candidates[9], "/opt/google/chrome/chrome");
  EXPECT_LT(at("/opt/google/chrome/chrome"), at("/usr/bin/chromium"));
  EXPECT_NE(at("/usr/bin/chromium"), candidates.end());

  // An empty variable and an unset one must both drop their folder. Only ProgramFiles is left, so
  // its two entries take indexes 0 and 1 and the first command found on PATH moves from 6 to 2.
  ScopedEnv unset{"ProgramFiles(x86)", ""}, unset2{"LOCALAPPDATA", std::nullopt};
  candidates = browserCandidates();
  EXPECT_EQ(candidates[0], layout.programs / edge);
  EXPECT_EQ(candidates[1], layout.programs / chrome);
  EXPECT_EQ(candidates[2], layout.bin / "microsoft-edge-stable");
}

TEST(BrowserLaunch, TheFirstCandidateThatStartsGetsTheAppWindow) {
  Layout layout;
  struct Case {
    const char* name;
    std::vector<std::filesystem::path> installed;  // relative to the layout's root
    std::filesystem::path expected;
  };
  // The second case separates the two orderings: Chrome under x86 is candidate 1 and Edge under
  // programs is candidate 2, so Chrome wins although Edge is preferred within a single folder.
  const Case cases[] = {
      {"edge before chrome in one base", {"x86" / edge, "x86" / chrome}, "x86" / edge},
      {"bases before browsers", {"x86" / chrome, "programs" / edge}, "x86" / chrome},
      {"per-user chrome", {"local" / chrome}, "local" / chrome},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one tree. Without this, the Edge left under x86 by the first case would
    // start in the second, and old .args files would pass for new launches.
    std::filesystem::remove_all(layout.x86);
    std::filesystem::remove_all(layout.programs);
    std::filesystem::remove_all(layout.local);
    for (auto& p : c.installed) writeRecorder(layout.root / p);
    auto candidates = browserCandidates();
    candidates.resize(6);  // the fake layout only: never the machine's real browsers
    ASSERT_TRUE(launchBrowser("http://127.0.0.1:38653", layout.root / "profile", false, candidates));
    // The suffix is joined as text, since the path operator / would make ".args" an entry inside a
    // folder. The first case looks for x86/Microsoft/Edge/Application/msedge.exe.args.
    auto args = layout.root / (c.expected.string() + ".args");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(args); }));
    for (auto& p : c.installed) {
      if (p == c.expected) continue;
      EXPECT_FALSE(std::filesystem::exists(layout.root / (p.string() + ".args"))) << p;
    }
  }
}

TEST(BrowserLaunch, TheAppWindowGetsExactlyItsArguments) {
  TempDir tmp;
  writeRecorder(tmp / "browser");
  ASSERT_TRUE(launchBrowser("http://127.0.0.1:38653/#pair-tandem", tmp / "Browser-Commercial", false,
                            {tmp / "browser"}));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(tmp / "browser.args"); }));
  // The whole list is compared, so an added, missing or reordered argument fails the test. The
  // fragment after # has to arrive with the address.
  std::vector<std::string> expected{
      "--app=http://127.0.0.1:38653/#pair-tandem",
      "--user-data-dir=" + (tmp / "Browser-Commercial").string(),
      "--no-first-run",
      "--disable-session-crashed-bubble",
      "--disable-background-mode",
      "--autoplay-policy=no-user-gesture-required",
  };
  // Chromium-based browsers refuse to run as root with their sandbox on, so the expected list
  // depends on who runs the test.
  if (::geteuid() == 0) expected.push_back("--no-sandbox");
  EXPECT_EQ(lines(readFile(tmp / "browser.args")), expected);
  EXPECT_FALSE(std::filesystem::exists(tmp / "Browser-Commercial"));  // the browser makes it, not the host
}

TEST(BrowserLaunch, CandidatesThatCannotStartAreSkipped) {
  TempDir tmp;
  writeFile(tmp / "not-executable", "#!/bin/sh\nexit 0\n", 0644);
  // This one has its run permission, so it fails only when it is started. The literal is split
  // because E is a hex digit and would otherwise be taken into the \x7f escape.
  writeFile(tmp / "not-a-program", "\x7f" "ELF garbage", 0755);
  std::filesystem::create_directories(tmp / "a-folder");
  writeRecorder(tmp / "good");
  ASSERT_TRUE(launchBrowser("http://127.0.0.1:38653", tmp / "p", false,
                            {tmp / "missing", tmp / "not-executable", tmp / "not-a-program", tmp / "a-folder",
                             tmp / "good"}));
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(tmp / "good.args"); }));
}

TEST(BrowserLaunch, TheDefaultBrowserOpensTheURL) {
  TempDir tmp;
  // The temporary folder comes first, so the fake xdg-open is found before an installed one.
  ScopedEnv path{"PATH", tmp.path().string() + ":/usr/bin:/bin"};
  writeRecorder(tmp / "xdg-open");
  writeRecorder(tmp / "browser");

  // Asked for, the default browser is used even with an app-mode candidate present.
  ASSERT_TRUE(launchBrowser("http://127.0.0.1:38653", tmp / "p", true, {tmp / "browser"}));
  EXPECT_EQ(readFile(tmp / "xdg-open.args"), "http://127.0.0.1:38653\n");
  EXPECT_FALSE(std::filesystem::exists(tmp / "browser.args"));

  // And when no candidate starts.
  std::filesystem::remove(tmp / "xdg-open.args");
  ASSERT_TRUE(launchBrowser("http://127.0.0.1:38653/#pair-tandem", tmp / "p", false, {tmp / "missing"}));
  EXPECT_EQ(readFile(tmp / "xdg-open.args"), "http://127.0.0.1:38653/#pair-tandem\n");
}

TEST(BrowserLaunch, DefaultBrowserFailuresNameTheOpenerAndItsCode) {
  TempDir tmp;
  // Here PATH holds nothing but the temporary folder, which keeps an installed xdg-open from being
  // found.
  ScopedEnv path{"PATH", tmp.path().string()};
  auto failed = launchBrowser("http://127.0.0.1:38653", tmp / "p", true);
  ASSERT_FALSE(failed);  // no xdg-open at all
  EXPECT_NE(failed.error().message.find("Could not open the default browser (xdg-open"), std::string::npos)
      << failed.error().message;

  writeRecorder(tmp / "xdg-open", 3);
  failed = launchBrowser("http://127.0.0.1:38653", tmp / "p", true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Could not open the default browser (xdg-open code 3)");

  // The previous launch wrote this file. With it gone, its absence at the end shows that the
  // opener was not run for the rejected address.
  std::filesystem::remove(tmp / "xdg-open.args");
  // The explicit length keeps the null character in the view: 22 characters of address, the null
  // and the x make 24. Without it the view would end at 22 and be a valid address.
  failed = launchBrowser(std::string_view("http://127.0.0.1:38653\0x", 24), tmp / "p", true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "invalid argument");
  EXPECT_FALSE(std::filesystem::exists(tmp / "xdg-open.args"));
}

}  // namespace
}  // namespace host
