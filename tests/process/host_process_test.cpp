// The real host, started as a user would start it, with a temporary data folder. Each test runs in
// a private loopback (see private_loopback.sh), so port 38653 is its own.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "base/version.h"
#include "host/core_client.h"
#include "platform/test_support.h"

namespace {

using platform::testing::eventually;
using platform::testing::exchangeAsAccount;
using platform::testing::OtherAccountExchange;
using platform::testing::otherAccount;
using platform::testing::readFile;
using platform::testing::TempDir;
using platform::testing::writeFile;
using platform::testing::writeRecorder;

constexpr const char* preview = "http://127.0.0.1:38653";
const std::string busyMessage =
    "Korvel port 38653 is busy. Close the existing Korvel window using Tools > Exit before opening another.";

// One run of build/bin/korvel with its standard output and error kept in files.
class Korvel {
 public:
  // The program's path goes in front of the arguments as the first one. LOCALAPPDATA is set after
  // extraEnv has been copied, so the folder given here wins over an entry of the same name.
  Korvel(std::vector<std::string> args, const std::filesystem::path& localAppData,
         const std::map<std::string, std::string>& extraEnv = {}) {
    auto env = extraEnv;
    env["LOCALAPPDATA"] = localAppData.string();
    args.insert(args.begin(), KORVEL_HOST_BINARY);
    // Messages go to standard error, never to a dialog.
    pid_ = platform::testing::spawnProcess({.args = args,
                                            .set = env,
                                            .unset = {"DISPLAY", "WAYLAND_DISPLAY"},
                                            .out = out_ / "out",
                                            .err = out_ / "err"});
    // This check does not stop the test; the destructor therefore looks at pid_ again before it
    // sends a signal.
    EXPECT_GT(pid_, 0) << "start " << KORVEL_HOST_BINARY;
  }
  // A failed ASSERT leaves a test early, without the quit request. Killing and reaping here keeps
  // that host from holding the port and the data folder after the test.
  ~Korvel() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

