#pragma once
// For the process tests: the real korvel-core started on a free port with a temporary data folder
// and a secret of the tests' own on its standard input, as the host starts it, and a small
// blocking HTTP/1.1 client over a plain socket (no Boost, so the tests build fast).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/version.h"
#include "platform/test_support.h"

extern char** environ;

namespace core::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Long enough for a loaded machine; tests wait on conditions and never on these limits.
inline constexpr auto patience = 60s;

using platform::testing::freePort;
using platform::testing::TempDir;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void put(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class Connection {
 public:
  explicit Connection(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads whatever arrives until the text holds needle, the peer closes, or patience runs out.
  std::string readUntil(std::string_view needle) {
    auto deadline = Clock::now() + patience;
    while (received_.find(needle) == std::string::npos && readSome(deadline)) {
    }
    return received_;
  }
  std::string readToEnd() {
    auto deadline = Clock::now() + patience;
    while (readSome(deadline)) {
    }
    return received_;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  bool readSome(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[1 << 16];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    received_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

struct Reply {
  int status = 0;  // 0: no answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

inline Reply parseReply(const std::string& raw) {
  Reply reply;
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  std::istringstream lines(raw.substr(0, end));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    reply.headers[name] = value;
  }
  reply.body = raw.substr(end + 4);
  return reply;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// The secret every core of these tests is started with; requests carry it unless told otherwise.
inline const std::string testSecret = "korvel-test-secret-0123456789abcdef";

// The request head; Host is the core's own and X-Korvel-Secret the tests' secret unless headers
// name them (an empty value leaves the header out).
inline std::string requestHead(unsigned short port, std::string_view method, std::string_view target,
                               const Headers& headers, std::optional<std::size_t> length) {
  std::string head = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool host = false, secret = false;
  for (auto& [name, value] : headers) {
    if (name == "Host" || name == "X-Korvel-Secret") {
      (name == "Host" ? host : secret) = true;
      if (value.empty()) continue;
    }
    head += name + ": " + value + "\r\n";
  }
  if (!host) head += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!secret) head += "X-Korvel-Secret: " + testSecret + "\r\n";
  if (length) head += "Content-Length: " + std::to_string(*length) + "\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

inline Reply request(unsigned short port, std::string_view method, std::string_view target,
                     const Headers& headers = {}, std::optional<std::string_view> body = std::nullopt) {
  Connection c(port);
  if (!c.connected()) return {};
  std::optional<std::size_t> length;
  if (body) length = body->size();
  if (!c.send(requestHead(port, method, target, headers, length))) return {};
  if (body && !c.send(*body)) return {};
  return parseReply(c.readToEnd());
}

inline const Headers writeHeaders = {{"X-Korvel", korvel::markerValue}, {"Content-Type", "application/json"}};

class CoreProcess {
 public:
  // input is what the core reads on its standard input, through a pipe this object holds open
  // until closeInput() or its end; nullopt gives the null device instead.
  CoreProcess(const fs::path& data, std::vector<std::string> environment = {},
              std::optional<std::string> input = testSecret + "\n")
      : data_(data), port_(freePort()) {
    std::vector<std::string> args = {KORVEL_CORE_EXECUTABLE, "-port", std::to_string(port_), "-data",
                                     data.string(), "-no-browser"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      bool overridden = false;
      for (auto& extra : environment)
        if (entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1)) overridden = true;
      if (!overridden) env.emplace_back(entry);
    }
    for (auto& extra : environment)
      if (extra.find('=') != extra.size() - 1) env.push_back(extra);  // "NAME=" removes NAME
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (input && ::pipe2(fds, O_CLOEXEC) == 0) {
      // Small enough for the pipe: written before the core starts, it never blocks (and a short
      // write shows as the core's refusal to start).
      if (::write(fds[1], input->data(), input->size()) < 0) input->clear();
      posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
      input_ = fds[1];
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (scratch_ / "err").c_str(), O_WRONLY | O_CREAT, 0600);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (fds[0] >= 0) ::close(fds[0]);
  }
  ~CoreProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    closeInput();
  }
  CoreProcess(const CoreProcess&) = delete;
  CoreProcess& operator=(const CoreProcess&) = delete;

  unsigned short port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  pid_t pid() const { return pid_; }

  // Polls the health check until it answers, or the process ends, or patience runs out.
  bool healthy() {
    auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
      if (exited(0ms)) return false;
      auto reply = request(port_, "GET", "/api/health");
      if (reply.status == 200) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The raw wait status once the process has ended within limit, else nullopt.
  std::optional<int> exited(std::chrono::milliseconds limit) {
    if (status_) return status_;
    auto deadline = Clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return status_;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }

  // True when the process ended by itself with exit status 0.
  bool exitedCleanly() {
    auto status = exited(std::chrono::duration_cast<std::chrono::milliseconds>(patience));
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }

  void kill(int signal) { ::kill(pid_, signal); }

  // Lets go of the core's standard input, as a host that ends does.
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  std::string log() const { return slurp(data_ / "Startup.log"); }
  // What the core wrote to its standard error.
  std::string errors() const { return slurp(scratch_ / "err"); }

 private:
  TempDir scratch_;
  fs::path data_;
  unsigned short port_;
  int input_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace core::testing
