#pragma once
// Shared by the Tandem integration tests: a private home (data folder and configuration folder for
// the per-user protection key), key and token makers, and a way to run a coroutine to its end.

#include <stdlib.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <string>

#include "platform/test_support.h"
#include "tandem/key.h"
#include "tandem/relay.h"
#include "tandem/relay_double.h"

namespace tandem::testing {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// A fresh data folder, with XDG_CONFIG_HOME pointed at a folder of its own.
struct TempHome {
  TempHome() {
    fs::create_directories(data());
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  }
  ~TempHome() {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  fs::path data() const { return root / "data"; }
  platform::testing::TempDir folder{"korvel-tandem"};
  fs::path root = folder.path();
};

// A token of the relay's form for a workspace id; `salt` varies the secret parts.
inline std::string tokenFor(const std::string& workspace, char salt = 'a') {
  return workspace + "_" + std::string(42, 'S') + salt + "_" + std::string(21, 'x') + salt;
}
// A JSON string of `length` bytes in all, quotes included.
inline std::string jsonString(std::size_t length, char fill) {
  std::string s(length, fill);
  s.front() = s.back() = '"';
  return s;
}

inline std::string workspace(char digit) { return std::string(32, digit); }

inline std::string enrolmentAnswer(const std::string& workspaceId, const std::string& token) {
  return R"({"token":")" + token + R"(","workspaceId":")" + workspaceId + "\"}";
}

inline TransportTimings quickTimings() {
  TransportTimings t;
  t.request = std::chrono::seconds(10);
  t.enrolment = std::chrono::seconds(10);
  t.socketWindow = std::chrono::seconds(10);
  t.fallbackPause = std::chrono::milliseconds(20);
  return t;
}

inline RelaySettings settingsFor(const relaytest::RelayDouble& relay) {
  return RelaySettings::make(relay.origin(), relay.hostPattern());
}

// Runs the coroutine on a strand of io (which must be running) and waits for its result.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> work) {
  return asio::co_spawn(asio::make_strand(io), std::move(work), asio::use_future).get();
}

// An io_context with its own threads for the duration of a test.
struct Runner {
  explicit Runner(int threads = 2) : guard(asio::make_work_guard(io)) {
    for (int i = 0; i < threads; ++i) pool.emplace_back([this] { io.run(); });
  }
  ~Runner() {
    guard.reset();
    io.stop();
    for (auto& t : pool) t.join();
  }
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::vector<std::thread> pool;
};

}  // namespace tandem::testing
