/*
 * Checks which requests the intro makes to the core, which video it hands back and what stays in
 * the temporary folder. Most tests override one reply in Answers, whose defaults lead to a played
 * video, serve it through coreAnswering and call prepareIntro with that server's origin.
 * TempFolder has to exist before that call, since it redirects TMPDIR. StallingCore takes the
 * scripted server's place where a video must stop half-way, and the last test runs showIntro from
 * the animation setting to the failed display.
 */
#include "host/intro_prepare.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/intro_player.h"
#include "platform/test_support.h"
#include "server/scripted_core.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;
using server::testing::ScriptedAnswer;
using server::testing::ScriptedCore;
using server::testing::ScriptedRequest;

const std::string wanted = R"({"showStartup":true,"playStartupSound":true,"hasVideo":true})";
const std::string granted = R"({"play":true})";

// The temporary folder of one test, so that what the intro leaves in it can be seen.
struct TempFolder {
  // Declared before tmp, whose initialiser reads this folder's path; members are initialised in
  // the order of declaration.
  TempDir dir{"korvel-intro-tmp"};
  ScopedEnv tmp{"TMPDIR", dir.path().string()};
  std::vector<fs::path> files() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir.path())) found.push_back(e.path());
    return found;
  }
};

// Each default lets the intro go on, so a test names only the reply it changes and the steps
// before it still succeed.
struct Answers {
  ScriptedAnswer presentation{200, wanted};
  ScriptedAnswer claim{200, granted};
  // Exactly 12 bytes, the shortest body the table below accepts; its 11-byte case is refused.
  ScriptedAnswer video{200, "twelve bytes"};
};

ScriptedCore coreAnswering(const Answers& a) {
  // The answers are captured by copy, because tests pass a temporary that is gone once the call
  // that builds the core is over.
  return ScriptedCore([a](const ScriptedRequest& r) {
    if (r.method == "GET" && r.target == "/api/presentation") return a.presentation;
    if (r.method == "POST" && r.target == "/api/startup-claim") return a.claim;
    if (r.method == "GET" && r.target == "/api/startup-video") return a.video;
    return ScriptedAnswer{404};
  });
}

std::vector<std::string> targets(const ScriptedCore& core) {
  std::vector<std::string> seen;
  for (const auto& r : core.requests()) seen.push_back(r.target);
  return seen;
}

