/*
 * Keeps workspaces, operations, pairing codes and phones in PostgreSQL, so several relay processes
 * can work on one database. Reads are single statements on the pool; changes to a workspace or its
 * phones run as one transaction through write, under the workspace's row lock once the workspace
 * exists. A body that raises a version, closes or revokes calls announce, which queues a
 * notification for the other processes and notes the change for this one. Those notes, the
 * notifications that heard receives and the rows that resync finds all end in tell, which calls
 * the listener. The schema must be migrated by prepare before other calls.
 */
#include "relay/storage_postgres.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <sstream>
#include <unordered_map>

#include "relay/postgres.h"
#include "relay/postgres_listener.h"
#include "relay/postgres_schema.h"

namespace relay {

namespace {

using pg::Connection;

// The outcome of a write that answers nothing but success.
korvel::Result<void> done(korvel::Result<bool> r) {
  // The bool carries nothing: bodies wrapped in done return true or an error. They use bool
  // because write moves a value out of its result, which a void result does not have.
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// Each relay process names itself in its notifications, so it can skip its own (it tells its
// listener of those directly, at commit).
std::string newInstanceId() {
  // The numbers are written in hexadecimal without padding, so the length varies. That does no
  // harm, since names are compared whole, and a name holds no space that could upset decodeChange.
  std::random_device random;
  std::ostringstream out;
  out << std::hex;
  for (int i = 0; i < 4; ++i) out << random();
  return out.str();
}

// A notification: "<instance> <change seq> <workspace> <version> <closed 0|1> [<revoked device>]".
// Ids are made by the relay (hexadecimal), so a space separates them safely.
std::string encodeChange(const std::string& instance, std::int64_t seq, const Change& c) {
  // With instance a1, change 7, workspace w1 and version 12, still open, this gives "a1 7 w1 12
  // 0".
  std::string s = instance + " " + std::to_string(seq) + " " + c.workspaceId + " " + std::to_string(c.version) + " " +
                  (c.closed ? "1" : "0");
  // The sixth field is there only for a revoked phone, so the number of fields tells decodeChange
  // which kind it has: "a1 7 w1 12 0 d3" revokes d3.
  if (c.revokedDevice) s += " " + *c.revokedDevice;
  return s;
}

// A notification read back into its parts; heard uses instance to recognise those this process
// sent itself.
struct Announced {
  std::string instance;
  std::int64_t seq = 0;
  Change change;
};

// The reverse of encodeChange. A payload of another shape gives nullopt, which heard ignores. The
// parts are views into payload, but the result owns copies and may outlive it.
std::optional<Announced> decodeChange(std::string_view payload) {
  std::vector<std::string_view> parts;
  while (!payload.empty()) {
    auto space = payload.find(' ');
    parts.push_back(payload.substr(0, space));
    // Without a further space the rest becomes empty, which ends the loop. A trailing space
    // therefore adds no field, while two spaces in a row give an empty one.
    payload = space == std::string_view::npos ? std::string_view{} : payload.substr(space + 1);
  }
  if (parts.size() != 5 && parts.size() != 6) return std::nullopt;
  Announced a;
  a.instance = parts[0];
  // The whole field must be a number: for "12x" from_chars stops at the x, so end is not the end
  // of the text and the payload is refused. An empty field fails too.
  auto number = [](std::string_view t, std::int64_t& out) {
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc{} && end == t.data() + t.size();
  };
  if (!number(parts[1], a.seq) || !number(parts[3], a.change.version)) return std::nullopt;
  a.change.workspaceId = parts[2];
  a.change.closed = parts[4] == "1";
  if (parts.size() == 6) a.change.revokedDevice = std::string(parts[5]);
  return a;
}

// A PostgreSQL array literal of text elements, every element quoted: the values stay data.
std::string textArray(const std::vector<std::string>& values) {
  // The values a"b and c become {"a\"b","c"}. Commas and braces inside quotes are plain text, as
  // is a quoted NULL, and an empty list gives {}.
  std::string s = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) s += ',';
    s += '"';
    for (char ch : values[i]) {
      // Inside a quoted element only the quote and the backslash are special. An unescaped quote
      // would end the element early and change which ids publish acknowledges.
      if (ch == '"' || ch == '\\') s += '\\';
      s += ch;
    }
    s += '"';
  }
  return s + "}";
}

// The last change number handed out (a fresh sequence reports 1 before handing out any).
constexpr std::string_view kLastChange = "SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM relay_change_seq";

// A double as text that reads back to the same value.
std::string decimal(double value) {
  // Seventeen significant digits are enough for any double to read back unchanged. The longest
  // such text has 24 characters, so it fits with its terminator.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

// What lock found in the workspace's row. The defaults stand for an unknown workspace, so callers
// that answer with its version then give 0.
struct Locked {
  bool exists = false;
  bool closed = false;
  std::int64_t version = 0;
  std::int64_t pending = 0;
};

// Methods may run on many threads at once: the database orders changes to one workspace through
// its row lock, and listenerMutex_ guards what is shared in memory.
class PostgresStorage final : public Storage {
 public:
  PostgresStorage(std::string url, int connections) : pool_(std::move(url), connections), instance_(newInstanceId()) {}

  // The listener's handlers call heard and resync on this object, so it is taken down before the
  // pool, the map and the mutex they use.
  ~PostgresStorage() override { notifications_.reset(); }

  // Brings the schema up to date on a connection of its own, which is dropped on return. The
  // statements below rely on its tables and on relay_change_seq.
  korvel::Result<void> prepare() {
    auto connection = Connection::open(pool_.url());
    // The first error() is the result's failure; the second turns that failure into the error type
    // the Storage interface answers with.
    if (!connection) return std::unexpected(connection.error().error());
    auto migrated = pg::migrate(*connection, pg::relaySchemaSteps());
    if (!migrated) return std::unexpected(migrated.error().error());
    return {};
  }

  // Announces nothing, because a new workspace has no earlier version to rise from. Columns the
  // insert does not name take the defaults of the schema.
  korvel::Result<void> enroll(const std::string& workspaceId, const std::string& tokenDigest,
                              std::int64_t now) override {
    return done(write<bool>([&](Connection& c, Changes&) -> pg::Result<bool> {
      auto r = insertWorkspace(c, workspaceId, tokenDigest, now);
      if (!r) return std::unexpected(r.error());
      return true;
    }));
  }

  korvel::Result<void> reconnect(const std::string& oldId, const std::string& newId, const std::string& newTokenDigest,
                                 std::int64_t now) override {
    return done(write<bool>([&](Connection& c, Changes& changes) -> pg::Result<bool> {
      // Forced, so pending operations do not stop it. If the workspace is closed already, closeIn
      // changes and announces nothing, and the steps below still run.
      auto closed = closeIn(c, oldId, true, changes);
      if (!closed) return std::unexpected(closed.error());
      // An error rather than a value, so the transaction does not commit and no new workspace
      // appears for an unknown old one.
      if (*closed == CloseOutcome::unknown) return std::unexpected(pg::Failure{"no workspace to reconnect", "", false});
      // The old token opens nothing from now on.
      auto cleared = c.exec("UPDATE relay_workspaces SET token_digest = NULL WHERE id = $1", {oldId});
      if (!cleared) return std::unexpected(cleared.error());
      auto r = insertWorkspace(c, newId, newTokenDigest, now);
      // A new id that is taken undoes the closing and the cleared token as well, so the desktop
      // can still use its old token for another try.
      if (!r) return std::unexpected(r.error());
      return true;
    }));
  }

  // Takes no lock: one statement sees one committed state of the row, so version, pending and
  // closed belong together. A cleared token digest is NULL in the table and becomes an empty
  // string here.
  korvel::Result<std::optional<Workspace>> workspace(const std::string& workspaceId) override {
    auto rows = pool_.exec(
        "SELECT id, coalesce(token_digest, ''), closed, version, pending FROM relay_workspaces WHERE id = $1",
        {workspaceId});
    if (!rows) return std::unexpected(rows.error().error());
    if (rows->empty()) return std::optional<Workspace>{};
    Workspace w;
    w.id = rows->text(0, 0);
    w.tokenDigest = rows->text(0, 1);
    w.closed = rows->boolean(0, 2);
    w.version = rows->integer(0, 3);
    w.pending = rows->integer(0, 4);
    return std::optional<Workspace>(std::move(w));
  }

  korvel::Result<CloseOutcome> close(const std::string& workspaceId, bool force) override {
    return write<CloseOutcome>(
        [&](Connection& c, Changes& changes) { return closeIn(c, workspaceId, force, changes); });
  }

  korvel::Result<PublishResult> publish(const std::string& workspaceId, std::int64_t baseRevision,
                                        const std::string& snapshotJson,
                                        const std::vector<std::string>& opIds) override {
    return write<PublishResult>([&](Connection& c, Changes& changes) -> pg::Result<PublishResult> {
      // Locked first, so the version and the closed flag read here hold until the commit; a close
      // cannot slip in before the update below.
      auto w = lock(c, workspaceId);
      if (!w) return std::unexpected(w.error());
      PublishResult result;
      if (!w->exists || w->closed) {
        result.outcome = PublishOutcome::closed;
        result.version = w->version;
        return result;
      }
      std::int64_t acknowledged = 0;
      if (!opIds.empty()) {
        // A row whose payload is NULL is an acknowledged operation: it stays so that its id
        // remains known. Only rows that still had a payload count. With 3 pending and the list a,
        // a, b, x, where only a is pending, one row is affected and pending falls to 2.
        auto acked = c.exec(
            "UPDATE relay_operations SET payload = NULL"
            " WHERE workspace_id = $1 AND op_id = ANY ($2::text[]) AND payload IS NOT NULL",
            {workspaceId, textArray(opIds)});
        if (!acked) return std::unexpected(acked.error());
        acknowledged = acked->affected();
      }
      // The version rises only when what the phone would show changed.
      auto stored = c.exec(
          "UPDATE relay_workspaces SET"
          "  version = version + CASE WHEN snapshot IS DISTINCT FROM $2 THEN 1 ELSE 0 END,"
          "  snapshot_version = CASE WHEN snapshot IS DISTINCT FROM $2 THEN version + 1 ELSE snapshot_version END,"
          "  change_seq = CASE WHEN snapshot IS DISTINCT FROM $2 THEN nextval('relay_change_seq') ELSE change_seq END,"
          "  snapshot = $2, base_revision = $3, pending = pending - $4"
          " WHERE id = $1 RETURNING version, change_seq",
          {workspaceId, snapshotJson, baseRevision, acknowledged});
      // Every right-hand side of an UPDATE reads the old row. At version 7 a different snapshot
      // makes both version and snapshot_version 8; an equal one leaves them, while base_revision
      // and pending still change. IS DISTINCT FROM also counts the first snapshot, which replaces
      // NULL, as different.
      if (!stored) return std::unexpected(stored.error());
      result.acknowledged = acknowledged;
      result.version = stored->integer(0, 0);
      // The row is locked, so a different version can only come from the update above. A publish
      // that merely acknowledges operations announces nothing.
      if (result.version != w->version) {
        auto sent =
            announce(c, changes, stored->integer(0, 1), Change{workspaceId, result.version, false, std::nullopt});
        if (!sent) return std::unexpected(sent.error());
      }
      return result;
    });
  }

  // Nullopt covers three cases: the workspace is unknown, nothing was published yet, or closeIn
  // has set the snapshot to NULL.
  korvel::Result<std::optional<Snapshot>> snapshot(const std::string& workspaceId) override {
    auto rows = pool_.exec(
        "SELECT snapshot, base_revision, snapshot_version FROM relay_workspaces"
        " WHERE id = $1 AND snapshot IS NOT NULL",
        {workspaceId});
    if (!rows) return std::unexpected(rows.error().error());
    if (rows->empty()) return std::optional<Snapshot>{};
    return std::optional<Snapshot>(Snapshot{std::string(rows->text(0, 0)), rows->integer(0, 1), rows->integer(0, 2)});
  }

  korvel::Result<AddResult> addOperation(const std::string& workspaceId, const Operation& op, std::int64_t) override {
    return write<AddResult>([&](Connection& c, Changes& changes) -> pg::Result<AddResult> {
      // The lock makes the limit exact: with 9999 pending, two phones adding at once take turns,
      // and the second finds 10000.
      auto w = lock(c, workspaceId);
      if (!w) return std::unexpected(w.error());
      if (!w->exists || w->closed) return AddResult{AddOutcome::closed, w->version};
      // A repeated id is a duplicate even when the list is full: the phone sent it before.
      if (w->pending >= kMaxPendingOperations) {
        auto known =
            c.exec("SELECT 1 FROM relay_operations WHERE workspace_id = $1 AND op_id = $2", {workspaceId, op.opId});
        if (!known) return std::unexpected(known.error());
        return AddResult{known->empty() ? AddOutcome::full : AddOutcome::duplicate, w->version};
      }
      auto added = c.exec(
          "INSERT INTO relay_operations (workspace_id, op_id, device_id, payload) VALUES ($1, $2, $3, $4)"
          " ON CONFLICT (workspace_id, op_id) DO NOTHING",
          {workspaceId, op.opId, op.deviceId, op.payload});
      if (!added) return std::unexpected(added.error());
      // The conflict clause turns a repeated id into zero rows instead of an error, which would
      // have failed the transaction. An acknowledged operation still has its row, so its id counts
      // as repeated too.
      if (added->affected() == 0) return AddResult{AddOutcome::duplicate, w->version};
      auto raised = c.exec(
          "UPDATE relay_workspaces SET pending = pending + 1, version = version + 1,"
          " change_seq = nextval('relay_change_seq') WHERE id = $1 RETURNING version, change_seq",
          {workspaceId});
      // Raised in the same transaction as the insert, pending stays equal to the number of rows
      // that have a payload; publish lowers it by the same count.
      if (!raised) return std::unexpected(raised.error());
      AddResult result{AddOutcome::added, raised->integer(0, 0)};
      auto sent = announce(c, changes, raised->integer(0, 1), Change{workspaceId, result.version, false, std::nullopt});
      if (!sent) return std::unexpected(sent.error());
      return result;
    });
  }

  korvel::Result<std::vector<Operation>> pendingOperations(const std::string& workspaceId,
                                                           std::size_t byteBudget) override {
    // The running total stops at the first operation that does not fit, so none is skipped.
    auto rows = pool_.exec(
        "SELECT op_id, device_id, payload FROM ("
        "  SELECT op_id, device_id, payload, seq,"
        "         sum(octet_length(payload) + 1) OVER (ORDER BY seq) AS running"
        "  FROM relay_operations WHERE workspace_id = $1 AND payload IS NOT NULL) p"
        " WHERE running <= $2 ORDER BY seq",
        {workspaceId, static_cast<std::int64_t>(std::min<std::size_t>(byteBudget, INT64_MAX))});
    // Payloads of 10, 20 and 5 bytes give running totals of 11, 32 and 38, so a budget of 32
    // returns the first two. If the oldest alone is too large, the list is empty, even when later
    // ones would fit.
    if (!rows) return std::unexpected(rows.error().error());
    std::vector<Operation> ops;
    ops.reserve(rows->size());
    for (int i = 0; i < rows->size(); ++i)
      ops.push_back(
          Operation{std::string(rows->text(i, 0)), std::string(rows->text(i, 1)), std::string(rows->text(i, 2))});
    return ops;
  }

  // Acknowledged operations keep their row and device but have no payload, so the payload test is
  // what leaves them out.
  korvel::Result<std::vector<std::string>> pendingOf(const std::string& workspaceId,
                                                     const std::string& deviceId) override {
    auto rows = pool_.exec(
        "SELECT op_id FROM relay_operations WHERE workspace_id = $1 AND device_id = $2 AND payload IS NOT NULL"
        " ORDER BY seq",
        {workspaceId, deviceId});
    if (!rows) return std::unexpected(rows.error().error());
    std::vector<std::string> ids;
    for (int i = 0; i < rows->size(); ++i) ids.emplace_back(rows->text(i, 0));
    return ids;
  }

  korvel::Result<void> createPairingCode(const std::string& workspaceId, const std::string& codeDigest,
                                         std::int64_t expiresAt) override {
    return done(write<bool>([&](Connection& c, Changes&) -> pg::Result<bool> {
      // With the lock held, the code is either stored before a close, which then deletes it, or
      // refused after one. Without it a code could be left behind in a closed workspace.
      auto w = lock(c, workspaceId);
      if (!w) return std::unexpected(w.error());
      if (!w->exists || w->closed) return std::unexpected(pg::Failure{"the workspace is unknown or closed", "", false});
      auto r = c.exec("INSERT INTO relay_pairing_codes (digest, workspace_id, expires_at) VALUES ($1, $2, $3)",
                      {codeDigest, workspaceId, expiresAt});
      if (!r) return std::unexpected(r.error());
      return true;
    }));
  }

  korvel::Result<PairResult> consumePairingCode(const std::string& codeDigest, const Device& device,
                                                std::int64_t now) override {
    return write<PairResult>([&](Connection& c, Changes&) -> pg::Result<PairResult> {
      // Read without a lock, only to learn which workspace to lock. The answer may be out of date
      // by then; the DELETE below decides who gets the code.
      auto found = c.exec("SELECT workspace_id FROM relay_pairing_codes WHERE digest = $1", {codeDigest});
      if (!found) return std::unexpected(found.error());
      if (found->empty()) return PairResult{};
      std::string workspaceId(found->text(0, 0));
      // The workspace first, as close takes it, so the two never wait on each other.
      auto w = lock(c, workspaceId);
      if (!w) return std::unexpected(w.error());
      // Deleting is what uses the code: of two relays presenting it, one gets the row back and the
      // other none. An expired code leads to a value, not an error, so its deletion commits too. A
      // code is still good at the very second of expires_at.
      auto used = c.exec("DELETE FROM relay_pairing_codes WHERE digest = $1 RETURNING expires_at", {codeDigest});
      if (!used) return std::unexpected(used.error());
      // Gone meanwhile: another relay (or a close) used it first.
      if (used->empty() || !w->exists || w->closed || now > used->integer(0, 0)) return PairResult{};
      // The workspace comes from the code and the time from now; workspaceId and pairedAt in the
      // given device are not read.
      auto paired = c.exec(
          "INSERT INTO relay_devices (id, workspace_id, credential_digest, name, paired_at) VALUES ($1, $2, $3, $4, "
          "$5)",
          {device.id, workspaceId, device.credentialDigest, device.name, now});
      if (!paired) return std::unexpected(paired.error());
      return PairResult{PairOutcome::paired, workspaceId};
    });
  }

  korvel::Result<std::optional<Device>> device(const std::string& deviceId) override {
    auto rows = pool_.exec(
        "SELECT id, workspace_id, coalesce(credential_digest, ''), name, paired_at, revoked FROM relay_devices"
        " WHERE id = $1",
        {deviceId});
    if (!rows) return std::unexpected(rows.error().error());
    if (rows->empty()) return std::optional<Device>{};
    return std::optional<Device>(deviceAt(*rows, 0));
  }

  // The join leaves out phones of closed workspaces, whose rows remain and are not marked revoked
  // by the close. The columns stand in the order deviceAt reads them.
  korvel::Result<std::vector<Device>> devices(const std::string& workspaceId) override {
    auto rows = pool_.exec(
        "SELECT d.id, d.workspace_id, coalesce(d.credential_digest, ''), d.name, d.paired_at, d.revoked"
        " FROM relay_devices d JOIN relay_workspaces w ON w.id = d.workspace_id"
        " WHERE d.workspace_id = $1 AND NOT d.revoked AND NOT w.closed ORDER BY d.seq",
        {workspaceId});
    if (!rows) return std::unexpected(rows.error().error());
    std::vector<Device> list;
    for (int i = 0; i < rows->size(); ++i) list.push_back(deviceAt(*rows, i));
    return list;
  }

  korvel::Result<bool> revokeDevice(const std::string& workspaceId, const std::string& deviceId) override {
    return write<bool>([&](Connection& c, Changes& changes) -> pg::Result<bool> {
      auto w = lock(c, workspaceId);
      if (!w) return std::unexpected(w.error());
      // Closing has already cleared the credentials of all the workspace's phones, so there is
      // nothing left to revoke.
      if (!w->exists || w->closed) return false;
      // NOT revoked makes a second call match no row and answer false. The change number goes on
      // the phone's row, not the workspace's, which is why resync looks in both tables.
      auto revoked = c.exec(
          "UPDATE relay_devices SET revoked = true, credential_digest = NULL, change_seq = nextval('relay_change_seq')"
          " WHERE id = $1 AND workspace_id = $2 AND NOT revoked RETURNING change_seq",
          {deviceId, workspaceId});
      if (!revoked) return std::unexpected(revoked.error());
      if (revoked->empty()) return false;
      // A revoke does not raise the version, so the change carries the present one. That is why
      // tell lets revokes past its version check.
      auto sent = announce(c, changes, revoked->integer(0, 0), Change{workspaceId, w->version, false, deviceId});
      if (!sent) return std::unexpected(sent.error());
      return true;
    });
  }

  korvel::Result<std::optional<BudgetAnswer>> takeRequest(const std::string& key, double burst,
                                                          std::int64_t periodSeconds) override {
    // Tokens refilled per second: a burst of 30 over 60 seconds gives 0.5. A period below 1 counts
    // as 1, which avoids dividing by zero. The burst must be above zero, since the statement
    // divides by this rate.
    const double perSecond = burst / static_cast<double>(std::max<std::int64_t>(periodSeconds, 1));
    // Now and then, the buckets that have refilled go; a key seen again starts full anyway.
    if (++budgetCalls_ % 1024 == 0)
      (void)pool_.exec("DELETE FROM relay_rate_limits WHERE full_at < extract(epoch FROM clock_timestamp())");
    // One statement, so one round trip: the row is made full, or refilled by the time passed on
    // the database's clock, and a request taken when one is there. `granted` says which.
    auto bucket = pool_.exec(R"sql(
INSERT INTO relay_rate_limits AS b (key, tokens, at, full_at, granted)
VALUES ($1, $2::float8 - 1, extract(epoch FROM clock_timestamp()),
        extract(epoch FROM clock_timestamp()) + 1 / $3::float8, true)
ON CONFLICT (key) DO UPDATE SET
  granted = least($2::float8, b.tokens + greatest(0, EXCLUDED.at - b.at) * $3::float8) >= 1,
  tokens = least($2::float8, b.tokens + greatest(0, EXCLUDED.at - b.at) * $3::float8)
           - CASE WHEN least($2::float8, b.tokens + greatest(0, EXCLUDED.at - b.at) * $3::float8) >= 1 THEN 1 ELSE 0 END,
  at = greatest(b.at, EXCLUDED.at),
  full_at = greatest(b.at, EXCLUDED.at) + ($2::float8 -
            (least($2::float8, b.tokens + greatest(0, EXCLUDED.at - b.at) * $3::float8)
             - CASE WHEN least($2::float8, b.tokens + greatest(0, EXCLUDED.at - b.at) * $3::float8) >= 1 THEN 1 ELSE 0 END))
            / $3::float8
RETURNING granted, tokens)sql",
                             {key, decimal(burst), decimal(perSecond)});
    // A refused request still stores the refilled amount but takes nothing, so asking again costs
    // no tokens. The upsert locks the key's row, so relays asking at once take turns. If the clock
    // steps back, greatest keeps the elapsed time at zero or more.
    if (!bucket) return std::unexpected(bucket.error().error());
    BudgetAnswer a;
    if (!bucket->boolean(0, 0)) {
      double tokens = std::strtod(std::string(bucket->text(0, 1)).c_str(), nullptr);
      // With 0.25 tokens at 0.5 per second, the missing 0.75 takes 1.5 seconds, rounded up to 2.
      // The answer is at least 1, so no caller is told to retry at once.
      a = BudgetAnswer{false, std::max(1, static_cast<int>(std::ceil((1 - tokens) / perSecond)))};
    }
    return std::optional<BudgetAnswer>(a);
  }

  void onChange(std::function<void(const Change&)> listener) override {
    {
      // The lock covers only the assignment. It is released before the query and before the
      // listener starts, whose handlers need the same mutex in tell.
      std::lock_guard lock(listenerMutex_);
      listener_ = std::move(listener);
    }
    // A later call only replaces the function; the listening connection stays as it is.
    if (notifications_) return;
    // Read before the listener starts, so a change numbered in between lies above the mark and a
    // resync finds it. If the read fails, the mark is 0 and a resync covers every numbered change.
    auto seen = pool_.exec(kLastChange);
    resyncFrom_ = seen ? seen->integer(0, 0) : 0;
    notifications_ = std::make_unique<pg::Listener>(
        pool_.url(), kPostgresChangeChannel,
        pg::Listener::Handlers{[this](std::string_view payload) { heard(payload); }, [this] { resync(); }});
  }

 private:
  using Changes = std::vector<Change>;

  // Runs body as one transaction; once committed, tells this process's listener of its changes.
  template <class T>
  korvel::Result<T> write(const std::function<pg::Result<T>(Connection&, Changes&)>& body) {
    // Filled by announce while the body runs, but told only after the commit.
    Changes changes;
    // Under read committed each statement sees what was committed before it began, so those that
    // follow a wait in lock see the work of the previous holder.
    auto r = pool_.transaction<T>(pg::Isolation::readCommitted, [&](Connection& c) {
      // Should the body run again, changes noted by a run that was rolled back must not be told.
      changes.clear();
      return body(c, changes);
    });
    // A transaction that failed returns here, so the listener does not hear of changes that were
    // undone.
    if (!r) return std::unexpected(r.error().error());
    for (const auto& change : changes) tell(change);
    return std::move(*r);
  }

  // Tells the listener, unless a later version of the workspace was told already: this process's
  // own changes are told at commit, the others' when their notification arrives, so an older one
  // can come second (a close or a revoke is always told).
  void tell(const Change& change) {
    std::function<void(const Change&)> listener;
    {
      std::lock_guard lock(listenerMutex_);
      // Closes and revokes skip the check and are not recorded: a revoke repeats the current
      // version and would otherwise be dropped as old.
      if (!change.closed && !change.revokedDevice) {
        // Only an optimisation: forgetting everything now and then keeps it small.
        if (told_.size() > 100000) told_.clear();
        // The first change of a workspace is inserted with its version and told. After that, with
        // 9 recorded, a late 8 or a repeated 9 is dropped, and 10 is recorded and told.
        auto [it, fresh] = told_.try_emplace(change.workspaceId, change.version);
        if (!fresh) {
          if (it->second >= change.version) return;
          it->second = change.version;
        }
      }
      // Copied under the lock and called after it is released, so the listener may call back into
      // storage, even into a method that ends in tell again.
      listener = listener_;
    }
    if (listener) listener(change);
  }

  // Queues the change for the other relays; PostgreSQL delivers it when the transaction commits
  // and drops it when it rolls back.
  pg::Result<void> announce(Connection& c, Changes& changes, std::int64_t seq, Change change) {
    // Sent on the transaction's own connection, which ties the notification to its commit. Another
    // connection would send it whatever became of the change.
    auto r = c.exec("SELECT pg_notify($1, $2)", {kPostgresChangeChannel, encodeChange(instance_, seq, change)});
    if (!r) return std::unexpected(r.error());
    changes.push_back(std::move(change));
    return {};
  }

  void heard(std::string_view payload) {
    auto announced = decodeChange(payload);
    // PostgreSQL also delivers a notification to listeners of the process that sent it. Those
    // changes were told by write, and a close or revoke would otherwise be told twice.
    if (!announced || announced->instance == instance_) return;
    tell(announced->change);
  }

  // Notifications sent while the listener was away are lost: every workspace and phone changed
  // since the connection before is told again (a change told twice only repeats a version).
  void resync() {
    // The mark is read before the rows. A change numbered after it may be told now and again at
    // the next resync, but moving to a mark read later could pass over it.
    auto mark = pool_.exec(kLastChange);
    auto workspaces =
        pool_.exec("SELECT id, version, closed FROM relay_workspaces WHERE change_seq > $1", {resyncFrom_});
    auto phones = pool_.exec(
        "SELECT d.workspace_id, d.id, w.version FROM relay_devices d JOIN relay_workspaces w ON w.id = d.workspace_id"
        " WHERE d.revoked AND d.change_seq > $1",
        {resyncFrom_});
    // The mark moves only when all three reads succeeded; otherwise the next resync covers the
    // same range again. Rows that were read are told either way.
    if (mark && workspaces && phones) resyncFrom_ = mark->integer(0, 0);
    if (workspaces)
      for (int i = 0; i < workspaces->size(); ++i)
        tell(Change{std::string(workspaces->text(i, 0)), workspaces->integer(i, 1), workspaces->boolean(i, 2),
                    std::nullopt});
    // The version told with a revoked phone is the workspace's present one, not the one it had
    // when the phone was revoked.
    if (phones)
      for (int i = 0; i < phones->size(); ++i)
        tell(Change{std::string(phones->text(i, 0)), phones->integer(i, 2), false, std::string(phones->text(i, 1))});
  }

  // Reads columns by position: id, workspace, credential digest, name, pairing time, revoked. The
  // queries in device and devices must keep this order.
  static Device deviceAt(const pg::Rows& rows, int i) {
    Device d;
    d.id = rows.text(i, 0);
    d.workspaceId = rows.text(i, 1);
    d.credentialDigest = rows.text(i, 2);
    d.name = rows.text(i, 3);
    d.pairedAt = rows.integer(i, 4);
    d.revoked = rows.boolean(i, 5);
    return d;
  }

  // Takes the workspace's row lock: every change of one workspace goes through it, one at a time,
  // in every relay on the database.
  static pg::Result<Locked> lock(Connection& c, const std::string& workspaceId) {
    // FOR UPDATE waits for another transaction that holds the row and then keeps it until this one
    // ends, so what is returned stays true for the rest of the body.
    auto rows = c.exec("SELECT closed, version, pending FROM relay_workspaces WHERE id = $1 FOR UPDATE", {workspaceId});
    if (!rows) return std::unexpected(rows.error());
    // No row means nothing was locked, so callers must look at exists before going on.
    if (rows->empty()) return Locked{};
    return Locked{true, rows->boolean(0, 0), rows->integer(0, 1), rows->integer(0, 2)};
  }

  static pg::Result<void> insertWorkspace(Connection& c, const std::string& id, const std::string& tokenDigest,
                                          std::int64_t now) {
    auto r = c.exec("INSERT INTO relay_workspaces (id, token_digest, enrolled_at) VALUES ($1, $2, $3)",
                    {id, tokenDigest, now});
    if (!r) {
      // 23505 is PostgreSQL's code for a broken unique constraint. It gets a message of its own
      // and keeps its code; other failures pass through unchanged.
      if (r.error().sqlState == "23505")
        return std::unexpected(pg::Failure{"the workspace id or token exists already", "23505", false});
      return std::unexpected(r.error());
    }
    return {};
  }

  // Shared by close and reconnect, and runs inside the caller's transaction, so reconnect can
  // close and create in one commit.
  pg::Result<CloseOutcome> closeIn(Connection& c, const std::string& workspaceId, bool force, Changes& changes) {
    auto w = lock(c, workspaceId);
    if (!w) return std::unexpected(w.error());
    if (!w->exists) return CloseOutcome::unknown;
    // Checked before pending, so closing again answers closed without raising the version or
    // announcing anything.
    if (w->closed) return CloseOutcome::closed;
    if (!force && w->pending > 0) return CloseOutcome::pending;
    // Operations go entirely, acknowledged ones included; their ids are no longer needed, since
    // addOperation answers closed before it looks for duplicates. Phones keep their rows without a
    // credential, so device still finds them.
    for (const char* statement : {
             "DELETE FROM relay_operations WHERE workspace_id = $1",
             "DELETE FROM relay_pairing_codes WHERE workspace_id = $1",
             "UPDATE relay_devices SET credential_digest = NULL WHERE workspace_id = $1",
         }) {
      if (auto r = c.exec(statement, {workspaceId}); !r) return std::unexpected(r.error());
    }
    // Setting pending to 0 matches the operations just deleted. The row itself stays, with its
    // token digest, so the workspace can still be looked up.
    auto closed = c.exec(
        "UPDATE relay_workspaces SET closed = true, snapshot = NULL, pending = 0,"
        " version = version + 1, change_seq = nextval('relay_change_seq') WHERE id = $1 RETURNING version, change_seq",
        {workspaceId});
    if (!closed) return std::unexpected(closed.error());
    auto sent =
        announce(c, changes, closed->integer(0, 1), Change{workspaceId, closed->integer(0, 0), true, std::nullopt});
    if (!sent) return std::unexpected(sent.error());
    return CloseOutcome::closed;
  }

  pg::Pool pool_;
  std::string instance_;
  // Guards listener_ and told_, which tell uses from whichever thread committed and from the
  // notification handlers. It is not held during a query or while the listener runs.
  std::mutex listenerMutex_;
  std::function<void(const Change&)> listener_;
  std::unordered_map<std::string, std::int64_t> told_;  // the last version told per workspace
  // The change number from which the next resync starts. onChange sets it before the listener
  // exists; afterwards only resync writes it.
  std::int64_t resyncFrom_ = 0;
  // Counts budget requests in this process, from any thread; every 1024th one clears out refilled
  // buckets.
  std::atomic<std::uint64_t> budgetCalls_{0};
  // Null until the first onChange. Declared last, so it would also be destroyed before the members
  // its handlers use.
  std::unique_ptr<pg::Listener> notifications_;
};

}  // namespace

korvel::Result<std::unique_ptr<Storage>> openPostgresStorage(const std::string& url, int connections) {
  auto storage = std::make_unique<PostgresStorage>(url, connections);
  // The storage is handed out only once its schema is ready; on failure the unfinished object is
  // destroyed here and the caller gets the error.
  if (auto prepared = storage->prepare(); !prepared) return std::unexpected(prepared.error());
  return std::unique_ptr<Storage>(std::move(storage));
}

}  // namespace relay
