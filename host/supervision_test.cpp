/*
 * Runs real shell processes in the core's place and scripted servers at its origin, so that a test
 * can choose the process's end and its answers separately. What happened is read from the exit
 * line in the log and from the requests the fake server recorded. A test waits for the exit
 * signal, directly or through stopCore, before it reads the log.
 */
#include "host/supervision.h"

#include <gtest/gtest.h>

#include <csignal>

#include "base/version.h"
#include "net/logger.h"
#include "platform/test_support.h"
#include "server/scripted_core.h"

namespace host {
namespace {

using platform::testing::readFile;
using platform::testing::TempDir;
using server::testing::ScriptedAnswer;
using server::testing::ScriptedCore;
using server::testing::ScriptedRequest;

// Each test logs into a file of its own and reads the exit lines back from it.
class Supervision : public ::testing::Test {
 protected:
  void SetUp() override { net::logger::openFile(log_ / "host.log"); }
  void TearDown() override { net::logger::closeFile(); }

  // The final newline goes first, so that rfind finds the one before the last line. If there is
  // none, npos + 1 wraps to 0 and the whole text is the line. The timestamp takes 10 + 1 + 8 + 1 =
  // 20 characters.
  std::string lastLine() const {
    auto text = readFile(log_ / "host.log");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    auto line = text.substr(text.rfind('\n') + 1);
    return line.size() > 20 ? line.substr(20) : line;  // without "YYYY/MM/DD HH:MM:SS "
  }

  // A failed start is recorded here without ending the test, so callers must assert that the
  // pointer is not null before using it.
  static std::shared_ptr<SupervisedCore> shell(const std::string& script, std::string secret = {}) {
    auto core = SupervisedCore::start({"/bin/sh", {"-c", script}}, std::move(secret));
    EXPECT_TRUE(core) << core.error().message;
    return core ? *core : nullptr;
  }

