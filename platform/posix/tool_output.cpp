/*
 * Runs a command and collects its standard output under a time limit and a size limit. start
 * spawns the tool with a pipe on its output; runTool reads until the pipe ends and then reaps the
 * child, with one deadline for both. When a limit is passed, the tool's process group is killed
 * and the child reaped before the error is returned.
 */
#include "platform/posix/tool_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

extern char** environ;

namespace platform::posix {
namespace {

using Clock = std::chrono::steady_clock;

int millisUntil(Clock::time_point deadline) {
  // The cast cuts fractions off, so 4.7 ms would become 4 and poll would wake before the deadline;
  // one more makes it 5. Less than a millisecond gives 0, a look without waiting.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left + 1);
}

struct Child {
  pid_t pid = -1;
  int out = -1;
};

// command must hold at least the program's name. The parent closes its write end after the spawn;
// if it kept it, read would never see the end of the output. The read end passes to the caller,
// who closes it.
korvel::Result<Child> start(const std::vector<std::string>& command) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return korvel::fail(korvel::Error::fromErrno(errno, "pipe"));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copy on standard output doesn't inherit close-on-exec, so it outlives the exec while the
  // original pipe ends close.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  // Its own process group, so a time-out ends whatever the tool started as well; default signal
  // handling, whatever this process ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // Returns the error number instead of setting errno.
  int err = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipeFds[1]);
  if (err != 0) {
    ::close(pipeFds[0]);
    return korvel::fail(korvel::Error::fromErrno(err, "start " + command[0]));
  }
  return Child{pid, pipeFds[0]};
}

// The minus sign addresses the process group, whose number is the child's pid because start asked
// for group 0.
void killAndReap(const Child& child) {
  ::kill(-child.pid, SIGKILL);
  while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The wait status once the child has ended, or nullopt when it outlives the deadline.
std::optional<int> reap(const Child& child, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(child.pid, &status, WNOHANG);
    if (done == child.pid) return status;
    // WIFEXITED is false for -1, so runTool then reports exitedZero as false.
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return std::nullopt;
    // Its output has ended already, so the tool is only exiting; a short pause is enough.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

korvel::Result<ToolOutput> runTool(const std::vector<std::string>& command, std::chrono::milliseconds time,
                                   std::size_t bytes) {
  const auto deadline = Clock::now() + time;
  auto started = start(command);
  if (!started) return korvel::fail(started.error());
  Child child = *started;

  ToolOutput result;
  char chunk[1 << 16];
  for (;;) {
    pollfd p{child.out, POLLIN, 0};
    int ready = ::poll(&p, 1, millisUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ::close(child.out);
      killAndReap(child);
      return korvel::fail(command[0] + " did not answer within " + std::to_string(time.count()) + " ms");
    }
    ssize_t n = ::read(child.out, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // The end comes when the last holder of the write end closes it, so a background process that
    // keeps the tool's output open holds this loop until the deadline.
    if (n <= 0) break;
    // Checked before appending: output of exactly the limit passes, one byte more ends the tool.
    if (result.output.size() + static_cast<std::size_t>(n) > bytes) {
      ::close(child.out);
      killAndReap(child);
      return korvel::fail(command[0] + " wrote more than " + std::to_string(bytes) + " bytes");
    }
    result.output.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(child.out);

  auto status = reap(child, deadline);
  if (!status) {
    killAndReap(child);
    return korvel::fail(command[0] + " did not exit within " + std::to_string(time.count()) + " ms");
  }
  result.exitedZero = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  return result;
}

}  // namespace platform::posix
