/*
 * Wraps libpq connections and results in owning types and runs statements and transactions over a
 * shared pool. Pool::run and Pool::exec take a connection with acquire, use it, and give it back
 * with release before they decide whether to try again. That decision rests on the Failure built
 * here: its SQLSTATE marks a conflict worth repeating, and connectionLost marks a broken
 * connection. The mutex guards idle_ and open_, where open_ counts the idle connections as well as
 * those in use or being made.
 */
#include "relay/postgres.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <random>
#include <thread>

namespace relay::pg {

namespace {

// libpq ends its messages with a newline, which would break up the longer messages they are put
// into.
std::string trimmed(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

Failure connectionFailure(PGconn* conn) {
  Failure f{trimmed(PQerrorMessage(conn)), "", PQstatus(conn) != CONNECTION_OK};
  if (f.message.empty()) f.message = "the connection to the database failed";
  return f;
}

// The failure a result stands for, or nullopt when it succeeded.
std::optional<Failure> failureOf(PGconn* conn, PGresult* result) {
  // libpq gives no result at all when it could not send the statement or ran out of memory; the
  // reason is then found on the connection.
  if (result == nullptr) return connectionFailure(conn);
  auto status = PQresultStatus(result);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return std::nullopt;
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  // Errors raised by libpq itself carry no SQLSTATE, so the field may be null. The connection's
  // status is read now, because the same error may or may not have ended it.
  Failure f{trimmed(PQresultErrorMessage(result)), state ? state : "", PQstatus(conn) != CONNECTION_OK};
  if (f.message.empty()) f.message = PQresStatus(status);
  return f;
}

}  // namespace

void Rows::Clear::operator()(void* result) const { PQclear(static_cast<PGresult*>(result)); }

Rows::Rows(void* result) : result_(result) {}

int Rows::size() const { return result_ ? PQntuples(static_cast<PGresult*>(result_.get())) : 0; }

bool Rows::null(int row, int column) const {
  return PQgetisnull(static_cast<PGresult*>(result_.get()), row, column) != 0;
}

std::string_view Rows::text(int row, int column) const {
  auto* r = static_cast<PGresult*>(result_.get());
  // The view points into the PGresult's own memory, and a NULL cell reads as an empty string, so
  // null() is what tells the two apart.
  return {PQgetvalue(r, row, column), static_cast<std::size_t>(PQgetlength(r, row, column))};
}

std::int64_t Rows::integer(int row, int column) const {
  auto t = text(row, column);
  std::int64_t value = 0;
  std::from_chars(t.data(), t.data() + t.size(), value);
  return value;
}

bool Rows::boolean(int row, int column) const { return text(row, column) == "t"; }

std::int64_t Rows::affected() const {
  if (!result_) return 0;
  // For a statement that has no row count libpq returns an empty string, which leaves value at 0.
  std::string_view t = PQcmdTuples(static_cast<PGresult*>(result_.get()));
  std::int64_t value = 0;
  std::from_chars(t.data(), t.data() + t.size(), value);
  return value;
}

void Connection::Finish::operator()(void* connection) const { PQfinish(static_cast<PGconn*>(connection)); }

Result<Connection> Connection::open(const std::string& url) {
  PGconn* conn = PQconnectdb(url.c_str());
  if (conn == nullptr) return std::unexpected(Failure{"out of memory", "", true});
  // Ownership is taken before the status check because libpq returns an object even for a failed
  // attempt, and that too must be passed to PQfinish.
  Connection c(conn);
  if (PQstatus(conn) != CONNECTION_OK) return std::unexpected(connectionFailure(conn));
  // Notices (e.g. "relation already exists, skipping") would go to standard error.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  return c;
}

Result<Rows> Connection::exec(std::string_view sql, const std::vector<Param>& params) {
  auto* conn = static_cast<PGconn*>(conn_.get());
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) {
    // libpq takes C strings, and PostgreSQL's text cannot hold NUL: cut off there, the value
    // would be stored shorter than it was given.
    if (p.text && p.text->find('\0') != std::string::npos)
      return std::unexpected(Failure{"a value holds a NUL character, which the database cannot store", "22021", false});
    // These pointers refer to the strings inside params, which must stay unchanged until the call
    // below returns. A null pointer is sent as SQL NULL.
    values.push_back(p.text ? p.text->c_str() : nullptr);
  }
  // A string_view need not end in NUL, which libpq requires, hence the copy.
  std::string statement(sql);
  // Text results, and text parameters whose types the server infers from the statement.
  PGresult* result = PQexecParams(conn, statement.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                  nullptr, nullptr, 0);
  // Rows owns the result before it is examined, so it is cleared on the failure path too.
  Rows rows(result);
  if (auto f = failureOf(conn, result)) return std::unexpected(std::move(*f));
  return rows;
}

Result<void> Connection::script(std::string_view sql) {
  auto* conn = static_cast<PGconn*>(conn_.get());
  std::string statements(sql);
  // PQexec accepts several statements in one string, which PQexecParams refuses.
  PGresult* result = PQexec(conn, statements.c_str());
  Rows rows(result);
  if (auto f = failureOf(conn, result)) return std::unexpected(std::move(*f));
  return {};
}

std::string Connection::identifier(std::string_view name) const {
  auto* conn = static_cast<PGconn*>(conn_.get());
  // The quoting depends on the connection's encoding, so a connection is needed. The result
  // includes the surrounding double quotes and is empty when libpq refuses the name.
  char* quoted = PQescapeIdentifier(conn, name.data(), name.size());
  if (quoted == nullptr) return {};
  std::string s = quoted;
  PQfreemem(quoted);
  return s;
}

bool Connection::healthy() const {
  auto* conn = static_cast<PGconn*>(conn_.get());
  // A connection still inside a transaction does not count as healthy: reused, it would carry the
  // old transaction into the next caller's work.
  return conn != nullptr && PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) == PQTRANS_IDLE;
}

