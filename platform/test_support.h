#pragma once
// Small helpers for tests of operating-system behaviour, used by the tests of every folder:
// temporary folders, scripts, waiting on a condition, a free loopback port, environment changes,
// a child process started with its output in files, a connection made as another account.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace platform::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
// A folder that cannot be made throws: a test must not go on to write beside it.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "korvel-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(path.c_str(), mode);
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A shell script that records its arguments, one a line, in "<path>.args" (whole, once written).
inline void writeRecorder(const std::filesystem::path& path, int exitCode = 0) {
  writeFile(path,
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.part\" && /bin/mv \"$0.args.part\" \"$0.args\"\nexit " +
                std::to_string(exitCode) + "\n",
            0755);
}

// Waits until cond (made true by another thread or process) holds; false after a limit generous
// enough for a loaded machine.
template <class Condition>
bool eventually(Condition cond, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A child process to start: the program first in `args`; this process's environment with `set`
// added or replacing and the names in `unset` removed; standard input from /dev/null, standard
// output and error into `out` and `err` (appended or from empty; left as this process's own where
// no path is given).
struct Spawn {
  std::vector<std::string> args{};
  std::map<std::string, std::string> set{};
  std::vector<std::string> unset{};
  std::filesystem::path out{};
  std::filesystem::path err{};
  bool append = false;
};

// The child's pid, or -1 when it could not be started.
inline pid_t spawnProcess(Spawn spawn) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string_view::npos) env.emplace(kv.substr(0, eq), kv.substr(eq + 1));
  }
  for (auto& [name, value] : spawn.set) env[name] = value;
  for (auto& name : spawn.unset) env.erase(name);
  std::vector<std::string> envText;
  for (auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> envp, argv;
  for (auto& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& a : spawn.args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const int mode = O_WRONLY | O_CREAT | (spawn.append ? O_APPEND : O_TRUNC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!spawn.out.empty()) posix_spawn_file_actions_addopen(&actions, 1, spawn.out.c_str(), mode, 0600);
  if (!spawn.err.empty()) posix_spawn_file_actions_addopen(&actions, 2, spawn.err.c_str(), mode, 0600);
  pid_t pid = -1;
  if (argv.size() < 2 || ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A loopback port nobody listens on right now: bound on port 0 (never listened on), read, let go.
inline unsigned short freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), "bind a loopback port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Sets (or, with nullopt, unsets) an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Why this process cannot act as another account, or nullopt when it can: that takes real root,
// outside any user namespace (inside one only the mapped ids exist, so no other uid can be taken).
inline std::optional<std::string> whyNoOtherAccount() {
  if (::geteuid() != 0) return "not running as root";
  std::ifstream map("/proc/self/uid_map");
  unsigned long inside = 1, outside = 1, count = 0;
  if (!(map >> inside >> outside >> count) || inside != 0 || outside != 0 || count != 4294967295ul)
    return "running inside a user namespace, where no other account can be taken";
  return std::nullopt;
}

// The account the tests act as when they need one other than their own.
inline constexpr unsigned otherAccount = 65534;

struct OtherAccountExchange {
  enum { switched, cannotSwitch, cannotConnect } outcome = cannotSwitch;
  std::string received;  // everything the server sent before it closed (or 30 s passed)
};

// Connects to 127.0.0.1:port from a child process switched to the account uid, sends request, and
// collects what comes back until the server closes the connection.
inline OtherAccountExchange exchangeAsAccount(unsigned uid, unsigned short port, std::string_view request) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    // The test process has other threads: from here on only plain system calls. The raw ones
    // switch this thread alone, which is all the child has.
    ::close(out[0]);
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setgid, uid) != 0 || ::syscall(SYS_setuid, uid) != 0)
      ::_exit(3);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    for (std::size_t done = 0; done < request.size();) {
      ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    char buffer[4096];
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, 30000) == 1) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0 || ::write(out[1], buffer, static_cast<std::size_t>(n)) != n) break;
    }
    ::_exit(0);
  }
  ::close(out[1]);
  OtherAccountExchange result;
  if (pid < 0) {
    ::close(out[0]);
    return result;
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.outcome = code == 0 ? OtherAccountExchange::switched
                   : code == 4 ? OtherAccountExchange::cannotConnect
                               : OtherAccountExchange::cannotSwitch;
  return result;
}

}  // namespace platform::testing
