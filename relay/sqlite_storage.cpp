// The SQLite back end of relay/storage.h: one connection, serialised by a mutex, each method one
// BEGIN IMMEDIATE ... COMMIT. WAL with synchronous FULL makes every commit durable before the
// method returns.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>

#include "relay/storage.h"

namespace relay {
namespace {

// workspaces.pending repeats the number of that workspace's operations with pending = 1, so the
// limit can be tested without counting rows; addOperation(), publish() and closeIn() must keep the
// two in step. version grows with changes, and snapshot_version is the version at which the
// snapshot was last stored. Since operations.seq increases with each insert, ordering by it gives
// arrival order. UNIQUE (workspace_id, op_id) backs the duplicate test in addOperation(). Each
// statement has IF NOT EXISTS, so running the schema at every start leaves existing data alone.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS workspaces (
  id TEXT PRIMARY KEY,
  token_digest TEXT NOT NULL,
  closed INTEGER NOT NULL DEFAULT 0,
  version INTEGER NOT NULL DEFAULT 0,
  pending INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  snapshot TEXT,
  base_revision INTEGER NOT NULL DEFAULT 0,
  snapshot_version INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS operations (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  workspace_id TEXT NOT NULL,
  op_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  payload TEXT,
  pending INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  UNIQUE (workspace_id, op_id)
);
CREATE INDEX IF NOT EXISTS operations_pending ON operations (workspace_id, pending, seq);
CREATE TABLE IF NOT EXISTS pairing_codes (
  digest TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS devices (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  workspace_id TEXT NOT NULL,
  credential_digest TEXT NOT NULL,
  name TEXT NOT NULL,
  paired_at INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS devices_workspace ON devices (workspace_id, seq);
)sql";

// Owns the connection it is given. Public methods wrap their work in transaction(); the private
// helpers that touch the database take no lock and begin nothing, so they must be called from
// inside a transaction body. Calling a public method from such a body would lock the mutex twice.
class SqliteStorage final : public Storage {
 public:
  explicit SqliteStorage(sqlite3* db) : db_(db) {}
  ~SqliteStorage() override {
    // Statements go before the connection, because sqlite3_close() refuses to close while one is
    // still unfinalized.
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }

  korvel::Result<void> prepareSchema(SqliteDurability durability) {
    // In WAL mode NORMAL keeps the database consistent, but the latest commits can be lost when
    // power fails; FULL syncs the log at each commit.
    const char* sync = durability == SqliteDurability::committed ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL";
    // The busy timeout is in milliseconds: BEGIN IMMEDIATE waits up to 10 seconds for another
    // connection's write lock before it fails.
    for (const char* sql : {"PRAGMA journal_mode=WAL", sync, "PRAGMA busy_timeout=10000"}) {
      if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return failure(sql);
    }
    // journal_mode answers the mode it could set rather than failing; a file system without
    // shared memory would leave it in another.
    std::string mode;
    {
      // Prepared by hand and finalized at once, outside the statement cache, since it runs once at
      // start. If it yields no row, mode stays empty and the check below fails.
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &s, nullptr);
      if (s && sqlite3_step(s) == SQLITE_ROW) mode = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      sqlite3_finalize(s);
    }
    if (mode != "wal") return korvel::fail("relay storage: the database cannot use WAL mode (" + mode + ")");
    if (sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return failure("schema");
    return {};
  }

  korvel::Result<void> enroll(const std::string& id, const std::string& tokenDigest, std::int64_t now) override {
    return transaction([&](Tx&) -> korvel::Result<void> { return insertWorkspace(id, tokenDigest, now); });
  }

  korvel::Result<void> reconnect(const std::string& oldId, const std::string& newId, const std::string& newTokenDigest,
                                 std::int64_t now) override {
    return transaction([&](Tx& tx) -> korvel::Result<void> {
      // Forced, so pending operations do not stop a reconnect; they are deleted with the old
      // workspace. An already closed workspace passes as well.
      auto closed = closeIn(tx, oldId, true);
      if (!closed) return korvel::fail(closed.error());
      if (*closed == CloseOutcome::unknown) return korvel::fail("relay storage: no workspace to reconnect");
      // The old token has been replaced: it opens nothing from now on.
      auto retire = statement("UPDATE workspaces SET token_digest = '' WHERE id = ?1");
      bindAll(retire, oldId);
      if (!done(retire)) return failure("reconnect");
      // In the same transaction as the close: if the new id is taken, the insert fails and the
      // rollback leaves the old workspace and its token as they were.
      return insertWorkspace(newId, newTokenDigest, now);
    });
  }

  korvel::Result<std::optional<Workspace>> workspace(const std::string& id) override {
    return transaction([&](Tx&) { return readWorkspace(id); });
  }

  korvel::Result<CloseOutcome> close(const std::string& id, bool force) override {
    return transaction([&](Tx& tx) { return closeIn(tx, id, force); });
  }

  korvel::Result<PublishResult> publish(const std::string& id, std::int64_t baseRevision, const std::string& snapshotJson,
                                        const std::vector<std::string>& opIds) override {
    return transaction([&](Tx& tx) -> korvel::Result<PublishResult> {
      auto ws = readWorkspace(id);
      if (!ws) return korvel::fail(ws.error());
      // An unknown workspace is reported like a closed one, with version 0.
      if (!*ws || (*ws)->closed) return PublishResult{PublishOutcome::closed, *ws ? (*ws)->version : 0, 0};
      PublishResult result{PublishOutcome::stored, (*ws)->version, 0};
      // The row stays and loses only its payload, so an operation sent again after its
      // acknowledgement is still recognised as a duplicate.
      auto ack = statement("UPDATE operations SET pending = 0, payload = NULL WHERE workspace_id = ?1 AND op_id = ?2 AND pending = 1");
      for (const auto& op : opIds) {
        bindAll(ack, id, op);
        if (sqlite3_step(ack) != SQLITE_DONE) return failure("acknowledge");
        // Counts rows that really changed. For ids a, a, b with only a pending, the second a and b
        // match nothing and the total is 1, which keeps the workspace's pending count exact.
        result.acknowledged += sqlite3_changes(db_);
        sqlite3_reset(ack);
      }
      auto count = statement("UPDATE workspaces SET pending = pending - ?2 WHERE id = ?1");
      bindAll(count, id, result.acknowledged);
      if (!done(count)) return failure("acknowledge");
      auto same = statement("SELECT snapshot IS NOT NULL AND snapshot = ?2 FROM workspaces WHERE id = ?1");
      bindAll(same, id, snapshotJson);
      // The snapshot is compared as text, so the same JSON in another layout counts as changed,
      // and so does a comparison that fails to give a row. At version 7, an identical snapshot
      // leaves 7 and a different one makes 8.
      bool unchanged = sqlite3_step(same) == SQLITE_ROW && sqlite3_column_int(same, 0) == 1;
      sqlite3_reset(same);
      if (!unchanged) result.version += 1;
      // Runs for an unchanged snapshot too, because the base revision may differ. snapshot_version
      // also catches up: stored at 5, with operations having raised version to 7, it becomes 7.
      auto store = statement(
          "UPDATE workspaces SET snapshot = ?2, base_revision = ?3, snapshot_version = ?4, version = ?4 WHERE id = ?1");
      bindAll(store, id, snapshotJson, baseRevision, result.version);
      if (!done(store)) return failure("publish");
      if (!unchanged || result.acknowledged) tx.changes.push_back(Change{id, result.version, false, std::nullopt});
      return result;
    });
  }

  korvel::Result<std::optional<Snapshot>> snapshot(const std::string& id) override {
    return transaction([&](Tx&) -> korvel::Result<std::optional<Snapshot>> {
      // The second condition makes a workspace that has not published yet, or one that was closed,
      // come back as no snapshot rather than an empty one.
      auto s = statement("SELECT snapshot, base_revision, snapshot_version FROM workspaces WHERE id = ?1 AND snapshot IS NOT NULL");
      bindAll(s, id);
      auto found = row(s);
      if (!found) return korvel::fail(found.error());
      std::optional<Snapshot> out;
      if (*found) out = Snapshot{text(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2)};
      sqlite3_reset(s);
      return out;
    });
  }

  korvel::Result<AddResult> addOperation(const std::string& id, const Operation& op, std::int64_t now) override {
    return transaction([&](Tx& tx) -> korvel::Result<AddResult> {
      auto ws = readWorkspace(id);
      if (!ws) return korvel::fail(ws.error());
      if (!*ws || (*ws)->closed) return AddResult{AddOutcome::closed, *ws ? (*ws)->version : 0};
      // Looks at acknowledged operations as well as pending ones. It comes before the limit, so a
      // resend to a full workspace is answered as a duplicate and not refused.
      auto seen = statement("SELECT 1 FROM operations WHERE workspace_id = ?1 AND op_id = ?2");
      bindAll(seen, id, op.opId);
      auto duplicate = row(seen);
      sqlite3_reset(seen);
      if (!duplicate) return korvel::fail(duplicate.error());
      if (*duplicate) return AddResult{AddOutcome::duplicate, (*ws)->version};
      // Reading the count and inserting happen under one write lock, so two phones cannot both
      // take the last free place.
      if ((*ws)->pending >= kMaxPendingOperations) return AddResult{AddOutcome::full, (*ws)->version};
      auto add = statement(
          "INSERT INTO operations (workspace_id, op_id, device_id, payload, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
      bindAll(add, id, op.opId, op.deviceId, op.payload, now);
      if (!done(add)) return failure("add operation");
      std::int64_t version = (*ws)->version + 1;
      // The count and the version move together with the inserted row; a failure in either undoes
      // the insert.
      auto count = statement("UPDATE workspaces SET pending = pending + 1, version = ?2 WHERE id = ?1");
      bindAll(count, id, version);
      if (!done(count)) return failure("add operation");
      tx.changes.push_back(Change{id, version, false, std::nullopt});
      return AddResult{AddOutcome::added, version};
    });
  }

  korvel::Result<std::vector<Operation>> pendingOperations(const std::string& id, std::size_t budget) override {
    return transaction([&](Tx&) -> korvel::Result<std::vector<Operation>> {
      auto s = statement(
          "SELECT op_id, device_id, payload FROM operations WHERE workspace_id = ?1 AND pending = 1 ORDER BY seq");
      bindAll(s, id);
      std::vector<Operation> out;
      std::size_t used = 0;
      int rc;
      while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        Operation op{text(s, 0), text(s, 1), text(s, 2)};
        // Each operation costs its payload plus one byte. With a budget of 100 and payloads of 60
        // and 50, the first uses 61, the second would reach 112, and one is returned. The rest
        // stay pending for a later pull. Stopping here, instead of looking for a smaller one
        // further on, keeps arrival order.
        if (used + op.payload.size() + 1 > budget) {
          // Marks the early stop as a normal end, so the check after the loop reports only real
          // read errors.
          rc = SQLITE_DONE;
          break;
        }
        used += op.payload.size() + 1;
        out.push_back(std::move(op));
      }
      sqlite3_reset(s);
      if (rc != SQLITE_DONE) return failure("pending operations");
      return out;
    });
  }

  korvel::Result<std::vector<std::string>> pendingOf(const std::string& id, const std::string& deviceId) override {
    return transaction([&](Tx&) -> korvel::Result<std::vector<std::string>> {
      // Limited to one device: a phone learns which of its own operations still wait for the
      // desktop, not those of others.
      auto s = statement(
          "SELECT op_id FROM operations WHERE workspace_id = ?1 AND device_id = ?2 AND pending = 1 ORDER BY seq");
      bindAll(s, id, deviceId);
      std::vector<std::string> out;
      int rc;
      while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.push_back(text(s, 0));
      sqlite3_reset(s);
      if (rc != SQLITE_DONE) return failure("pending operations");
      return out;
    });
  }

  korvel::Result<void> createPairingCode(const std::string& id, const std::string& codeDigest,
                                         std::int64_t expiresAt) override {
    return transaction([&](Tx&) -> korvel::Result<void> {
      auto ws = readWorkspace(id);
      if (!ws) return korvel::fail(ws.error());
      // Checked inside the transaction, as the workspace may have closed since the caller
      // authenticated.
      if (!*ws || (*ws)->closed) return korvel::fail("relay storage: the workspace is closed");
      // Codes that have expired are of no use to anyone; this is as good a moment as any.
      auto sweep = statement("DELETE FROM pairing_codes WHERE expires_at < ?1");
      // The bound is taken from the new code's expiry, not from the current time. With a life of
      // 300 seconds it lies 86100 seconds back, so codes go about 23 hours 55 minutes after they
      // expire. The sweep covers all workspaces.
      bindAll(sweep, expiresAt - 24 * 3600);
      if (!done(sweep)) return failure("sweep codes");
      auto add = statement("INSERT INTO pairing_codes (digest, workspace_id, expires_at) VALUES (?1, ?2, ?3)");
      bindAll(add, codeDigest, id, expiresAt);
      if (!done(add)) return failure("pairing code");
      return {};
    });
  }

  korvel::Result<PairResult> consumePairingCode(const std::string& codeDigest, const Device& device,
                                                std::int64_t now) override {
    return transaction([&](Tx&) -> korvel::Result<PairResult> {
      auto find = statement("SELECT workspace_id, expires_at FROM pairing_codes WHERE digest = ?1");
      bindAll(find, codeDigest);
      auto found = row(find);
      if (!found || !*found) {
        sqlite3_reset(find);
        if (!found) return korvel::fail(found.error());
        return PairResult{};
      }
      // Copied out before the reset, after which the statement's column values are no longer
      // valid.
      std::string workspaceId = text(find, 0);
      std::int64_t expiresAt = sqlite3_column_int64(find, 1);
      sqlite3_reset(find);
      // Deleted before the code is judged, so one attempt uses it up: a refusal below returns a
      // value, not an error, and the deletion is committed. Should adding the device fail instead,
      // the rollback brings the code back.
      auto drop = statement("DELETE FROM pairing_codes WHERE digest = ?1");
      bindAll(drop, codeDigest);
      if (!done(drop)) return failure("use code");
      auto ws = readWorkspace(workspaceId);
      if (!ws) return korvel::fail(ws.error());
      // A code still works in the very second it expires: with expiresAt 1000, 1000 passes and
      // 1001 does not.
      if (now > expiresAt || !*ws || (*ws)->closed) return PairResult{};
      auto add = statement(
          "INSERT INTO devices (id, workspace_id, credential_digest, name, paired_at) VALUES (?1, ?2, ?3, ?4, ?5)");
      // The workspace comes from the code's row, so whatever device.workspaceId holds is ignored.
      bindAll(add, device.id, workspaceId, device.credentialDigest, device.name, now);
      if (!done(add)) return failure("pair device");
      return PairResult{PairOutcome::paired, workspaceId};
    });
  }

  korvel::Result<std::optional<Device>> device(const std::string& deviceId) override {
    return transaction([&](Tx&) -> korvel::Result<std::optional<Device>> {
      // Revoked devices and those of closed workspaces are returned too; Service::phone() needs
      // the row to choose between 401 and 410. The column order must match readDevice().
      auto s = statement(
          "SELECT id, workspace_id, credential_digest, name, paired_at, revoked FROM devices WHERE id = ?1");
      bindAll(s, deviceId);
      auto found = row(s);
      if (!found) return korvel::fail(found.error());
      std::optional<Device> out;
      if (*found) out = readDevice(s);
      sqlite3_reset(s);
      return out;
    });
  }

  korvel::Result<std::vector<Device>> devices(const std::string& id) override {
    return transaction([&](Tx&) -> korvel::Result<std::vector<Device>> {
      // The blank digest test hides the devices of a closed workspace, which closeIn() does not
      // mark as revoked.
      auto s = statement(
          "SELECT id, workspace_id, credential_digest, name, paired_at, revoked FROM devices "
          "WHERE workspace_id = ?1 AND revoked = 0 AND credential_digest <> '' ORDER BY seq");
      bindAll(s, id);
      std::vector<Device> out;
      int rc;
      while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.push_back(readDevice(s));
      sqlite3_reset(s);
      if (rc != SQLITE_DONE) return failure("devices");
      return out;
    });
  }

  korvel::Result<bool> revokeDevice(const std::string& id, const std::string& deviceId) override {
    return transaction([&](Tx& tx) -> korvel::Result<bool> {
      // The workspace id in the condition keeps one desktop from revoking another's device.
      // Blanking the digest as well leaves nothing for the old credential to match.
      auto s = statement(
          "UPDATE devices SET revoked = 1, credential_digest = '' WHERE id = ?1 AND workspace_id = ?2 AND revoked = 0 "
          "AND credential_digest <> ''");
      bindAll(s, deviceId, id);
      if (!done(s)) return failure("revoke");
      // Read before any other write on the connection replaces the count. Zero means nothing
      // matched, and false is returned without recording a change.
      if (sqlite3_changes(db_) == 0) return false;
      auto ws = readWorkspace(id);
      if (!ws) return korvel::fail(ws.error());
      // The version is not raised; the change carries the device id so that a listener can tell
      // which phone lost its access.
      tx.changes.push_back(Change{id, *ws ? (*ws)->version : 0, false, deviceId});
      return true;
    });
  }

  void onChange(std::function<void(const Change&)> listener) override { listener_ = std::move(listener); }

 private:
  // What a body wants announced. It is dropped with the transaction on failure, so listeners do
  // not hear of changes that were rolled back.
  struct Tx {
    std::vector<Change> changes;
  };

  sqlite3* db_;
  // Guards more than the connection: cached statements hold bindings and a cursor, and
  // sqlite3_changes() and sqlite3_errmsg() describe the last call, so two threads must not
  // interleave.
  std::mutex mu_;
  // Keyed by the SQL text, not by the pointer, so equal text shares one statement.
  std::map<std::string, sqlite3_stmt*> statements_;
  std::function<void(const Change&)> listener_;

  // Reads the connection's latest error, so it has to be called before another SQLite call on db_
  // overwrites it.
  korvel::Error error(const char* what) {
    return korvel::Error::make(std::string("relay storage: ") + what + ": " + sqlite3_errmsg(db_),
                               sqlite3_extended_errcode(db_));
  }
  std::unexpected<korvel::Error> failure(const char* what) { return std::unexpected(error(what)); }

  // Runs body inside BEGIN IMMEDIATE ... COMMIT with the mutex held; rolls back when it fails.
  // The changes it recorded reach the listener after the commit, with the mutex released.
  template <class Body>
  auto transaction(Body body) -> decltype(body(std::declval<Tx&>())) {
    using R = decltype(body(std::declval<Tx&>()));
    Tx tx;
    R result;
    {
      std::lock_guard lock(mu_);
      // IMMEDIATE takes the write lock at the start, for reads too. A body that reads and then
      // writes thus works on rows no other connection can change in between.
      if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return R(failure("begin"));
      result = body(tx);
      // Only an error rolls back. Outcomes such as closed, full or duplicate are values, so
      // whatever the body wrote before returning them is committed.
      if (!result) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return result;
      }
      if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // Taken before the ROLLBACK, which would replace the message and code of the failed
        // commit.
        auto e = error("commit");
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return R(std::unexpected(e));
      }
    }
    // With the mutex released, a listener may call back into this storage without deadlock.
    if (listener_)
      for (const auto& c : tx.changes) listener_(c);
    return result;
  }

