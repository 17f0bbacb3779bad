#pragma once
// A small layer over libpq for the relay's PostgreSQL back end: owned connections and results,
// statements that take their values only as parameters (never as SQL text), a pool of connections
// safe to share between threads, and transactions retried when the server asks for it.
//
// libpq's own header stays in postgres.cpp: callers see no PG* type.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace relay::pg {

// A failure of the database or of the connection to it. sqlState is the five-character SQLSTATE
// when the server sent one (e.g. "40001" serialisation failure), else empty.
struct Failure {
  std::string message;
  std::string sqlState;
  bool connectionLost = false;

  bool retryable() const { return sqlState == "40001" || sqlState == "40P01"; }
  korvel::Error error() const { return korvel::Error::make("PostgreSQL: " + message); }
};

template <class T>
using Result = std::expected<T, Failure>;

// One statement parameter, sent as text (libpq converts it by the parameter's type on the
// server), or as SQL NULL.
struct Param {
  std::optional<std::string> text;

  Param(std::string value) : text(std::move(value)) {}
  Param(std::string_view value) : text(std::string(value)) {}
  Param(const char* value) : text(std::string(value)) {}
  Param(std::int64_t value) : text(std::to_string(value)) {}
  Param(int value) : text(std::to_string(value)) {}
  Param(bool value) : text(value ? "true" : "false") {}
  Param(std::nullopt_t) {}
};

// The rows of a statement's answer, in text form. Cells are valid while the Rows live.
class Rows {
 public:
  Rows() = default;
  explicit Rows(void* result);  // takes ownership of a PGresult
  Rows(Rows&&) noexcept = default;
  Rows& operator=(Rows&&) noexcept = default;

  int size() const;
  bool empty() const { return size() == 0; }
  bool null(int row, int column) const;
  std::string_view text(int row, int column) const;
  std::int64_t integer(int row, int column) const;  // 0 for NULL or text that is no integer
  bool boolean(int row, int column) const;          // PostgreSQL's "t"
  // How many rows an INSERT, UPDATE or DELETE touched.
  std::int64_t affected() const;

 private:
  struct Clear {
    void operator()(void* result) const;
  };
  std::unique_ptr<void, Clear> result_;
};

class Connection {
 public:
  // Connects with a libpq URL ("postgresql://...") or key/value string. The error never holds
  // the password of the URL (libpq's messages do not repeat it).
  static Result<Connection> open(const std::string& url);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  ~Connection() = default;

  // Runs one statement with $1, $2... bound to params.
  Result<Rows> exec(std::string_view sql, const std::vector<Param>& params = {});
  // Several statements without parameters (schema changes); nothing from outside goes in.
  Result<void> script(std::string_view sql);

  // A quoted SQL identifier (libpq's escaping), for the few statements that take no parameter in
  // that place (CREATE DATABASE, LISTEN).
  std::string identifier(std::string_view name) const;

  bool healthy() const;
  // The socket libpq reads from, for waiting on notifications.
  int socket() const;
  // Reads what has arrived and hands over each notification received as (channel, payload).
  Result<void> consume(const std::function<void(std::string_view, std::string_view)>& notification);

 private:
  struct Finish {
    void operator()(void* connection) const;
  };
  explicit Connection(void* connection) : conn_(connection) {}
  std::unique_ptr<void, Finish> conn_;
};

enum class Isolation { readCommitted, serializable };

// Connections to one database, made when needed up to `limit` and kept for reuse; a caller
// beyond the limit waits for one to come back. A connection found broken is replaced.
class Pool {
 public:
  Pool(std::string url, int limit) : url_(std::move(url)), limit_(limit) {}

  // Runs body inside BEGIN ... COMMIT on one connection. A serialisation failure or deadlock
  // (the server's own request to try again) reruns the whole body, as does a connection lost
  // before COMMIT was sent; a connection lost during COMMIT is a failure, since the outcome is
  // unknown and nothing may be reported as stored that might not be. body returns the value or
  // a Failure; any Failure rolls back.
  template <class T>
  Result<T> transaction(Isolation isolation, const std::function<Result<T>(Connection&)>& body);

  // One statement on its own (its own transaction, one round trip): for reads, and for writes
  // that may run twice, since a connection lost under it is tried again once, and a serialisation
  // failure or deadlock a few times.
  Result<Rows> exec(std::string_view sql, const std::vector<Param>& params = {});

  const std::string& url() const { return url_; }

 private:
  Result<Connection> acquire();
  // Gives a connection back: kept when healthy, else closed (its place freed).
  void release(Connection connection);
  Result<void> attempt(Connection& connection, Isolation isolation,
                       const std::function<Result<void>(Connection&)>& body, bool& commitSent);
  Result<void> run(Isolation isolation, const std::function<Result<void>(Connection&)>& body);

  std::string url_;
  int limit_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<Connection> idle_;
  int open_ = 0;
};

template <class T>
Result<T> Pool::transaction(Isolation isolation, const std::function<Result<T>(Connection&)>& body) {
  std::optional<T> value;
  auto done = run(isolation, [&](Connection& connection) -> Result<void> {
    value.reset();
    auto r = body(connection);
    if (!r) return std::unexpected(std::move(r.error()));
    value = std::move(*r);
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*value);
}

template <>
inline Result<void> Pool::transaction<void>(Isolation isolation, const std::function<Result<void>(Connection&)>& body) {
  return run(isolation, body);
}

// The URL with another database name in place of its own (tests and benchmarks make a database
// per run on one server). Only the URL form "postgresql://[...]/name[?...]" is understood.
std::string withDatabase(const std::string& url, std::string_view database);

}  // namespace relay::pg
