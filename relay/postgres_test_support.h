#pragma once
// A PostgreSQL database of its own for one test, on the server named by KORVEL_TEST_POSTGRES (a
// libpq URL; ./test starts a throwaway server with scripts/throwaway-postgres and sets it). Without
// that variable the tests skip, saying why (./test passes the reason it could not start one in
// KORVEL_TEST_POSTGRES_SKIPPED).

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "relay/postgres.h"

namespace relay::pg::testing {

// Why there is no server to test against, or nullopt when there is one.
inline std::optional<std::string> unavailable() {
  if (const char* url = std::getenv("KORVEL_TEST_POSTGRES"); url && *url) return std::nullopt;
  if (const char* why = std::getenv("KORVEL_TEST_POSTGRES_SKIPPED"); why && *why)
    return std::string("no PostgreSQL server: ") + why;
  return std::string(
      "no PostgreSQL server: KORVEL_TEST_POSTGRES is not set (./test starts one; by hand: "
      "scripts/throwaway-postgres start DIR, and set the URL it prints)");
}

// Makes a fresh, empty database and drops it (closing what is still connected) at the end.
class Database {
 public:
  Database() {
    const char* server = std::getenv("KORVEL_TEST_POSTGRES");
    if (!server || !*server) throw std::runtime_error("KORVEL_TEST_POSTGRES is not set");
    server_ = server;
    static std::atomic<int> counter{0};
    name_ = "korvel_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
            std::to_string(std::random_device{}() % 1000000);
    auto admin = Connection::open(server_);
    if (!admin) throw std::runtime_error("connect to the test server: " + admin.error().message);
    if (auto r = admin->exec("CREATE DATABASE " + admin->identifier(name_)); !r)
      throw std::runtime_error("CREATE DATABASE: " + r.error().message);
    url_ = withDatabase(server_, name_);
  }
  ~Database() {
    if (auto admin = Connection::open(server_))
      (void)admin->exec("DROP DATABASE IF EXISTS " + admin->identifier(name_) + " WITH (FORCE)");
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& url() const { return url_; }
  const std::string& name() const { return name_; }

  // A connection for the test's own statements (checks, sabotage).
  Connection connect() const {
    auto c = Connection::open(url_);
    if (!c) throw std::runtime_error("connect to the test database: " + c.error().message);
    return std::move(*c);
  }

 private:
  std::string server_;
  std::string name_;
  std::string url_;
};

}  // namespace relay::pg::testing

// Skips the test when there is no server.
#define KORVEL_NEEDS_POSTGRES()                                               \
  do {                                                                        \
    if (auto why = ::relay::pg::testing::unavailable()) GTEST_SKIP() << *why; \
  } while (false)