  sqlite3_stmt* statement(const char* sql) {
    auto& s = statements_[sql];
    // Compiled on first use and kept until the destructor; the persistent flag tells SQLite that
    // the statement will live long.
    if (!s) sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    // Clears whatever an earlier use left behind, including one that returned early. A body that
    // asks for the same SQL twice gets the same statement, and its first cursor is lost.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return s;
  }

  static void bindOne(sqlite3_stmt* s, int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away before the statement
    // is stepped.
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  static void bindOne(sqlite3_stmt* s, int i, std::int64_t v) { sqlite3_bind_int64(s, i, v); }
  template <class... A>
  static void bindAll(sqlite3_stmt* s, const A&... args) {
    // Parameters are numbered from 1 in argument order: bindAll(s, id, version) fills ?1 and ?2.
    // The arguments must follow the numbers in the SQL, not the order in which they appear there.
    int i = 0;
    (bindOne(s, ++i, args), ...);
  }

  // Steps a statement to its next row: true with a row, false at the end.
  korvel::Result<bool> row(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    auto e = error("read");
    sqlite3_reset(s);
    return korvel::fail(e);
  }

  // Steps a statement that returns no rows. The connection keeps the error message of a failure
  // for failure() to read.
  bool done(sqlite3_stmt* s) {
    bool ok = sqlite3_step(s) == SQLITE_DONE;
    // The reset ends the statement's use of the database, so it does not stay active into the
    // COMMIT.
    sqlite3_reset(s);
    return ok;
  }

  static std::string text(sqlite3_stmt* s, int col) {
    // NULL becomes an empty string, as with the payload of an acknowledged operation. The byte
    // count is asked for after the text, since fetching the text may convert the value, and it
    // keeps any zero bytes inside.
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, col))) : std::string();
  }

  // Reads columns by position, so both queries that use it must select the same six in the same
  // order. The strings are copies and outlast the reset.
  static Device readDevice(sqlite3_stmt* s) {
    return Device{text(s, 0), text(s, 1), text(s, 2), text(s, 3), sqlite3_column_int64(s, 4),
                  sqlite3_column_int(s, 5) != 0};
  }

  korvel::Result<void> insertWorkspace(const std::string& id, const std::string& tokenDigest, std::int64_t now) {
    // The columns left out take their defaults: open, version 0, nothing pending, no snapshot. An
    // id that exists already breaks the primary key and is reported as a failure, which
    // Service::customer() answers by drawing another.
    auto s = statement("INSERT INTO workspaces (id, token_digest, created_at) VALUES (?1, ?2, ?3)");
    bindAll(s, id, tokenDigest, now);
    if (!done(s)) return failure("enrol");
    return {};
  }

  korvel::Result<std::optional<Workspace>> readWorkspace(const std::string& id) {
    auto s = statement(
        "SELECT id, token_digest, closed, version, pending FROM workspaces WHERE id = ?1");
    bindAll(s, id);
    std::optional<Workspace> out;
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW)
      out = Workspace{text(s, 0), text(s, 1), sqlite3_column_int(s, 2) != 0, sqlite3_column_int64(s, 3),
                      sqlite3_column_int64(s, 4)};
    sqlite3_reset(s);
    // An unknown id is not an error but an empty optional; callers must test the Result first and
    // the optional second.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failure("read workspace");
    return out;
  }

  korvel::Result<void> setVersion(const std::string& id, std::int64_t version) {
    auto s = statement("UPDATE workspaces SET version = ?2 WHERE id = ?1");
    bindAll(s, id, version);
    if (!done(s)) return failure("version");
    return {};
  }

  korvel::Result<CloseOutcome> closeIn(Tx& tx, const std::string& id, bool force) {
    auto ws = readWorkspace(id);
    if (!ws) return korvel::fail(ws.error());
    if (!*ws) return CloseOutcome::unknown;
    // A repeated close changes nothing: no new version and no second change for the listener.
    if ((*ws)->closed) return CloseOutcome::closed;
    // Stops before anything is deleted, so a refused close leaves the workspace whole.
    if (!force && (*ws)->pending > 0) return CloseOutcome::pending;
    std::int64_t version = (*ws)->version + 1;
    // The workspace and device rows are kept on purpose of the answers they still give: the
    // desktop's token goes on working for a closed workspace, and a phone finds its device and is
    // told 410. Operations, codes, digests and the snapshot are removed.
    for (const char* sql : {"DELETE FROM operations WHERE workspace_id = ?1",
                            "DELETE FROM pairing_codes WHERE workspace_id = ?1",
                            "UPDATE devices SET credential_digest = '' WHERE workspace_id = ?1",
                            "UPDATE workspaces SET closed = 1, pending = 0, snapshot = NULL WHERE id = ?1"}) {
      auto s = statement(sql);
      bindAll(s, id);
      if (!done(s)) return failure("close");
    }
    // The version rises once more, so a listener or client comparing versions sees the close as a
    // change.
    if (auto r = setVersion(id, version); !r) return korvel::fail(r.error());
    tx.changes.push_back(Change{id, version, true, std::nullopt});
    return CloseOutcome::closed;
  }
};

}  // namespace

