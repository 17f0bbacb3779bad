/*
 * Starts small shell scripts and system programs through Process::start and startDetached and
 * checks exit statuses, kills, time limits, start failures and held input. A script with something
 * to tell writes it to a file in a TempDir and the test reads it back, because the child's own
 * output goes to /dev/null. Results that take an unknown time are polled for with eventually or
 * waited for with a long limit.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/test_support.h"

namespace platform {
namespace {

using testing::eventually;
using testing::readFile;
using testing::TempDir;

TEST(Process, ChildGetsItsFolderArgumentsNullStreamsAndNoStrayDescriptors) {
  TempDir tmp;
  // A descriptor without close-on-exec, as a listening socket of the host would be.
  int stray = ::open("/dev/null", O_RDONLY);
  // Below 3 the child's own standard streams would take over the number, and the check would prove
  // nothing.
  ASSERT_GE(stray, 3);
  auto report = tmp / "report";
  // The stray descriptor is looked for before the shell opens anything of its own.
  std::string script = "if [ -e /proc/$$/fd/" + std::to_string(stray) + " ]; then s=leaked; else s=closed; fi; " +
                       "o=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | tr '\\n' ' '); " +
                       "printf '%s\\n' \"$(pwd)\" \"$*\" \"$o\" \"$s\" > " + report.string();
  auto p = Process::start({"/bin/sh", {"-c", script, "sh", "two words", "-x"}, tmp.path()});
  ::close(stray);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_TRUE(p->wait().success());
  // $$ stays the outer shell's pid inside $(...), so readlink reports the shell's streams and not
  // the substitution's pipe. tr turns three newlines into spaces and $(...) strips only newlines,
  // hence the space after the last /dev/null.
  EXPECT_EQ(readFile(report), tmp.path().string() + "\ntwo words -x\n/dev/null /dev/null /dev/null \nclosed\n");
}

TEST(Process, ExitStatusesAndTheirWording) {
  struct Case {
    const char* script;
    bool success;
    std::string text;
  };
  const Case cases[] = {
      {"exit 0", true, "exit status 0"},
      {"exit 7", false, "exit status 7"},
      {"kill -KILL $$", false, "signal: killed"},
      {"kill -INT $$", false, "signal: interrupt"},
  };
  for (const auto& c : cases) {
    auto p = Process::start({"/bin/sh", {"-c", c.script}});
    ASSERT_TRUE(p);
    // The kernel gives out an exit status once, so the second wait below must answer from what
    // this one kept.
    auto status = p->wait();
    EXPECT_EQ(status.success(), c.success) << c.script;
    EXPECT_EQ(status.text(), c.text) << c.script;
    EXPECT_EQ(p->wait().text(), c.text);  // asked again, the same answer
  }
}

TEST(Process, StartFailuresAreErrors) {
  TempDir tmp;
  testing::writeFile(tmp / "plain", "not a program", 0644);
  EXPECT_FALSE(Process::start({tmp / "missing"}));
  EXPECT_FALSE(Process::start({tmp / "plain"}));
  EXPECT_FALSE(Process::start({"/bin/true", {}, tmp / "no-such-folder"}));
  // The length 3 keeps the NUL inside the string; as a C argument it would be cut to "a".
  EXPECT_FALSE(Process::start({"/bin/echo", {std::string("a\0b", 3)}}));
  EXPECT_FALSE(startDetached({tmp / "missing"}));
}

TEST(Process, KillWaitForAndRelease) {
  auto p = Process::start({"/bin/sleep", {"600"}});
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->waitFor(std::chrono::milliseconds(20)));
  p->kill();
  auto status = p->waitFor(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "signal: killed");
  p->kill();  // harmless once ended

  // A program let go leaves no zombie behind.
  TempDir tmp;
  // The pid goes to a .part file that is then renamed, so once "pid" exists it holds the whole
  // number and stoi can't meet an empty file.
  ASSERT_TRUE(startDetached({"/bin/sh", {"-c", "echo $$ > " + (tmp / "pid").string() + ".part && mv " +
                                                  (tmp / "pid").string() + ".part " + (tmp / "pid").string()}}));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(tmp / "pid"); }));
  auto pid = std::stoi(readFile(tmp / "pid"));
  // An ended process keeps its /proc entry until it is reaped, so a zombie would keep this from
  // turning true.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
}

TEST(Process, HeldInputLastsAsLongAsTheParentHoldsIt) {
  TempDir tmp;
  auto got = tmp / "got";
  auto ended = tmp / "ended";
  // Reads the first line, then waits for the end of its input.
  std::string script = "read -r line; printf '%s' \"$line\" > " + got.string() + "; cat > /dev/null; : > " +
                       ended.string();
  // read takes "the secret"; cat swallows "and more" and ends only at the end of input, so the
  // file "ended" can't appear while the parent holds the pipe.
  ProcessCommand command{"/bin/sh", {"-c", script}};
  command.heldInput = "the secret\nand more";
  auto reader = Process::start(command);
  ASSERT_TRUE(reader) << reader.error().message;
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(got); }));
  EXPECT_EQ(readFile(got), "the secret");

  // Another child started meanwhile must not hold the pipe open: the reader's input would never
  // end while that one lives.
  auto bystander = Process::start({"/bin/sleep", {"600"}});
  ASSERT_TRUE(bystander);
  EXPECT_FALSE(reader->waitFor(std::chrono::milliseconds(20))) << "the input is still held";
  reader->closeInput();
  auto status = reader->waitFor(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  EXPECT_TRUE(std::filesystem::exists(ended));
  bystander->kill();
  bystander->wait();

  command.heldInput = std::string(4097, 'x');
  EXPECT_FALSE(Process::start(command)) << "held input must fit the pipe";
}

}  // namespace
}  // namespace platform
