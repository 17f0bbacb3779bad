// The front door in front of the real core executable, started on a free port with a temporary
// data folder and, as the host does, a secret on its standard input.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "server/front_door_rig.h"

extern char** environ;

namespace server::testing {
namespace {

using bhttp::verb;

unsigned short freePort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

class RealCore {
 public:
  RealCore() : folder_(std::filesystem::temp_directory_path() / ("korvel-front-door-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    port_ = freePort();
    std::vector<std::string> args = {KORVEL_CORE_BINARY, "-port", std::to_string(port_), "-data", folder_.string(),
                                     "-no-browser"};
    std::vector<std::string> env = {"KORVEL_CORE_WINDOW_GRACE_MS=50", "KORVEL_CORE_KEEPALIVE_MS=30"};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    // The secret waits in a pipe whose writing end this object holds: the core lives no longer.
    int secretPipe[2];
    if (::pipe2(secretPipe, O_CLOEXEC) != 0) return;
    std::string line = secret + "\n";
    if (::write(secretPipe[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, secretPipe[0], 0);
    if (::posix_spawn(&pid_, KORVEL_CORE_BINARY, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(secretPipe[0]);
    input_ = secretPipe[1];
  }
  ~RealCore() {
    if (pid_ > 0 && !exited()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
    if (input_ >= 0) ::close(input_);
    std::filesystem::remove_all(folder_);
  }

  const std::string secret = "front-door-test-secret-0123456789abcdef";

  bool started() const { return pid_ > 0; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  unsigned short port() const { return port_; }
  bool exited() {
    if (done_) return true;
    done_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
    return done_;
  }
  int status() const { return status_; }

  bool healthy() {
    try {
      Client c(port_);
      bhttp::request<bhttp::string_body> req{verb::get, "/api/health", 11};
      req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port_));
      req.set("X-Korvel-Secret", secret);
      return c.roundTrip(req).result_int() == 200;
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  std::filesystem::path folder_;
  unsigned short port_ = 0;
  int input_ = -1;
  pid_t pid_ = -1;
  int status_ = 0;
  bool done_ = false;
};

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(0, 1);
  return s;
}

bhttp::request<bhttp::string_body> fromPage(verb method, std::string target, std::string body = {}) {
  auto req = previewRequest(method, std::move(target));
  req.set(bhttp::field::origin, previewOrigin);
  req.set("Sec-Fetch-Site", "same-origin");
  if (method != verb::get) req.set("X-Korvel", "8.33");
  if (!body.empty()) {
    req.set(bhttp::field::content_type, "application/json");
    req.body() = std::move(body);
    req.prepare_payload();
  }
  return req;
}

TEST(FrontDoorWithRealCore, SavesLoadsAndEndsTheWindow) {
  RealCore core;
  ASSERT_TRUE(core.started());
  ASSERT_TRUE(eventually([&] { return core.exited() || core.healthy(); }));
  ASSERT_FALSE(core.exited());
  FrontDoorRig rig(builtInFiles(), core.origin(), core.secret);

  auto health = rig.roundTrip(previewRequest(verb::get, "/api/health"));
  EXPECT_EQ(health.result_int(), 200u);
  EXPECT_EQ(trim(health.body()), "Korvel 8.33");
  // A page (or program) that sends a secret of its own does not get it through: the proxy puts
  // the real one in its place, so the request works, and a guess counts for nothing.
  auto guessed = previewRequest(verb::get, "/api/health");
  guessed.set("X-Korvel-Secret", "guess");
  EXPECT_EQ(rig.roundTrip(std::move(guessed)).result_int(), 200u);

  // A save and a load as the page makes them, with a document large enough to be streamed.
  std::string doc = R"({"version":1,"notes":")" + std::string(3u << 20, 'n') + R"("})";
  auto c = rig.connect();
  auto saved = c.roundTrip(fromPage(verb::put, "/api/data", doc));
  EXPECT_EQ(saved.result_int() / 100, 2u) << saved.body();
  auto loaded = c.roundTrip(fromPage(verb::get, "/api/data"));
  EXPECT_EQ(loaded.result_int(), 200u);
  EXPECT_TRUE(loaded.body() == doc) << loaded.body().size() << " bytes loaded";
  EXPECT_EQ(rig.roundTrip(previewRequest(verb::get, "/")).body(), indexHtml);

  // The window stream arrives piece by piece; when the browser leaves, the core sees it go and
  // (with its grace shortened) ends by itself.
  {
    auto window = rig.connect();
    window.send("GET /api/window HTTP/1.1\r\nHost: 127.0.0.1:38653\r\nAccept: text/event-stream\r\n\r\n");
    std::string seen;
    while (seen.find("\r\n\r\n") == std::string::npos) seen += window.readSome();
    ASSERT_TRUE(seen.starts_with("HTTP/1.1 200")) << seen;
    auto body = seen.find("\r\n\r\n") + 4;
    while (std::count(seen.begin() + body, seen.end(), ':') < 2) seen += window.readSome();
    window.close();
  }
  ASSERT_TRUE(eventually([&] { return core.exited(); }));
  EXPECT_TRUE(WIFEXITED(core.status()) && WEXITSTATUS(core.status()) == 0);
  EXPECT_EQ(rig.roundTrip(previewRequest(verb::get, "/api/health")).result_int(), 502u);
}

}  // namespace
}  // namespace server::testing
