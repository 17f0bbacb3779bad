/*
 * Holds the relay's tables as a list of SQL steps and brings a database up to the newest one.
 * migrate does all its work in a single transaction under an advisory lock: it reads the stored
 * version, runs the steps after it and records the new number. Since PostgreSQL rolls back table
 * definitions like any other change, a failure leaves the database at the version it had.
 */
#include "relay/postgres_schema.h"

#include <array>
#include <string>

namespace relay::pg {

namespace {

// Version 1. Workspaces are never deleted: a closed one keeps its row (without snapshot,
// operations, codes or credentials) so that it keeps answering as closed. change_seq orders the
// changes that other relays hear of, so a relay that lost its notification connection can find
// what it missed.
constexpr std::string_view kVersion1 = R"sql(
CREATE SEQUENCE relay_change_seq;

CREATE TABLE relay_workspaces (
  id text PRIMARY KEY,
  token_digest text,
  closed boolean NOT NULL DEFAULT false,
  version bigint NOT NULL DEFAULT 0,
  pending bigint NOT NULL DEFAULT 0,
  enrolled_at bigint NOT NULL,
  snapshot text,
  base_revision bigint NOT NULL DEFAULT 0,
  snapshot_version bigint NOT NULL DEFAULT 0,
  change_seq bigint NOT NULL DEFAULT 0
);
CREATE INDEX relay_workspaces_change ON relay_workspaces (change_seq);

-- An acknowledged operation keeps its row without payload, so its id stays known.
CREATE TABLE relay_operations (
  workspace_id text NOT NULL REFERENCES relay_workspaces (id),
  op_id text NOT NULL,
  seq bigint GENERATED ALWAYS AS IDENTITY,
  device_id text NOT NULL,
  payload text,
  PRIMARY KEY (workspace_id, op_id)
);
CREATE INDEX relay_operations_pending ON relay_operations (workspace_id, seq) WHERE payload IS NOT NULL;

CREATE TABLE relay_devices (
  id text PRIMARY KEY,
  workspace_id text NOT NULL REFERENCES relay_workspaces (id),
  credential_digest text,
  name text NOT NULL DEFAULT '',
  paired_at bigint NOT NULL,
  revoked boolean NOT NULL DEFAULT false,
  seq bigint GENERATED ALWAYS AS IDENTITY,
  change_seq bigint NOT NULL DEFAULT 0
);
CREATE INDEX relay_devices_workspace ON relay_devices (workspace_id, seq);
CREATE INDEX relay_devices_change ON relay_devices (change_seq);

CREATE TABLE relay_pairing_codes (
  digest text PRIMARY KEY,
  workspace_id text NOT NULL REFERENCES relay_workspaces (id),
  expires_at bigint NOT NULL
);
CREATE INDEX relay_pairing_codes_workspace ON relay_pairing_codes (workspace_id);

-- A token bucket per key (an address, a workspace), shared by every relay on the database, timed
-- by the database's clock (relays on several machines agree on it). full_at is when the bucket
-- has refilled, after which its row may go; granted is the answer to the last request.
CREATE TABLE relay_rate_limits (
  key text PRIMARY KEY,
  tokens double precision NOT NULL,
  at double precision NOT NULL,
  full_at double precision NOT NULL,
  granted boolean NOT NULL
);
CREATE INDEX relay_rate_limits_full ON relay_rate_limits (full_at);
)sql";

// The position is the version: the step at index 0 leads from version 0 to 1. The database stores
// only the number reached, so a changed step would not run again where it has already been
// applied; further changes belong in a new entry at the end.
constexpr std::array<std::string_view, 1> kSteps{kVersion1};

// Any fixed number: relays on one database agree on it.
constexpr std::int64_t kMigrationLock = 0x6b6f7276656c;  // "korvel"

}  // namespace

std::span<const std::string_view> relaySchemaSteps() { return kSteps; }

Result<int> migrate(Connection& connection, std::span<const std::string_view> steps) {
  const int known = static_cast<int>(steps.size());
  auto run = [&]() -> Result<int> {
    // Held until the transaction ends, so a second relay starting at the same moment waits here
    // and then finds the version the first one left. It comes before the CREATE TABLE, which can
    // collide when two sessions run it at once even with IF NOT EXISTS.
    if (auto r = connection.exec("SELECT pg_advisory_xact_lock($1)", {kMigrationLock}); !r)
      return std::unexpected(r.error());
    // The column "one" can only be true and is the primary key, so the table holds at most one
    // row.
    if (auto r = connection.script("CREATE TABLE IF NOT EXISTS relay_schema ("
                                   " one boolean PRIMARY KEY DEFAULT true CHECK (one),"
                                   " version integer NOT NULL)");
        !r)
      return std::unexpected(r.error());
    auto current = connection.exec("SELECT version FROM relay_schema");
    if (!current) return std::unexpected(current.error());
    int version = current->empty() ? 0 : static_cast<int>(current->integer(0, 0));
    if (version > known)
      return std::unexpected(
          Failure{"the database holds relay schema version " + std::to_string(version) +
                      ", newer than this korvel-relay knows (" + std::to_string(known) +
                      "); run the newer korvel-relay that made it, or give this one another database",
                  "", false});
    // Version 0 with one known step runs index 0; at version 1 the loop does nothing.
    for (int step = version; step < known; ++step) {
      if (auto r = connection.script(steps[step]); !r) {
        auto f = r.error();
        // Steps are numbered from 1 in the message, matching the version each produces.
        f.message = "schema step " + std::to_string(step + 1) + ": " + f.message;
        return std::unexpected(f);
      }
    }
    if (version != known) {
      auto r = connection.exec(
          "INSERT INTO relay_schema (one, version) VALUES (true, $1)"
          " ON CONFLICT (one) DO UPDATE SET version = EXCLUDED.version",
          {known});
      if (!r) return std::unexpected(r.error());
    }
    return known;
  };
  // Opened outside the lambda, so that each early return inside it ends in the one ROLLBACK below.
  if (auto r = connection.exec("BEGIN"); !r) return std::unexpected(r.error());
  auto done = run();
  if (!done) {
    (void)connection.exec("ROLLBACK");
    return done;
  }
  // The version is returned only once COMMIT has succeeded; until then the new tables are not
  // there for others.
  if (auto r = connection.exec("COMMIT"); !r) return std::unexpected(r.error());
  return done;
}

}  // namespace relay::pg