  // Blocks without a time limit until the host ends. A child can be reaped only once, so the
  // result is kept and later calls return it. An exit gives its own code; a death by signal gives
  // 128 plus the signal number, for example 137 for SIGKILL.
  int wait() {
    if (!status_) {
      int raw = 0;
      ::waitpid(pid_, &raw, 0);
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    return *status_;
  }
  // Call this before wait(): once the process is reaped, its number may belong to another process.
  void signal(int sig) { ::kill(pid_, sig); }
  std::string out() const { return readFile(out_ / "out"); }
  std::string err() const { return readFile(out_ / "err"); }

 private:
  // Declared first, so the folder exists before the constructor starts the process, and is removed
  // only after the destructor has reaped it.
  TempDir out_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct Answer {
  int status = 0;
  std::string body;
};

// Written when fetch() fails and not cleared when it succeeds, so it means something only right
// after an empty answer.
std::string lastFetchError;

// Empty means that the exchange itself failed, with the reason in lastFetchError. A refusal such
// as 404 is still an Answer, so callers check the status themselves. The body is read with a limit
// of 4 MiB (1 << 22).
std::optional<Answer> fetch(std::string_view path, std::string_view method = "GET") {
  auto res = host::requestCore(net::Context::background(), preview, path, method);
  if (!res) {
    lastFetchError = res.error().message;
    return std::nullopt;
  }
  auto body = res->body.readUpTo(1 << 22);
  if (!body) {
    lastFetchError = body.error().message;
    return std::nullopt;
  }
  return Answer{res->status, *body};
}

// A host that does not listen yet counts as a plain false, so eventually() can poll this during a
// start.
bool serving() {
  auto page = fetch("/");
  return page && page->status == 200;
}

// Takes the Korvel folder inside the data folder, as coreOriginOf() does; diagnostics() takes the
// data folder itself and adds "Korvel".
std::vector<std::string> logLines(const std::filesystem::path& dataFolder) {
  std::vector<std::string> lines;
  auto text = readFile(dataFolder / "Tandem-Bridge.log");
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    auto line = text.substr(start, end - start);
    // The stamp takes 20 characters. A line no longer than that is kept whole.
    lines.push_back(line.size() > 20 ? line.substr(20) : line);  // without the time stamp
    start = end + 1;
  }
  return lines;
}

// The core's origin, as the host's start banner names it.
std::string coreOriginOf(const std::filesystem::path& dataFolder) {
  for (const auto& line : logLines(dataFolder))
    if (auto at = line.find(" core at "); at != std::string::npos) return line.substr(at + 9);
  // Callers must check for an empty result before they cut a port out of it.
  return {};
}

std::size_t countOf(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// What a failed start left behind, for the failure message.
std::string diagnostics(const Korvel& run, const std::filesystem::path& dataFolder) {
  return "stderr: " + run.err() + "\nhost log: " + readFile(dataFolder / "Korvel" / "Tandem-Bridge.log") +
         "\ncore log: " + readFile(dataFolder / "Korvel" / "Startup.log");
}

unsigned modeOf(const std::filesystem::path& p) {
  // Starts zeroed, so a path that cannot be examined gives mode 0 and fails the comparison instead
  // of passing on leftover bytes.
  struct stat st{};
  ::stat(p.c_str(), &st);
  // Drops the file type and the set-id and sticky bits, leaving the nine permission bits.
  return st.st_mode & 0777;
}

// Holds 127.0.0.1:38653 the way another program would.
class PortHolder {
 public:
  PortHolder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(38653);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // From here on connections are taken into the queue, but nobody accepts or answers them, as
    // with a program that does not speak the host's protocol.
    EXPECT_EQ(::listen(fd_, 4), 0);
  }
  ~PortHolder() { ::close(fd_); }

 private:
  int fd_ = -1;
};

TEST(HostProcess, VersionAndUsageNeedNothingElse) {
  TempDir tmp;
  // A file in place of the data folder and a held port would each stop a normal start. The cases
  // below must end with their own status and output all the same, which shows that the flags are
  // handled before either is touched.
  writeFile(tmp / "not-a-folder", "x");
  PortHolder busy;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string errHolds;
  };
  const Case cases[] = {
      {{"-version"}, 0, std::string(korvel::versionText) + "\n", ""},
      {{"--version=true", "-no-browser"}, 0, std::string(korvel::versionText) + "\n", ""},
      {{"-version=false", "-h"}, 0, "", "-default-browser"},
      {{"-frobnicate"}, 2, "", "legacy installer compatibility"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Korvel run(c.args, tmp / "not-a-folder");
    EXPECT_EQ(run.wait(), c.status);
    EXPECT_EQ(run.out(), c.out);
    EXPECT_NE(run.err().find(c.errHolds), std::string::npos) << run.err();
  }
}

TEST(HostProcess, AnotherProgramOnThePortIsReported) {
  TempDir data;
  PortHolder busy;
  Korvel run({"-no-browser"}, data.path());
  // The refusal is told on standard error only; the exit status is still 0.
  EXPECT_EQ(run.wait(), 0);
  EXPECT_NE(run.err().find("Korvel " KORVEL_VERSION ": " + busyMessage + "\n"), std::string::npos) << run.err();
  // The claim comes before the log and the core: neither exists.
  EXPECT_FALSE(std::filesystem::exists(data / "Korvel" / "Tandem-Bridge.log"));
  EXPECT_FALSE(std::filesystem::exists(data / "Korvel" / "TandemRuntime"));
}

TEST(HostProcess, AnUnusableDataFolderIsReported) {
  TempDir tmp;
  writeFile(tmp / "file", "x");
  // LOCALAPPDATA names a regular file, so creating "Korvel" beneath it fails with "Not a
  // directory". As with the busy port, the host reports this and exits with 0.
  Korvel run({"-no-browser"}, tmp / "file");
  EXPECT_EQ(run.wait(), 0);
  EXPECT_NE(run.err().find("Korvel " KORVEL_VERSION ": mkdir " + (tmp / "file" / "Korvel").string() + ": Not a directory"),
            std::string::npos)
      << run.err();
}

TEST(HostProcess, ServesUntilTheCoreQuitsAndRefusesASecondStart) {
  TempDir data;
  auto folder = data / "Korvel";
  Korvel first({"-no-browser"}, data.path());
  // Stops the test here on failure, since the lines below use the fetched page without checking it
  // again.
  ASSERT_TRUE(eventually(serving)) << diagnostics(first, data.path());

  auto page = fetch("/");
  EXPECT_NE(page->body.find("<body"), std::string::npos);
  // The front door answers this one with the host's version, while /api/health below has to reach
  // the core and brings back the core's version. Together they show that both processes are up.
  auto probe = fetch("/api/tandem-preview-health");
  ASSERT_TRUE(probe) << lastFetchError;
  EXPECT_EQ(probe->body, korvel::versionText);
  auto health = fetch("/api/health");  // through the proxy to the core
  ASSERT_TRUE(health) << lastFetchError;
  EXPECT_EQ(health->status, 200);
  EXPECT_NE(health->body.find(korvel::coreVersionText), std::string::npos);

  {
    // The second start gets a data folder of its own, so the port is all the two runs share and
    // the refusal can only come from there.
    TempDir other;
    Korvel second({"-no-browser"}, other.path());
    EXPECT_EQ(second.wait(), 0);
    EXPECT_NE(second.err().find(busyMessage), std::string::npos) << second.err();
    EXPECT_FALSE(std::filesystem::exists(other / "Korvel" / "TandemRuntime"));
  }
  // The refused start must not have disturbed the first host.
  EXPECT_TRUE(serving());

  auto lines = logLines(folder);
  ASSERT_FALSE(lines.empty());
  // rfind with position 0 matches at the start of the line only. The comparison ends before the
  // core's port, which differs from run to run.
  EXPECT_EQ(lines.back().rfind("Korvel " KORVEL_VERSION " http://127.0.0.1:38653; unmodified original Korvel " KORVEL_CORE_VERSION " core at "
                               "http://127.0.0.1:",
                               0),
            0u)
      << lines.back();
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder / "Tandem-Bridge.log"), 0600u);
  EXPECT_EQ(modeOf(folder / "TandemRuntime" / "Korvel"), 0700u);