  TempDir log_;
};

TEST_F(Supervision, TheExitWatcherLogsHowTheCoreEnded) {
  // $$ is the shell's own process id, so the last two scripts end the shell by a signal instead of
  // an exit status.
  const std::pair<const char*, const char*> cases[] = {
      {"exit 0", "Original core exited: <nil>"},
      {"exit 3", "Original core exited: exit status 3"},
      {"kill -KILL $$", "Original core exited: signal: killed"},
      {"kill -TERM $$", "Original core exited: signal: terminated"},
  };
  for (auto [script, line] : cases) {
    SCOPED_TRACE(script);
    auto core = shell(script);
    ASSERT_TRUE(core);
    core->exited().wait();
    EXPECT_EQ(lastLine(), line);
  }
}

TEST_F(Supervision, TheCoreCommandLine) {
  auto command = SupervisedCore::coreCommand("/data/Korvel/TandemRuntime/Korvel", "/data/Korvel", 41234, "f00d");
  EXPECT_EQ(command.program, "/data/Korvel/TandemRuntime/Korvel");
  EXPECT_EQ(command.arguments, (std::vector<std::string>{"-port", "41234", "-data", "/data/Korvel", "-no-browser"}));
  EXPECT_EQ(command.workingDirectory, "/data/Korvel/TandemRuntime");
  // The secret travels on standard input, never on the command line or in the environment.
  EXPECT_EQ(command.heldInput, "f00d\n");
}

TEST_F(Supervision, CoreSecretsAreFreshAndFitAHeader) {
  auto a = newCoreSecret(), b = newCoreSecret();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // 32 bytes at two digits each.
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
}

TEST_F(Supervision, ACoreThatExitsAtOnceIsReportedAsExited) {
  // The 503 keeps the health check failing, so the wait can end early only through the exit.
  ScriptedCore silent([](const ScriptedRequest&) { return ScriptedAnswer{503}; });
  auto core = shell("exit 3");
  ASSERT_TRUE(core);
  EXPECT_EQ(waitForHealth(*core, silent.origin(), net::Context::background()), HealthOutcome::coreExited);
}

TEST_F(Supervision, HealthWaitOutcomes) {
  ScriptedCore healthy([](const ScriptedRequest&) { return ScriptedAnswer{200, std::string(korvel::coreVersionText) + "\n"}; });
  // Status 200 is not enough: the body must also name the expected core version.
  ScriptedCore wrong([](const ScriptedRequest&) { return ScriptedAnswer{200, "Korvel 8.32\n"}; });
  // exec puts sleep in the shell's place, so the kill reaches the sleeping process itself and
  // leaves no child behind.
  auto core = shell("exec sleep 600");
  ASSERT_TRUE(core);
  HealthWait quick{3, std::chrono::milliseconds(250), std::chrono::milliseconds(10)};
  EXPECT_EQ(waitForHealth(*core, healthy.origin(), net::Context::background(), quick), HealthOutcome::healthy);
  EXPECT_EQ(waitForHealth(*core, wrong.origin(), net::Context::background(), quick), HealthOutcome::unverified);
  // One request for each of the three attempts.
  EXPECT_EQ(wrong.requests().size(), 3u);
  auto stopped = net::Context::background();
  // Cancelled before the call, so the wait returns at its first test although the core still runs.
  stopped->cancel();
  EXPECT_EQ(waitForHealth(*core, wrong.origin(), stopped, quick), HealthOutcome::interrupted);
  core->kill();
  // Lets the watcher write its line before TearDown closes the log.
  core->exited().wait();
}

TEST_F(Supervision, AnUnhealthyCoreGetsNoQuitAndIsKilled) {
  ScriptedCore wrong([](const ScriptedRequest&) { return ScriptedAnswer{200, "not the core"}; });
  auto core = shell("exec sleep 600");
  ASSERT_TRUE(core);
  // No quit is sent and sleep does not end by itself, so this waits out the default grace of three
  // seconds before the kill.
  stopCore(*core, wrong.origin());
  EXPECT_TRUE(core->exited().raised());
  EXPECT_EQ(lastLine(), "Original core exited: signal: killed");
  for (const auto& r : wrong.requests()) EXPECT_NE(r.target, "/api/quit");
}

TEST_F(Supervision, AHealthyCoreIsAskedToQuit) {
  // The shell ends cleanly on TERM, which the fake sends when asked to quit.
  auto ready = log_ / "ready";
  const std::string secret(64, 'a');
  // The trap is set before the ready file appears. A TERM sent earlier would end the shell by
  // signal and log "signal: terminated" instead of <nil>. The short sleeps let the shell run its
  // trap soon after the signal.
  auto core = shell("trap 'exit 0' TERM; : > " + ready.string() + "; while :; do sleep 0.05; done", secret);
  ASSERT_TRUE(core);
  ASSERT_TRUE(platform::testing::eventually([&] { return std::filesystem::exists(ready); }));
  int pid = core->id();
  ScriptedCore polite([pid](const ScriptedRequest& r) {
    if (r.target == "/api/quit" && r.method == "POST") ::kill(pid, SIGTERM);
    return ScriptedAnswer{200, r.target == "/api/health" ? korvel::coreVersionText : ""};
  });
  // The wait ends as soon as the shell exits; the long grace keeps a slow machine from reaching
  // the forced kill.
  stopCore(*core, polite.origin(), std::chrono::seconds(60));
  EXPECT_EQ(lastLine(), "Original core exited: <nil>");
  auto seen = polite.requests();
  // The health check comes first, then the quit request; both must carry the secret.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/api/quit");
  EXPECT_EQ(seen[1].headers["x-korvel"], korvel::markerValue);
  for (auto& r : seen) EXPECT_EQ(r.headers["x-korvel-secret"], secret) << r.target;
}

TEST_F(Supervision, StoppingAnEndedCoreDoesNothing) {
  // This fake would pass the health check, so an empty request list proves that stopCore returned
  // before asking.
  ScriptedCore core([](const ScriptedRequest&) { return ScriptedAnswer{200, korvel::coreVersionText}; });
  auto ended = shell("exit 0");
  ASSERT_TRUE(ended);
  ended->exited().wait();
  stopCore(*ended, core.origin());
  EXPECT_TRUE(core.requests().empty());
}

}  // namespace
}  // namespace host