int Connection::socket() const { return PQsocket(static_cast<PGconn*>(conn_.get())); }

Result<void> Connection::consume(const std::function<void(std::string_view, std::string_view)>& notification) {
  auto* conn = static_cast<PGconn*>(conn_.get());
  // PQnotifies only hands out what has already been read from the socket, so the input must be
  // consumed first.
  if (PQconsumeInput(conn) == 0) return std::unexpected(connectionFailure(conn));
  while (PGnotify* n = PQnotifies(conn)) {
    notification(n->relname, n->extra);
    // Frees the strings just handed over, so a callback that needs them later must copy them.
    PQfreemem(n);
  }
  if (PQstatus(conn) != CONNECTION_OK) return std::unexpected(connectionFailure(conn));
  return {};
}

Result<Connection> Pool::acquire() {
  {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [&] { return !idle_.empty() || open_ < limit_; });
    if (!idle_.empty()) {
      Connection c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
    // The place is counted under the lock but the connection is made outside it, so a slow connect
    // holds up nobody else and callers arriving meanwhile still cannot exceed the limit.
    ++open_;
  }
  auto c = Connection::open(url_);
  if (!c) {
    std::lock_guard lock(mutex_);
    // A failed attempt gives its place back and wakes a waiter, which could otherwise sleep on
    // although there is room again.
    --open_;
    returned_.notify_one();
  }
  return c;
}

void Pool::release(Connection connection) {
  std::lock_guard lock(mutex_);
  if (connection.healthy())
    idle_.push_back(std::move(connection));
  else
    --open_;
  // Wakes a waiter in both cases, since either an idle connection or a free place has appeared.
  returned_.notify_one();
}

Result<void> Pool::attempt(Connection& connection, Isolation isolation,
                           const std::function<Result<void>(Connection&)>& body, bool& commitSent) {
  commitSent = false;
  auto begun = connection.exec(isolation == Isolation::serializable ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
                                                                    : "BEGIN ISOLATION LEVEL READ COMMITTED");
  if (!begun) return std::unexpected(std::move(begun.error()));
  auto done = body(connection);
  if (!done) {
    // On a lost connection there is nobody to send ROLLBACK to. Should the ROLLBACK fail, the
    // connection is not idle and release closes it.
    if (!done.error().connectionLost) (void)connection.exec("ROLLBACK");
    return done;
  }
  // Set before sending, because once COMMIT is on its way a lost connection no longer tells
  // whether it was applied.
  commitSent = true;
  auto committed = connection.exec("COMMIT");
  if (!committed) return std::unexpected(std::move(committed.error()));
  return {};
}

Result<void> Pool::run(Isolation isolation, const std::function<Result<void>(Connection&)>& body) {
  // The server asks for a retry only when another transaction got through, so retrying makes
  // progress; a short random pause spreads out the ones that keep meeting. A lost connection is
  // worth one fresh try before the caller hears of it.
  constexpr int kAttempts = 64;
  thread_local std::minstd_rand jitter{std::random_device{}()};
  Failure last{"no attempt was made", "", false};
  bool reconnected = false;
  for (int i = 0; i < kAttempts; ++i) {
    // The bound doubles up to the sixth retry: the first waits under 200 microseconds, the sixth
    // and later ones under 6400. After a lost connection there is no pause.
    if (i > 0 && !last.connectionLost)
      std::this_thread::sleep_for(std::chrono::microseconds(jitter() % (100u << std::min(i, 6))));
    auto connection = acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    bool commitSent = false;
    auto done = attempt(*connection, isolation, body, commitSent);
    // Given back before the outcome is judged, so no place in the pool is held during the pause.
    release(std::move(*connection));
    if (done) return {};
    last = std::move(done.error());
    if (last.connectionLost) {
      // A COMMIT that was sent may have been applied: that is no success to report, and no
      // failure to repeat either.
      if (commitSent || reconnected) return std::unexpected(std::move(last));
      reconnected = true;
      continue;
    }
    if (!last.retryable()) return std::unexpected(std::move(last));
  }
  return std::unexpected(std::move(last));
}

Result<Rows> Pool::exec(std::string_view sql, const std::vector<Param>& params) {
  Failure last{"no attempt was made", "", false};
  for (int i = 0; i < 8; ++i) {
    auto connection = acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto rows = connection->exec(sql, params);
    // The rows own their result, so they outlive the return of the connection.
    release(std::move(*connection));
    if (rows) return rows;
    last = std::move(rows.error());
    // A connection the server dropped while it lay idle is found out here; one fresh try.
    if (last.connectionLost && i == 0) continue;
    if (!last.retryable()) break;
  }
  return std::unexpected(std::move(last));
}

std::string withDatabase(const std::string& url, std::string_view database) {
  // postgresql://authority/path?query: the path is the database.
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  auto pathStart = url.find('/', scheme + 3);
  auto queryStart = url.find('?', scheme + 3);
  if (pathStart == std::string::npos || (queryStart != std::string::npos && queryStart < pathStart))
    pathStart = queryStart == std::string::npos ? url.size() : queryStart;
  std::string out = url.substr(0, pathStart) + "/" + std::string(database);
  if (queryStart != std::string::npos) out += url.substr(queryStart);
  return out;
}

}  // namespace relay::pg