  // The planner's own exit command: the core quits, and the host follows.
  auto quit = host::requestCore(net::Context::background(), preview, "/api/quit", "POST");
  ASSERT_TRUE(quit) << quit.error().message;
  // The answer's content does not matter, so the body is closed unread.
  quit->body.close();
  // Waiting comes before the log is read, because the exit note is written only once the core has
  // gone.
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(logLines(folder).back(), "Original core exited: <nil>");
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(HostProcess, TheWindowOpensOnceServing) {
  struct Case {
    std::vector<std::string> args;
    // With status 3 the host has to report the failed opener and keep running.
    int openerExit;             // of the fake xdg-open
    std::string appWindowUrl;   // empty: no app-mode window
    std::string defaultUrl;     // empty: the default browser is not asked
    std::string alert;          // part of the message on standard error, if any
  };
  const Case cases[] = {
      {{"-replace-old"}, 0, "http://127.0.0.1:38653", "", ""},
      {{"-pair"}, 0, "http://127.0.0.1:38653/#pair-tandem", "", ""},
      {{"-default-browser", "-pair"}, 0, "", "http://127.0.0.1:38653/#pair-tandem", ""},
      {{"-default-browser"}, 3, "", "http://127.0.0.1:38653",
       "Korvel " KORVEL_VERSION ": Could not open Korvel: Could not open the default browser (xdg-open code 3). Open "
       "http://127.0.0.1:38653 manually."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    TempDir data, programs, bin;
    auto edge = programs / "Microsoft" / "Edge" / "Application" / "msedge.exe";
    // The recorder leaves its arguments, one to a line, in a file named after itself plus ".args".
    // That file is how the test learns whether a program was started and with what.
    writeRecorder(edge);
    writeRecorder(bin / "xdg-open", c.openerExit);
    // The folder with the fake xdg-open comes first in PATH, so it is found before a real one in
    // the system folders.
    Korvel run(c.args, data.path(),
               {{"ProgramFiles(x86)", programs.path().string()}, {"PATH", bin.path().string() + ":/usr/bin:/bin"}});
    ASSERT_TRUE(eventually(serving)) << diagnostics(run, data.path());

    if (!c.appWindowUrl.empty()) {
      // Serving starts before the window opens, so the recorder's file may appear a little later
      // and has to be waited for.
      ASSERT_TRUE(eventually([&] { return std::filesystem::exists(edge.string() + ".args"); }));
      auto args = lines(readFile(edge.string() + ".args"));
      // Guards the two accesses below; further arguments are allowed and not checked.
      ASSERT_GE(args.size(), 2u);
      EXPECT_EQ(args[0], "--app=" + c.appWindowUrl);
      EXPECT_EQ(args[1], "--user-data-dir=" + (data / "Korvel" / "Browser-Commercial").string());
    }
    if (!c.defaultUrl.empty()) {
      ASSERT_TRUE(eventually([&] { return std::filesystem::exists(bin / "xdg-open.args"); }));
      EXPECT_EQ(readFile(bin / "xdg-open.args"), c.defaultUrl + "\n");
    }
    if (!c.alert.empty()) {
      // Polled, because the message can follow only after the opener has ended with its code.
      EXPECT_TRUE(eventually([&] { return run.err().find(c.alert) != std::string::npos; })) << run.err();
    }
    EXPECT_TRUE(serving());  // a window that cannot open leaves the host serving

    if (auto quit = host::requestCore(net::Context::background(), preview, "/api/quit", "POST")) quit->body.close();
    EXPECT_EQ(run.wait(), 0);
    // Checked again after the host has ended. Only then is it certain that the program which
    // should stay unused will not be started late.
    EXPECT_EQ(std::filesystem::exists(edge.string() + ".args"), !c.appWindowUrl.empty());
    EXPECT_EQ(std::filesystem::exists(bin / "xdg-open.args"), !c.defaultUrl.empty());
  }
}

TEST(HostProcess, TheCoreFileIsRewrittenOnlyWhenDamaged) {
  TempDir data;
  auto core = data / "Korvel" / "TandemRuntime" / "Korvel";
  // One complete run: start, wait until it serves, quit and reap. It returns only when the host
  // has ended, so the core file can then be examined or changed.
  auto cycle = [&] {
    Korvel run({"-no-browser"}, data.path());
    EXPECT_TRUE(eventually(serving)) << diagnostics(run, data.path());
    if (auto quit = host::requestCore(net::Context::background(), preview, "/api/quit", "POST")) quit->body.close();
    EXPECT_EQ(run.wait(), 0);
  };
  cycle();
  // The first run puts the core file in place; its content is the reference for the cases below.
  // They share one data folder, so each relies on the run before it having left a good file.
  const auto original = readFile(core);
  ASSERT_FALSE(original.empty());

  // An empty damage function marks the intact case, and the expectation at the end depends on it.
  // Altering flips one bit in the middle and keeps the size, so a comparison of sizes would miss
  // it; the last case changes only the permissions.
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"intact", nullptr},
      {"altered", [&] { auto b = original; b[b.size() / 2] ^= 1; writeFile(core, b, 0700); }},
      {"truncated", [&] { writeFile(core, original.substr(0, original.size() / 3), 0700); }},
      {"not runnable", [&] { ::chmod(core.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A program that has just ended can keep its file busy for writing ("Text file busy") for a
    // moment after its parent has reaped it; the damage is written in place, so it waits for that.
    ASSERT_TRUE(eventually([&] {
      // Opening for writing fails while the file is still being executed. Without O_TRUNC the
      // attempt itself changes neither the content nor the modification time.
      int fd = ::open(core.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      return fd >= 0;
    }));
    if (c.damage) c.damage();
    // Taken after the damage, so that only what the next start does counts as a change.
    struct stat before{};
    ::stat(core.c_str(), &before);
    cycle();
    struct stat after{};
    ::stat(core.c_str(), &after);
    EXPECT_EQ(readFile(core), original);
    // A replaced file shows a new inode, and one rewritten in place a new modification time. A
    // mere chmod changes neither, so the "not runnable" case passes only if the host writes the
    // file anew instead of just restoring its mode.
    bool untouched = before.st_ino == after.st_ino && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec &&
                     before.st_mtim.tv_sec == after.st_mtim.tv_sec;
    EXPECT_EQ(untouched, c.damage == nullptr);
    EXPECT_EQ(modeOf(core), 0700u);
  }
}

TEST(HostProcess, OtherAccountsGetNothingFromTheFrontDoorOrTheCore) {
  // Acting as another account is not possible everywhere; the test is then skipped with the
  // reason.
  if (auto why = platform::testing::whyNoOtherAccount()) GTEST_SKIP() << *why;
  TempDir data;
  auto folder = data / "Korvel";
  Korvel run({"-no-browser"}, data.path());
  ASSERT_TRUE(eventually(serving)) << diagnostics(run, data.path());
  const auto core = coreOriginOf(folder);
  ASSERT_FALSE(core.empty());
  const auto corePort = static_cast<unsigned short>(std::stoi(core.substr(core.rfind(':') + 1)));

  // Requests as the page would send them, to either port: another account gets the connection
  // closed without a byte, each time (a refusal would already say something).
  const std::pair<unsigned short, std::string> targets[] = {
      {38653, "GET /api/data HTTP/1.1\r\nHost: 127.0.0.1:38653\r\nConnection: close\r\n\r\n"},
      {corePort, "GET /api/data HTTP/1.1\r\nHost: " + core.substr(7) + "\r\nConnection: close\r\n\r\n"},
  };
  // The second round shows that the refusal holds for later connections too, and gives the logs a
  // repeat that they must not note again.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [port, request] : targets) {
      SCOPED_TRACE("port " + std::to_string(port) + ", round " + std::to_string(round));
      auto other = exchangeAsAccount(otherAccount, port, request);
      // Checked first, because an exchange that never ran as the other account would also have
      // received nothing.
      ASSERT_EQ(other.outcome, OtherAccountExchange::switched);
      EXPECT_EQ(other.received, "");
    }
  }

  // The owner is served as ever through the front door; the core itself answers nothing without
  // the host's secret, even to the owner.
  auto stored = fetch("/api/data");
  ASSERT_TRUE(stored) << lastFetchError;
  EXPECT_EQ(stored->status, 200);
  // The owner's connection is accepted, unlike the other account's, but the request lacks the
  // header the host adds, so a readable 403 comes back.
  auto direct = host::requestCore(net::Context::background(), core, "/api/health", "GET");
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(direct->status, 403);
  EXPECT_EQ(direct->body.readUpTo(1024).value_or(""), "Missing or invalid X-Korvel-Secret header\n");

  // Each server noted the refusals once, with the account.
  const std::string refused = "refused a connection to port ";
  const std::string from = " from account " + std::to_string(otherAccount) + ";";
  auto hostLog = readFile(folder / "Tandem-Bridge.log");
  auto coreLog = readFile(folder / "Startup.log");
  // Two counts per log: the first allows a single refusal line for both rounds, the second
  // requires that this line names the right port and account.
  EXPECT_EQ(countOf(hostLog, refused), 1u) << hostLog;
  EXPECT_EQ(countOf(hostLog, refused + "38653" + from), 1u) << hostLog;
  EXPECT_EQ(countOf(coreLog, refused), 1u) << coreLog;
  EXPECT_EQ(countOf(coreLog, refused + std::to_string(corePort) + from), 1u) << coreLog;

  if (auto quit = host::requestCore(net::Context::background(), preview, "/api/quit", "POST")) quit->body.close();
  EXPECT_EQ(run.wait(), 0);
}

TEST(HostProcess, AKilledHostTakesItsCoreAlong) {
  TempDir data;
  auto folder = data / "Korvel";
  {
    Korvel run({"-no-browser"}, data.path());
    ASSERT_TRUE(eventually(serving)) << diagnostics(run, data.path());
    const auto core = coreOriginOf(folder);
    ASSERT_FALSE(core.empty());
    // The core's origin had to be read before this, while the host was known to be up.
    run.signal(SIGKILL);  // nothing of the host runs after this: no stop sequence, no quit
    // Reaps the killed host, so the destructor at the end of the block has nothing left to do.
    run.wait();
    // The core has to notice the loss by itself, which takes a moment, so both its log note and
    // its closed port are polled.
    EXPECT_TRUE(eventually([&] {
      return readFile(folder / "Startup.log").find("The host has gone; the core exits") != std::string::npos;
    })) << readFile(folder / "Startup.log");
    // Only a failed exchange counts as gone; a 403 would mean that the core still listens.
    EXPECT_TRUE(eventually([&] { return !host::requestCore(net::Context::background(), core, "/", "GET"); }));
  }
  // The next start finds the data folder free for its own core.
  Korvel again({"-no-browser"}, data.path());
  // Reaching this state with the same folder and port shows that the killed run left neither of
  // them occupied.
  ASSERT_TRUE(eventually(serving)) << diagnostics(again, data.path());
  if (auto quit = host::requestCore(net::Context::background(), preview, "/api/quit", "POST")) quit->body.close();
  EXPECT_EQ(again.wait(), 0);
}

TEST(HostProcess, TerminationStopsTheCoreAndExitsCleanly) {
  // Both signals must lead to the same orderly stop, each tried with a host and data folder of its
  // own.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TempDir data;
    Korvel run({"-no-browser"}, data.path());
    ASSERT_TRUE(eventually(serving)) << diagnostics(run, data.path());
    run.signal(sig);
    // A host that simply died of the signal would give 143 for SIGTERM or 130 for SIGINT, so 0
    // shows that it handled the signal.
    EXPECT_EQ(run.wait(), 0);
    // The core was asked to quit rather than killed.
    EXPECT_EQ(logLines(data / "Korvel").back(), "Original core exited: <nil>");
    EXPECT_FALSE(serving());
  }
}

}  // namespace
