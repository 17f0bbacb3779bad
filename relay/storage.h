#pragma once
// The relay's storage: every workspace, its snapshot, its pending phone operations, its pairing
// codes and its phones. One interface with a back end per database (SQLite in the data folder for a
// relay of its own, PostgreSQL for a relay serving many users); the server knows nothing else.
//
// Contracts shared by every method:
// - Each method is one whole transaction: it commits entirely or changes nothing. A method that
//   returned a value has made it durable (a killed relay keeps it), so the server may acknowledge
//   it to the client.
// - Secrets never reach storage: tokens, pairing codes and phone credentials arrive as their
//   SHA-256 digests (64 lower-case hexadecimal digits). Comparing a presented secret with a stored
//   digest is the caller's (constant-time) business, except for pairing codes, which are looked up
//   by digest: a digest of 256 random bits reveals nothing through how fast it is found.
// - Ids (workspace ids, device ids) are made by the caller from a cryptographic random source.
// - Times are Unix seconds given by the caller, so tests choose the clock.
// - Methods may be called from any thread at once and block until done; the server calls them
//   from threads kept for blocking work.
// - A failure of the database itself (disk full, connection lost) is an Error; outcomes that the
//   caller answers to a client (unknown workspace, closed, a limit reached) are values.
//
// No database headers here: back ends include their own in their .cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace relay {

// The most operations a workspace holds pending; addOperation refuses more.
inline constexpr std::int64_t kMaxPendingOperations = 10000;

struct Workspace {
  std::string id;           // 32 lower-case hexadecimal digits
  std::string tokenDigest;  // the desktop's token; empty once a reconnection replaced it
  bool closed = false;
  std::int64_t version = 0;  // rises with every phone operation, every changed snapshot, the close
  std::int64_t pending = 0;  // operations not yet acknowledged
};

struct Snapshot {
  std::string json;  // compact JSON of what the desktop published (an object with tasks, waiting, inbox)
  std::int64_t baseRevision = 0;
  std::int64_t version = 0;  // the workspace version when it was stored
};

// A phone operation as stored. The payload is the JSON object the desktop receives in a pull's
// `changes`, made (and bounded) by the server; storage keeps it as it is and counts its bytes.
struct Operation {
  std::string opId;      // made by the phone; unique within the workspace, for ever
  std::string deviceId;  // the phone that sent it
  std::string payload;
};

struct Device {
  std::string id;        // 32 lower-case hexadecimal digits
  std::string workspaceId;
  std::string credentialDigest;  // empty once revoked or once the workspace is closed
  std::string name;              // the label the phone gave when it paired (may be empty)
  std::int64_t pairedAt = 0;
  bool revoked = false;
};

enum class AddOutcome {
  added,      // stored; the workspace version rose
  duplicate,  // an operation with this opId was stored before (pending or acknowledged): nothing changed
  closed,     // the workspace is closed (or unknown)
  full,       // kMaxPendingOperations are pending already
};

struct AddResult {
  AddOutcome outcome = AddOutcome::added;
  std::int64_t version = 0;  // the workspace version after the call
};

enum class PublishOutcome { stored, closed };

struct PublishResult {
  PublishOutcome outcome = PublishOutcome::stored;
  std::int64_t version = 0;       // after the call
  std::int64_t acknowledged = 0;  // how many of the listed ids were pending and are no longer
};

enum class CloseOutcome {
  closed,   // closed now, or it was closed already
  pending,  // not closed: operations are pending and force was false
  unknown,  // no such workspace
};

enum class PairOutcome {
  paired,
  unusable,  // no such code, expired, already used, or its workspace is closed
};

struct PairResult {
  PairOutcome outcome = PairOutcome::unusable;
  std::string workspaceId;  // when paired
};

// What changed in one committed transaction, for the notification sockets.
struct Change {
  std::string workspaceId;
  std::int64_t version = 0;
  bool closed = false;                    // the workspace is closed from now on
  std::optional<std::string> revokedDevice;  // this phone's credential no longer holds
};

// The answer of a request budget kept in storage.
struct BudgetAnswer {
  bool allowed = true;
  int retryAfter = 0;  // when refused: seconds until one request is available again
};

class Storage {
 public:
  virtual ~Storage() = default;

  // Creates an open workspace at version 0 with no snapshot. Fails if the id exists (the caller
  // draws another).
  virtual korvel::Result<void> enroll(const std::string& workspaceId, const std::string& tokenDigest,
                                      std::int64_t now) = 0;

  // In one transaction: closes oldId exactly as close(oldId, true) does (it may be closed
  // already), clears its token digest (the old token opens nothing from now on), then creates
  // newId as enroll does. The caller has checked the old token.
  virtual korvel::Result<void> reconnect(const std::string& oldId, const std::string& newId,
                                         const std::string& newTokenDigest, std::int64_t now) = 0;

  // The workspace, closed ones included; nullopt when unknown.
  virtual korvel::Result<std::optional<Workspace>> workspace(const std::string& workspaceId) = 0;

