/*
 * Drives the manager end to end against a local relay double, with a temporary home directory for
 * the key file. The fixture turns the coroutine calls into blocking ones that take the manager's
 * lock first, so a test reads as a plain sequence of enable, reconnect and current. Tests set the
 * double's reply, make the call, then compare the error text, the live relay, the bytes on disk
 * and the requests the double recorded. A restart is played by building a second manager over the
 * same home. The last test leaves the manager aside and exercises the mutex on one thread.
 */
#include "tandem/manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "tandem/integration_support.h"
#include "tandem/key_file.h"

namespace tandem {
namespace {

using namespace tandem::testing;
using relaytest::RelayDouble;
using relaytest::Reply;

// Tokens are derived from a workspace, and the optional letter gives a different token for the
// same one, as tokenFor(kFirst, 'z') does further down.
const std::string kFirst = workspace('1');
const std::string kFirstToken = tokenFor(kFirst);
const std::string kSecond = workspace('2');
const std::string kSecondToken = tokenFor(kSecond, 'b');

// A file that cannot be opened reads as an empty string, with no error raised.
std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Manager : public ::testing::Test {
 protected:
  void SetUp() override { relaytest::trustTestAuthority(); }

  // Repeated calls within a test share home, so a later manager loads whatever key file an earlier
  // one saved.
  std::shared_ptr<TandemManager> manager(const RelayDouble& relay, TransportTimings timings = quickTimings()) {
    return newTandemManager(home.data(), host, TandemOptions{settingsFor(relay), timings});
  }

  korvel::Result<void> enable(const std::shared_ptr<TandemManager>& m) {
    // The lambda captures nothing: the manager and context go in as parameters, which are copied
    // into the coroutine frame and live as long as it does.
    return run(runner.io, [](std::shared_ptr<TandemManager> m, net::ContextPtr ctx) -> asio::awaitable<korvel::Result<void>> {
      // The guard is a local of the coroutine, so it stays held across the await below and is
      // released when the frame ends.
      auto lock = co_await m->lock();
      co_return co_await m->enable(lock, ctx);
    }(m, host->child()));
  }

  korvel::Result<void> reconnect(const std::shared_ptr<TandemManager>& m) {
    return run(runner.io, [](std::shared_ptr<TandemManager> m, net::ContextPtr ctx) -> asio::awaitable<korvel::Result<void>> {
      auto lock = co_await m->lock();
      co_return co_await m->reconnect(lock, ctx);
    }(m, host->child()));
  }

  RelayPtr current(const std::shared_ptr<TandemManager>& m) {
    return run(runner.io, [](std::shared_ptr<TandemManager> m) -> asio::awaitable<RelayPtr> {
      auto lock = co_await m->lock();
      co_return m->current(lock);
    }(m));
  }

  // Enrols the first workspace at the relay.
  std::shared_ptr<TandemManager> enrolled(RelayDouble& relay) {
    relay.on("/api/customer/enroll", Reply{200, enrolmentAnswer(kFirst, kFirstToken)});
    auto m = manager(relay);
    EXPECT_TRUE(enable(m));
    return m;
  }

  TempHome home;
  net::ContextPtr host = net::Context::background();
  Runner runner;
};

TEST_F(Manager, EnableEnrolsOnceAndTheKeySurvivesARestart) {
  RelayDouble relay;
  // The answer names a foreign origin and an unknown member; enrolment must succeed and ignore
  // both.
  relay.on("/api/customer/enroll", Reply{200, R"({"workspaceId":")" + kFirst + R"(","token":")" + kFirstToken +
                                                  R"(","origin":"https://elsewhere.example","extra":1})"});
  auto m = manager(relay);
  EXPECT_TRUE(m->available());
  EXPECT_FALSE(current(m));
  ASSERT_TRUE(enable(m));

  auto sent = relay.received("/api/customer/enroll");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(sent[0].header("Authorization"));

  auto relayNow = current(m);
  ASSERT_TRUE(relayNow);
  EXPECT_EQ(relayNow->key().origin, relay.origin()) << "the key binds to the configured relay, not the answer's";
  EXPECT_EQ(relayNow->key().token, kFirstToken);

