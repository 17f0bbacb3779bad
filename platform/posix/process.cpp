#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <mutex>
#include <thread>

extern char** environ;

namespace platform {

struct Process::State {
  ~State() {
    if (inputFd >= 0) ::close(inputFd);
  }
  pid_t pid = -1;
  int inputFd = -1;   // the parent's end of the held input, guarded by mu
  std::mutex waitMu;  // one waiter at a time
  std::mutex mu;      // guards reaped against kill(): an unreaped pid cannot be reused
  bool reaped = false;
  ExitStatus status;
};

namespace {

bool holdsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

ExitStatus decode(int raw) {
  ExitStatus st;
  if (WIFEXITED(raw)) st.code = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw)) st.signal = WTERMSIG(raw);
  return st;
}

// Reaps the process, which has ended (the caller saw that without reaping it).
void reap(Process::State& s) {
  std::lock_guard lock(s.mu);
  if (s.reaped) return;
  int raw = 0;
  pid_t got;
  do got = ::waitpid(s.pid, &raw, 0);
  while (got < 0 && errno == EINTR);
  s.status = got == s.pid ? decode(raw) : ExitStatus{-1, 0};
  s.reaped = true;
}

// Owns what posix_spawn needs, so every exit path releases it.
class SpawnSetup {
 public:
  // inputFd, when given, becomes the child's standard input; it is at 3 or above and close-on-exec.
  explicit SpawnSetup(const ProcessCommand& command, int inputFd = -1) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    if (!command.workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions_, command.workingDirectory.c_str());
    if (inputFd >= 0)
      posix_spawn_file_actions_adddup2(&actions_, inputFd, 0);
    else
      posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);

    // Dispositions the host may have changed must not reach the child (an ignored signal would
    // stay ignored across exec), and neither may a blocked signal mask.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setsigmask(&attr_, &mask);
    flags_ = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    posix_spawnattr_setflags(&attr_, static_cast<short>(flags_));

    args_.push_back(command.program.string());
    for (auto& a : command.arguments) args_.push_back(a);
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Its own session: a terminal's Ctrl-C or hang-up must not reach a program the host let go.
  void ownSession() {
    flags_ |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr_, static_cast<short>(flags_));
  }

  korvel::Result<pid_t> spawn(const ProcessCommand& command) {
    pid_t pid = -1;
    int rc = command.searchPath ? posix_spawnp(&pid, command.program.c_str(), &actions_, &attr_, argv_.data(), environ)
                             : posix_spawn(&pid, command.program.c_str(), &actions_, &attr_, argv_.data(), environ);
    if (rc != 0) return korvel::fail(korvel::Error::fromErrno(rc, "start " + command.program.string()));
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  int flags_ = 0;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

korvel::Result<void> checkCommand(const ProcessCommand& command) {
  bool bad = command.program.empty() || holdsNul(command.program.native()) || holdsNul(command.workingDirectory.native());
  for (auto& a : command.arguments) bad = bad || holdsNul(a);
  if (bad) return korvel::fail(korvel::Error::fromErrno(EINVAL, "start " + command.program.string()));
  return {};
}

// A pipe for held input, both ends close-on-exec (so no other child inherits either) and at 3 or
// above (so the spawn's dup2 onto 0 really copies the reading end, clearing the flag only there).
// The bytes are written before the child exists: they fit the pipe, so nothing blocks, and with
// the reading end still open here a write cannot meet a closed pipe.
struct InputPipe {
  int read = -1;
  int write = -1;
  ~InputPipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

korvel::Result<void> openInput(InputPipe& p, std::string_view bytes) {
  if (bytes.size() > 4096) return korvel::fail(korvel::Error::fromErrno(E2BIG, "held input"));
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return korvel::fail(korvel::Error::fromErrno(errno, "pipe"));
  p.read = fds[0];
  p.write = fds[1];
  for (int* fd : {&p.read, &p.write}) {
    if (*fd >= 3) continue;
    int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return korvel::fail(korvel::Error::fromErrno(errno, "pipe"));
    ::close(*fd);
    *fd = moved;
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(p.write, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return korvel::fail(korvel::Error::fromErrno(errno, "write held input"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string ExitStatus::text() const {
  if (signal == 0) return "exit status " + std::to_string(code);
  const char* name = sigdescr_np(signal);
  std::string described = name ? name : "signal " + std::to_string(signal);
  if (!described.empty()) described[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(described[0])));
  return "signal: " + described;
}

korvel::Result<Process> Process::start(const ProcessCommand& command) {
  if (auto ok = checkCommand(command); !ok) return korvel::fail(ok.error());
  InputPipe input;
  if (command.heldInput) {
    if (auto opened = openInput(input, *command.heldInput); !opened) return korvel::fail(opened.error());
  }
  SpawnSetup setup(command, input.read);
  auto pid = setup.spawn(command);
  if (!pid) return korvel::fail(pid.error());
  Process p;
  p.state_ = std::make_shared<State>();
  p.state_->pid = *pid;
  std::swap(p.state_->inputFd, input.write);
  return p;
}

void Process::closeInput() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  if (state_->inputFd >= 0) ::close(state_->inputFd);
  state_->inputFd = -1;
}

ExitStatus Process::wait() {
  std::lock_guard waiting(state_->waitMu);
  if (!state_->reaped) {
    // Wait without reaping, so that kill() racing with the end never hits a reused pid.
    siginfo_t info{};
    int rc;
    do rc = ::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT);
    while (rc < 0 && errno == EINTR);
    reap(*state_);
  }
  return state_->status;
}

std::optional<ExitStatus> Process::waitFor(std::chrono::milliseconds limit) {
  {
    std::lock_guard waiting(state_->waitMu);
    if (state_->reaped) return state_->status;
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, state_->pid, 0));
    if (pidfd >= 0) {
      pollfd fd{pidfd, POLLIN, 0};
      auto deadline = std::chrono::steady_clock::now() + limit;
      int rc;
      for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        rc = ::poll(&fd, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (rc >= 0 || errno != EINTR) break;
      }
      ::close(pidfd);
      if (rc == 0) return std::nullopt;
      reap(*state_);
      return state_->status;
    }
  }
  return wait();  // no process descriptors on this kernel: wait in full
}

void Process::kill() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  if (!state_->reaped) ::kill(state_->pid, SIGKILL);
}

int Process::id() const { return state_ ? state_->pid : -1; }

void Process::release() {
  if (!state_) return;
  std::thread([state = state_] {
    Process p;
    p.state_ = state;
    p.wait();
  }).detach();
}

bool isRunnable(const std::filesystem::path& program) { return ::access(program.c_str(), X_OK) == 0; }

korvel::Result<void> startDetached(const ProcessCommand& command) {
  if (auto ok = checkCommand(command); !ok) return korvel::fail(ok.error());
  SpawnSetup setup(command);
  setup.ownSession();
  auto pid = setup.spawn(command);
  if (!pid) return korvel::fail(pid.error());
  Process p;
  p.state_ = std::make_shared<Process::State>();
  p.state_->pid = *pid;
  p.release();
  return {};
}

korvel::Result<std::string> readInputLine(std::size_t limit) {
  if (::isatty(0)) return korvel::fail("standard input is a terminal");
  std::string line;
  // A byte at a time: what follows the line stays unread, for whoever watches the input.
  for (;;) {
    char c;
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return korvel::fail(korvel::Error::fromErrno(errno, "read standard input"));
    if (n == 0) return korvel::fail("standard input ended before a line");
    if (c == '\n') return line;
    if (line.size() == limit) return korvel::fail("standard input holds a line longer than " + std::to_string(limit) + " bytes");
    line += c;
  }
}

void whenInputEnds(std::function<void()> gone) {
  std::thread([gone = std::move(gone)] {
    char sink[256];
    for (;;) {
      ssize_t n = ::read(0, sink, sizeof sink);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the end, or an error that leaves nothing to read from either way
    }
    gone();
  }).detach();
}

}  // namespace platform