TEST(IntroOptions, KeysInAnyLetterCaseBooleansOnly) {
  struct Case {
    const char* body;
    std::optional<IntroOptions> options;
  } cases[] = {
      {R"({"showStartup":true,"playStartupSound":false,"hasVideo":true})", IntroOptions{true, false, true}},
      {R"({"SHOWSTARTUP":true,"PlayStartupSound":true,"hasvideo":true,"theme":3})", IntroOptions{true, true, true}},
      {R"({"showStartup":true})", IntroOptions{true, false, false}},  // missing keys read as false
      {R"({})", IntroOptions{}},
      {R"({"showStartup":"true"})", std::nullopt},
      {R"({"hasVideo":1})", std::nullopt},
      {R"({"hasVideo":null})", std::nullopt},
      {R"({"showStartup":true,"SHOWSTARTUP":false})", std::nullopt},  // which came last is unknown
      {R"({"showStartup":true,"SHOWSTARTUP":true})", IntroOptions{true, false, false}},
      {R"([true])", std::nullopt},
      {R"({"showStartup":true} {})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = decodeIntroOptions(c.body);
    // Fatal on a mismatch, so past the next line both optionals hold a value and can be
    // dereferenced.
    ASSERT_EQ(got.has_value(), c.options.has_value()) << c.body;
    if (!got) continue;
    EXPECT_EQ(got->showStartup, c.options->showStartup) << c.body;
    EXPECT_EQ(got->playStartupSound, c.options->playStartupSound) << c.body;
    EXPECT_EQ(got->hasVideo, c.options->hasVideo) << c.body;
  }
  // The result is an optional, so a plain refusal (false) and an unreadable reply (nullopt)
  // compare as different.
  EXPECT_EQ(decodeClaim(R"({"Play":true})"), true);
  EXPECT_EQ(decodeClaim(R"({})"), false);
  EXPECT_EQ(decodeClaim(R"({"play":"yes"})"), std::nullopt);
}

TEST(PrepareIntro, AsksOnlyAsFarAsTheAnswersAllow) {
  struct Case {
    const char* name;
    Answers answers;
    std::vector<std::string> asked;
    bool file;
  };
  // The three lists are prefixes of one sequence: a refusal at one step must leave the later
  // requests unsent.
  const std::vector<std::string> first{"/api/presentation"};
  const std::vector<std::string> two{"/api/presentation", "/api/startup-claim"};
  const std::vector<std::string> all{"/api/presentation", "/api/startup-claim", "/api/startup-video"};
  const Case cases[] = {
      {"presentation fails", {.presentation = {500, wanted}}, first, false},
      {"presentation not JSON", {.presentation = {200, "showStartup"}}, first, false},
      {"presentation off", {.presentation = {200, R"({"showStartup":false,"hasVideo":true})"}}, first, false},
      {"no video", {.presentation = {200, R"({"showStartup":true,"playStartupSound":true})"}}, first, false},
      {"a string for a boolean", {.presentation = {200, R"({"showStartup":"true","hasVideo":true})"}}, first, false},
      {"claim refused", {.claim = {200, R"({"play":false})"}}, two, false},
      {"claim answered 403", {.claim = {403, granted}}, two, false},
      {"claim without play", {.claim = {200, "{}"}}, two, false},
      {"video missing", {.video = {404, "not here, not here"}}, all, false},
      {"video redirected", {.video = {302, "elsewhere and more", {{"Location", "/x"}}}}, all, false},
      {"video of 11 bytes", {.video = {200, "eleven byte"}}, all, false},
      {"video of 12 bytes", {}, all, true},
      {"upper-case keys", {.presentation = {200, R"({"SHOWSTARTUP":true,"PLAYSTARTUPSOUND":true,"HASVIDEO":true})"},
                           .claim = {200, R"({"PLAY":true})"}},
       all, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so a file left by one case cannot be counted against the next.
    TempFolder tmp;
    auto core = coreAnswering(c.answers);
    auto video = prepareIntro(core.origin());
    EXPECT_EQ(targets(core), c.asked);
    EXPECT_EQ(!video.file.empty(), c.file);
    if (c.file) {
      EXPECT_EQ(video.file.parent_path(), tmp.dir.path());
      EXPECT_TRUE(video.file.filename().string().starts_with("Korvel-intro-"));
      EXPECT_EQ(video.file.extension(), ".mp4");
      EXPECT_EQ(platform::testing::readFile(video.file), c.answers.video.body);
      EXPECT_TRUE(video.sound);
      // A returned file is the caller's to delete; removing it here lets the check below demand an
      // empty folder in both outcomes.
      fs::remove(video.file);
    }
    EXPECT_TRUE(tmp.files().empty());  // nothing left of a refused video
  }
}

TEST(PrepareIntro, PlaysMutedWhenTheSoundIsOff) {
  TempFolder tmp;
  auto core = coreAnswering({.presentation = {200, R"({"showStartup":true,"playStartupSound":false,"hasVideo":true})"}});
  auto video = prepareIntro(core.origin());
  ASSERT_FALSE(video.file.empty());
  EXPECT_FALSE(video.sound);
  fs::remove(video.file);
}

TEST(PrepareIntro, TakesAVideoOfAtMost134217728Bytes) {
  for (std::size_t size : {introVideoMax, introVideoMax + 1}) {
    SCOPED_TRACE(size);
    TempFolder tmp;
    std::string body(size, 'v');
    // Replaces 12 characters with 12, so the body's size stays exactly at the value under test.
    body.replace(0, 12, "first bytes.");
    auto core = coreAnswering({.video = {200, std::move(body)}});
    auto video = prepareIntro(core.origin());
    if (size == introVideoMax) {
      ASSERT_FALSE(video.file.empty());
      EXPECT_EQ(fs::file_size(video.file), size);
      fs::remove(video.file);
    } else {
      EXPECT_TRUE(video.file.empty());
    }
    EXPECT_TRUE(tmp.files().empty());
  }
}

// A core whose answers come from a raw socket, so that the video can stop half-way: the
// presentation and the claim are granted, the video sends its header and the first bytes of
// 1000, then nothing more until the test ends.
class StallingCore {
 public:
  StallingCore() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and bind picks a free one, which getsockname then writes back into
    // addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("listen");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptAll(); });
  }
  ~StallingCore() {
    {
      // Set under the lock, so a serve thread cannot test released_, find it false and then miss
      // the notification before it sleeps.
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    // Shutting the listener down makes accept4 fail, which ends acceptAll; the descriptor is
    // closed only after the joins, so its number cannot be reused while accept4 still holds it.
    acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(listener_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool videoBegun() const { return videoBegun_.load(); }

 private:
  // Gives each connection its own thread, so a held video does not keep others from being
  // accepted; a failed accept4 is the only way out.
  void acceptAll() {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }
  // Handles one request and closes the connection; a path it does not know gets no bytes at all.
  void serve(int fd) {
    std::string request;
    char buf[4096];
    // A read may end anywhere, even inside the blank line that closes the header, so the search
    // runs over all the text received so far.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    auto answer = [](const std::string& body) {
      return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    std::string out;
    // The spaces on both sides match the whole target of a request line. A video reply promises
    // 1000 bytes and sends 100, which leaves the client waiting for 900.
    bool video = request.find(" /api/startup-video ") != std::string::npos;
    if (request.find(" /api/presentation ") != std::string::npos) out = answer(wanted);
    else if (request.find(" /api/startup-claim ") != std::string::npos) out = answer(granted);
    else if (video) out = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'v');
    (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    if (video) {
      videoBegun_ = true;
      std::unique_lock lock(mu_);
      // Keeps the connection open: closing it would end the download early instead of stalling it.
      cv_.wait(lock, [this] { return released_; });
    }
    ::close(fd);
  }

  int listener_ = -1;
  unsigned short port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // only the acceptor adds to it, and it is joined first
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::atomic<bool> videoBegun_{false};
};

TEST(PrepareIntro, AVideoNotWhollyThereWithin4SecondsIsDeleted) {
  TempFolder tmp;
  StallingCore core;
  std::atomic<bool> fileSeen{false};
  // prepareIntro blocks the test's own thread, so the folder has to be watched from another.
  std::thread watch([&] {
    // The partly written file exists while the download waits for the rest.
    fileSeen = platform::testing::eventually([&] { return core.videoBegun() && !tmp.files().empty(); });
  });
  auto video = prepareIntro(core.origin());
  watch.join();
  EXPECT_TRUE(video.file.empty());
  // Without this, an empty folder could also mean that nothing was ever written, rather than
  // written and deleted.
  EXPECT_TRUE(fileSeen.load());
  EXPECT_TRUE(tmp.files().empty());
}

TEST(PrepareIntro, ACoreTooSlowToAnswerGivesNoIntro) {
  TempFolder tmp;
  auto core = coreAnswering({.claim = {200, granted, {}, /*hang=*/true}});
  auto video = prepareIntro(core.origin());
  EXPECT_TRUE(video.file.empty());
  // The hanging claim is still recorded, and the video must not be requested after it.
  EXPECT_EQ(targets(core), (std::vector<std::string>{"/api/presentation", "/api/startup-claim"}));
  EXPECT_TRUE(tmp.files().empty());
}

// The whole intro on a machine whose desktop answers the animation setting through a stand-in
// gsettings, without a display to show the intro on.
TEST(ShowIntro, AsksTheCoreNothingWhenAnimationsAreOffAndDeletesAVideoItCannotShow) {
  for (const char* setting : {"false", "true"}) {
    SCOPED_TRACE(setting);
    TempDir bin("korvel-intro-bin");  // outside the temporary folder the intro writes to
    TempFolder tmp;
    platform::testing::writeFile(bin / "gsettings", std::string("#!/bin/sh\necho ") + setting + "\n", 0755);
    ScopedEnv path("PATH", bin.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
    ScopedEnv display("DISPLAY", std::nullopt);
    auto core = coreAnswering({});
    std::atomic<int> flag{0};
    auto outcome = showIntro(core.origin(), flag);
    if (std::string(setting) == "false") {
      EXPECT_EQ(outcome, IntroOutcome::animationsOff);
      EXPECT_TRUE(core.requests().empty());
    } else {
      EXPECT_EQ(outcome, IntroOutcome::unavailable);
      // Three requests mean the video was asked for before the display failed, so the empty folder
      // below shows that nothing of it stayed.
      EXPECT_EQ(core.requests().size(), 3u);
    }
    EXPECT_EQ(flag.load(), 0);
    EXPECT_TRUE(tmp.files().empty());
  }
}

}  // namespace
}  // namespace host