  // Closes the workspace: deletes its snapshot, every operation, every pairing code and every
  // phone credential, marks it closed and raises its version. The desktop's token stays valid, so
  // the desktop keeps learning that it is closed (and may reconnect). Without
  // force, refuses (pending) while operations are pending. Closing a closed workspace changes
  // nothing and answers closed.
  virtual korvel::Result<CloseOutcome> close(const std::string& workspaceId, bool force) = 0;

  // Stores the snapshot with baseRevision, raising the version only when the JSON differs from
  // the stored one, and acknowledges (removes from the pending list) exactly those of opIds that
  // are pending in this workspace; ids unknown or already acknowledged are ignored. The ids of
  // acknowledged operations stay known, so a phone that sends one again gets duplicate.
  virtual korvel::Result<PublishResult> publish(const std::string& workspaceId, std::int64_t baseRevision,
                                                const std::string& snapshotJson,
                                                const std::vector<std::string>& opIds) = 0;

  virtual korvel::Result<std::optional<Snapshot>> snapshot(const std::string& workspaceId) = 0;

  // Stores a pending operation and raises the version (see AddOutcome). The device must belong to
  // the workspace (the caller has checked its credential).
  virtual korvel::Result<AddResult> addOperation(const std::string& workspaceId, const Operation& op,
                                                 std::int64_t now) = 0;

  // The oldest pending operations, in the order they were added, as many as fit in byteBudget:
  // the payloads' sizes plus one byte each (for the separating commas). Stops at the first that
  // does not fit, so a pull never skips an older one. Reading acknowledges nothing: the same
  // operations come back until a publish lists them.
  virtual korvel::Result<std::vector<Operation>> pendingOperations(const std::string& workspaceId,
                                                                   std::size_t byteBudget) = 0;

  // The opIds one phone sent that are still pending, oldest first.
  virtual korvel::Result<std::vector<std::string>> pendingOf(const std::string& workspaceId,
                                                             const std::string& deviceId) = 0;

  // Stores a single-use pairing code for an open workspace, valid until expiresAt. Fails if the
  // workspace is unknown or closed.
  virtual korvel::Result<void> createPairingCode(const std::string& workspaceId, const std::string& codeDigest,
                                                 std::int64_t expiresAt) = 0;

  // Uses the code (it is gone afterwards, whatever the outcome when it existed) and, when it was
  // valid at now, pairs the device: stores it with its credential digest in the code's workspace.
  // A code that has expired is unusable even though it exists. The device id is new.
  virtual korvel::Result<PairResult> consumePairingCode(const std::string& codeDigest, const Device& device,
                                                        std::int64_t now) = 0;

  // A phone, revoked ones and those of closed workspaces included; nullopt when unknown.
  virtual korvel::Result<std::optional<Device>> device(const std::string& deviceId) = 0;

  // The phones of a workspace that are neither revoked nor closed, in pairing order.
  virtual korvel::Result<std::vector<Device>> devices(const std::string& workspaceId) = 0;

  // Revokes a phone of this workspace: its credential digest is cleared at once. False when the
  // workspace has no such phone (or it was revoked already).
  virtual korvel::Result<bool> revokeDevice(const std::string& workspaceId, const std::string& deviceId) = 0;

  // Called after every committed transaction that raised a workspace's version, closed it or
  // revoked a phone (with a PostgreSQL back end, also for those committed by other relay
  // processes). It runs on the thread that committed (or one the back end keeps), with no lock of
  // the storage held, so it may call back into storage; it must be quick. Set once, before use.
  virtual void onChange(std::function<void(const Change&)> listener) = 0;

  // Takes one request from key's budget (burst requests at once, refilled at burst per
  // periodSeconds) when this back end keeps budgets that every relay on its database shares
  // (PostgreSQL); nullopt when it keeps none, and the relay's budgets in memory serve.
  virtual korvel::Result<std::optional<BudgetAnswer>> takeRequest(const std::string& key, double burst,
                                                                  std::int64_t periodSeconds) {
    (void)key, (void)burst, (void)periodSeconds;
    return std::optional<BudgetAnswer>{};
  }
};

enum class SqliteDurability {
  committed,    // every commit reaches the disk before it returns (synchronous FULL): the relay's
  untilClosed,  // commits survive a killed process but not a power loss (synchronous NORMAL): tests
};

// The SQLite back end: the database file "relay.sqlite3" in dataDir (created, 0600, in a folder
// made 0700 when missing), in WAL mode, so a committed transaction survives a kill of the process
// and, when committed, a power loss.
korvel::Result<std::unique_ptr<Storage>> openSqliteStorage(const std::string& dataDir,
                                                           SqliteDurability durability = SqliteDurability::committed);

// The back end a -database URL names: "sqlite:" (or none: the data folder's SQLite file) or, where
// built in, "postgresql://...". An unknown scheme is an error naming it.
korvel::Result<std::unique_ptr<Storage>> openStorage(const std::string& databaseUrl, const std::string& dataDir);

}  // namespace relay