  struct stat st {};
  ASSERT_EQ(::stat(m->keyPath().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto stored = fileBytes(m->keyPath());
  // Searching for the tail from index 33 also catches a file that holds the whole token, since
  // that contains the tail.
  EXPECT_EQ(stored.find(kFirstToken.substr(33)), std::string::npos) << "no token in the clear";
  EXPECT_EQ(stored.find(kFirst), std::string::npos);
  // Opens the sealed bytes again and compares them with the expected JSON, so a failure to open
  // shows up as a mismatch.
  EXPECT_EQ(cryptKey(stored, false).value_or(""), tandemKeyJSON({relay.origin(), kFirstToken, kFirst}));

  ASSERT_TRUE(enable(m));
  EXPECT_EQ(relay.received().size(), 1u) << "enabled already: nothing is sent";

  auto restarted = manager(relay);
  EXPECT_TRUE(restarted->available());
  ASSERT_TRUE(current(restarted));
  EXPECT_EQ(current(restarted)->key().workspaceId, kFirst);
}

TEST_F(Manager, AFailedEnrolmentLeavesNoKey) {
  const std::string valid = enrolmentAnswer(kFirst, kFirstToken);
  std::string exact = valid;
  // Pads the answer to the limit by adding a member before the closing brace. The 9 is the fixed
  // part, ,"pad":"" without its filling. For a 200-byte answer that makes 7983 letters, and 200 +
  // 9 + 7983 = 8192.
  exact.insert(exact.size() - 1, ",\"pad\":\"" + std::string(8192 - valid.size() - 9, 'p') + "\"");
  ASSERT_EQ(exact.size(), 8192u);
  std::string over = exact;
  // One space before the brace keeps the JSON valid, so size alone can be the reason for rejecting
  // it.
  over.insert(over.size() - 1, 1, ' ');
  // The 401 and 302 replies carry a valid key, which shows that the status decides before the body
  // is looked at. The two "Invalid Tandem enrollment file" cases pass enroll's own checks and are
  // turned down when the key is saved.
  struct Case {
    const char* name;
    Reply reply;
    const char* error;  // nullptr: succeeds
  } cases[] = {
      {"8192 bytes", Reply{200, exact}, nullptr},
      {"8193 bytes", Reply{200, over}, "Invalid relay response"},
      {"refused", Reply{401, valid}, "Tandem enrollment not authorized"},
      {"a redirect", Reply{302, valid, {{"Location", "/api/customer/enroll"}}}, "Tandem enrollment not authorized"},
      {"not JSON", Reply{200, "<html>"}, "Invalid relay response"},
      {"not an object", Reply{200, "[" + valid + "]"}, "Invalid relay response"},
      {"token not a string", Reply{200, R"({"token":1,"workspaceId":")" + kFirst + "\"}"}, "Invalid relay response"},
      {"token of another form", Reply{200, enrolmentAnswer(kFirst, kFirstToken.substr(1))}, "Invalid Tandem enrollment file"},
      {"workspace of another token", Reply{200, enrolmentAnswer(kSecond, kFirstToken)}, "Invalid Tandem enrollment file"},
      {"cut off", Reply::rawBytes(std::string("HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n{")),
       "Invalid relay response"},
      {"no answer", Reply::noAnswer(), "Tandem enrollment connection unavailable"},
  };
  for (auto& c : cases) {
    // A new home per case is needed because the first case succeeds: with its key on disk, later
    // managers would start enrolled and enable would return without sending.
    TempHome fresh;
    RelayDouble relay;
    relay.on("/api/customer/enroll", c.reply);
    auto m = newTandemManager(fresh.data(), host, TandemOptions{settingsFor(relay), quickTimings()});
    auto result = enable(m);
    if (!c.error) {
      EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error().message);
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
    EXPECT_FALSE(current(m)) << c.name;
    EXPECT_FALSE(fs::exists(m->keyPath())) << c.name;
    EXPECT_EQ(relay.received().size(), 1u) << c.name << ": exactly one request, no redirect followed";
  }
}

TEST_F(Manager, EnrolmentTimesOutAndFollowsItsContext) {
  RelayDouble relay;
  auto gate = relay.gate();
  // The gate holds the reply back, so the request reaches the relay but gets no answer while the
  // client waits.
  relay.on("/api/customer/enroll", Reply{200, enrolmentAnswer(kFirst, kFirstToken), {}, gate});
  auto timings = quickTimings();
  // With the gate shut, this 200 ms limit is what ends the call, and it is reported like a failed
  // connection.
  timings.enrolment = std::chrono::milliseconds(200);
  auto m = manager(relay, timings);
  auto result = enable(m);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Tandem enrollment connection unavailable");
  EXPECT_FALSE(fs::exists(m->keyPath()));
  // Lets the withheld reply go before the double is torn down at the end of the test.
  gate->open();
}

TEST_F(Manager, ReconnectReplacesTheWorkspaceOrKeepsTheOldOne) {
  RelayDouble relay;
  auto m = enrolled(relay);
  auto oldFile = fileBytes(m->keyPath());
  // Holding this pointer keeps the first relay alive, so a later relay cannot take its address and
  // the equality checks below really mean the same object.
  auto oldRelay = current(m);

  // The first two cases each match one half of the reuse check: the old workspace with a new
  // token, then a new workspace with the old token.
  struct Case {
    const char* name;
    Reply reply;
    const char* error;
  } failures[] = {
      {"the same workspace", Reply{200, enrolmentAnswer(kFirst, tokenFor(kFirst, 'z'))}, "Closed workspace cannot be reused"},
      {"the same token", Reply{200, enrolmentAnswer(kSecond, kFirstToken)}, "Closed workspace cannot be reused"},
      {"refused", Reply{401, "{}"}, "Tandem enrollment not authorized"},
      {"malformed", Reply{200, "{"}, "Invalid relay response"},
      {"bad token", Reply{200, enrolmentAnswer(kSecond, "x")}, "Invalid Tandem enrollment file"},
      {"no answer", Reply::noAnswer(), "Tandem enrollment connection unavailable"},
  };
  for (auto& c : failures) {
    relay.on("/api/customer/reconnect", c.reply);
    auto result = reconnect(m);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
    EXPECT_EQ(current(m), oldRelay) << c.name;
    EXPECT_EQ(fileBytes(m->keyPath()), oldFile) << c.name;
  }

  // Sealing fails (the per-user protection key is damaged): still nothing changes.
  relay.on("/api/customer/reconnect", Reply{200, enrolmentAnswer(kSecond, kSecondToken)});
  auto userKey = home.root / "config" / "korvel" / "protected-storage.key";
  auto goodUserKey = fileBytes(userKey);
  // The temporary stream is flushed and closed at the end of the statement, so the damaged bytes
  // are on disk before reconnect runs.
  std::ofstream(userKey, std::ios::binary | std::ios::trunc) << "damaged";
  EXPECT_FALSE(reconnect(m));
  EXPECT_EQ(current(m), oldRelay);
  EXPECT_EQ(fileBytes(m->keyPath()), oldFile);
  // The original key goes back so that the next reconnect can seal, with the relay's reply
  // unchanged from the failed attempt.
  std::ofstream(userKey, std::ios::binary | std::ios::trunc) << goodUserKey;

  // The failing cases above have sent requests too, so the check is on one more than before and on
  // the last entry.
  auto sentBefore = relay.received("/api/customer/reconnect").size();
  ASSERT_TRUE(reconnect(m));
  auto sent = relay.received("/api/customer/reconnect");
  ASSERT_EQ(sent.size(), sentBefore + 1);
  // The old workspace's token authorises its own replacement.
  EXPECT_EQ(sent.back().header("Authorization"), "Bearer " + kFirstToken);
  EXPECT_EQ(sent.back().body, R"({"confirmation":"RECONNECT"})");
  EXPECT_EQ(sent.back().header("Content-Type"), "application/json");
  ASSERT_TRUE(current(m));
  EXPECT_EQ(current(m)->key().workspaceId, kSecond);
  EXPECT_EQ(oldRelay->key().workspaceId, kFirst) << "the old relay object is untouched";
  EXPECT_NE(fileBytes(m->keyPath()), oldFile);
  // A new manager has to read the key from disk, which shows that the file was replaced along with
  // the live relay.
  EXPECT_EQ(current(manager(relay))->key().token, kSecondToken);
}

TEST_F(Manager, ReconnectNeedsAKeyOfTheConfiguredRelay) {
  RelayDouble relay;
  auto notEnrolled = manager(relay);
  // With no relay there is no token to send, so reconnect fails before any request.
  EXPECT_FALSE(reconnect(notEnrolled));

  // The returned manager is dropped at once; what the rest of the test needs is the key file it
  // leaves in home.
  enrolled(relay);
  // Same relay host, but the build now names another origin for it.
  auto options = TandemOptions{RelaySettings::make("https://localhost:" + std::to_string(relay.port()),
                                                   "(127\\.0\\.0\\.1|localhost):" + std::to_string(relay.port())),
                               quickTimings()};
  auto moved = newTandemManager(home.data(), host, options);
  ASSERT_TRUE(current(moved));
  auto result = reconnect(moved);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Workspace origin mismatch");
  // The mismatch is found before the request is built, so the stored token does not travel to the
  // other origin.
  EXPECT_TRUE(relay.received("/api/customer/reconnect").empty());
}

TEST_F(Manager, AKeyFileThatDoesNotLoadDisablesTandemForTheRun) {
  RelayDouble relay;
  relay.on("/api/customer/enroll", Reply{200, enrolmentAnswer(kFirst, kFirstToken)});
  enrolled(relay);
  // These good bytes serve as the base for the damaged case and are written back after the loop.
  auto sealed = fileBytes(keyPath(home.data()));

  // The damaged case swaps the last byte and keeps the length. The unsealed case holds the right
  // key as plain JSON, so it shows that an unprotected file is not accepted as a fallback.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"damaged", sealed.substr(0, sealed.size() - 1) + "!"},
      {"not sealed", tandemKeyJSON({relay.origin(), kFirstToken, kFirst})},
      {"too large", std::string(70000, 'k')},
  };
  for (auto& c : cases) {
    std::ofstream(keyPath(home.data()), std::ios::binary | std::ios::trunc) << c.bytes;
    auto m = manager(relay);
    EXPECT_FALSE(m->available()) << c.name;
    EXPECT_FALSE(current(m)) << c.name;
    auto result = enable(m);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, "Tandem enrollment unavailable") << c.name;
    EXPECT_EQ(fileBytes(keyPath(home.data())), c.bytes) << c.name << ": the file is left as it is";
  }
  EXPECT_EQ(relay.received().size(), 1u) << "only the first enrolment reached the relay";