korvel::Result<std::unique_ptr<Storage>> openSqliteStorage(const std::string& dataDir, SqliteDurability durability) {
  std::error_code ec;
  if (!std::filesystem::exists(dataDir, ec)) {
    std::filesystem::create_directories(dataDir, ec);
    if (ec) return korvel::fail("relay storage: cannot create " + dataDir + ": " + ec.message());
    ::chmod(dataDir.c_str(), 0700);
  }
  auto file = (std::filesystem::path(dataDir) / "relay.sqlite3").string();
  // Made owner-only before SQLite opens it; SQLite gives its WAL and shared-memory files the
  // same mode.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return korvel::fail(korvel::Error::fromErrno(errno, "relay storage: " + file));
  ::close(fd);
  // The descriptor used to create the file is closed by now. That order matters, since under POSIX
  // closing any descriptor of a file drops the locks the process holds on it.
  sqlite3* db = nullptr;
  // Opens without the create flag, as the file exists by this point; SQLite could otherwise create
  // it with a mode of its own choosing.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    // A failed open can still leave a handle that has to be closed; with a null one the call does
    // nothing. The message is copied first because it belongs to the handle.
    sqlite3_close(db);
    return korvel::fail("relay storage: " + file + ": " + message);
  }
  // From here the storage owns the connection, so a failure in prepareSchema() closes it through
  // the destructor.
  auto storage = std::make_unique<SqliteStorage>(db);
  if (auto r = storage->prepareSchema(durability); !r) return korvel::fail(r.error());
  return std::unique_ptr<Storage>(std::move(storage));
}

}  // namespace relay