  // Sealed for another user (another per-user key), or a key for a relay not allowed now.
  std::ofstream(keyPath(home.data()), std::ios::binary | std::ios::trunc) << sealed;
  ::setenv("XDG_CONFIG_HOME", (home.root / "other-user").c_str(), 1);
  EXPECT_FALSE(manager(relay)->available());
  ::setenv("XDG_CONFIG_HOME", (home.root / "config").c_str(), 1);
  // The same file loads again once the first config directory is back, so the failure above came
  // from the per-user key and not from the file.
  EXPECT_TRUE(manager(relay)->available());
  // Here the user key fits, but the allowed pattern does not cover the origin stored in the key,
  // and that also counts as a failed load.
  auto strict = newTandemManager(home.data(), host, TandemOptions{RelaySettings::make(relay.origin(), "relay\\.example"), quickTimings()});
  EXPECT_FALSE(strict->available());
}

TEST_F(Manager, TheMutexQueuesWithoutHoldingAThread) {
  // One thread runs every coroutine of this test, so the plain int counters need no atomics, and a
  // lock that blocked its thread would stall the others.
  Runner single(1);
  AsyncMutex mu;
  int inside = 0;
  int overlaps = 0;
  int finished = 0;
  int finishedWhenOtherRan = -1;
  auto worker = [&]() -> asio::awaitable<void> {
    auto lock = co_await mu.lock();
    if (++inside > 1) ++overlaps;
    // Suspends with the lock held, which gives the queued workers a chance to enter; if the mutex
    // let one in, inside would reach 2 and be counted as an overlap.
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(2));
    co_await pause.async_wait(asio::use_awaitable);
    --inside;
    ++finished;
  };
  auto other = [&]() -> asio::awaitable<void> {
    finishedWhenOtherRan = finished;
    co_return;
  };
  std::vector<std::future<void>> done;
  // Twenty workers pausing 2 ms one after another need at least 40 ms, which leaves ample time for
  // the coroutine queued behind them.
  for (int i = 0; i < 20; ++i) done.push_back(asio::co_spawn(single.io, worker(), asio::use_future));
  auto free = asio::co_spawn(single.io, other(), asio::use_future);
  // Waiting here ensures that other has run, so the starting value of -1 is gone before the
  // comparison.
  free.get();
  EXPECT_LT(finishedWhenOtherRan, 20) << "the one thread stayed free while the lock was queued";
  // The workers refer to locals of this test, so they must finish before it returns; get also
  // rethrows an exception from a worker.
  for (auto& f : done) f.get();
  EXPECT_EQ(overlaps, 0);
}

}  // namespace
}  // namespace tandem
