// The storage contract, written against relay/storage.h alone so that every back end runs it:
// add a back end to kBackEnds (a name and a factory for an empty storage).

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "platform/test_support.h"
#include "relay/postgres_test_support.h"
#include "relay/storage.h"
#include "relay/storage_postgres.h"

namespace relay {
namespace {

using platform::testing::TempDir;

// Runs one set of parameterized tests against each entry of kBackEnds, reaching the storage
// through the Storage interface alone. For each test, SetUp asks the entry whether it can run,
// opens a storage in a fresh folder, attaches a listener that collects changes, and enrolls kWs,
// so that a test begins with one open workspace at version 0. The tests then make calls and
// compare the outcomes, the state read back and the changes heard. Times are plain numbers passed
// in by the tests, so expiry needs no waiting.
struct BackEnd {
  std::string name;
  // An empty storage (or, opened again on the same folder, the one stored there); `folder`
  // outlives it and may be used for its files. What is checked here is the contract, not
  // durability against a crash (the process tests kill a real relay for that), so a back end may
  // skip waiting for the disk.
  std::function<std::unique_ptr<Storage>(const std::filesystem::path& folder)> open;
  // Why the back end cannot be tested here (no server), or nullopt.
  std::function<std::optional<std::string>()> unavailable = [] { return std::optional<std::string>{}; };
};
// GoogleTest finds this by argument-dependent lookup and prints the name for a failing parameter,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const BackEnd& b, std::ostream* os) { *os << b.name; }

// One database per storage folder, on the test server, kept until the process ends (so that a
// storage reopened from the same folder finds its data).
std::unique_ptr<Storage> openPostgresIn(const std::filesystem::path& folder) {
  static std::mutex mu;
  static std::map<std::filesystem::path, std::unique_ptr<pg::testing::Database>> databases;
  std::lock_guard lock(mu);
  // operator[] puts a null pointer under a folder not seen before, so the next line creates a
  // database just once per folder. If that creation throws, the entry stays null and a later call
  // tries again.
  auto& db = databases[folder];
  if (!db) db = std::make_unique<pg::testing::Database>();
  auto s = openPostgresStorage(db->url());
  if (!s) throw std::runtime_error(s.error().message);
  return std::move(*s);
}

// The sqlite entry leaves unavailable at its default, which returns nullopt, so its tests are not
// skipped. The postgresql entry supplies its own check.
const BackEnd kBackEnds[] = {
    {"sqlite",
     [](const std::filesystem::path& folder) {
       auto s = openSqliteStorage((folder / "data").string(), SqliteDurability::untilClosed);
       if (!s) throw std::runtime_error(s.error().message);
       return std::move(*s);
     }},
    {"postgresql", openPostgresIn, pg::testing::unavailable},
};

const std::string kWs(32, 'a');
const std::string kOther(32, 'b');
const std::string kDigest(64, 'd');
const std::string kSnapshot = R"({"inbox":[],"tasks":[],"waiting":[]})";

// id is copied into the first field, not moved, because the JSON after it still reads it. op("o1")
// gives the payload {"opId":"o1","type":"inbox.capture"}.
Operation op(std::string id, std::string device = std::string(32, 'e')) {
  return Operation{id, std::move(device), R"({"opId":")" + id + R"(","type":"inbox.capture"})"};
}

std::vector<std::string> ids(const std::vector<Operation>& ops) {
  std::vector<std::string> out;
  for (const auto& o : ops) out.push_back(o.opId);
  return out;
}

class StorageTest : public ::testing::TestWithParam<BackEnd> {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and GoogleTest then leaves out the test body, so no test uses
    // the storage pointer while it is null.
    if (auto why = GetParam().unavailable()) GTEST_SKIP() << *why;
    storage = GetParam().open(dir.path());
    // Attached before the enroll below, so that no later change is missed. The lock is needed
    // because a back end may call the listener from a thread of its own.
    storage->onChange([this](const Change& c) {
      std::lock_guard lock(mu);
      changes.push_back(c);
    });
    ASSERT_TRUE(storage->enroll(kWs, kDigest, 1000));
  }

  // Checks both layers, the call's result and the optional inside it. On failure it records the
  // error and returns a default Workspace, so the test continues without dereferencing nothing.
  Workspace ws(const std::string& id = kWs) {
    auto w = storage->workspace(id);
    EXPECT_TRUE(w && *w);
    return w && *w ? **w : Workspace{};
  }
  std::vector<std::string> pending(std::size_t budget = 1 << 20) {
    auto p = storage->pendingOperations(kWs, budget);
    EXPECT_TRUE(p);
    return p ? ids(*p) : std::vector<std::string>{};
  }
  std::vector<Change> seen() {
    std::lock_guard lock(mu);
    return changes;
  }
  // The workspace field is left empty: consumePairingCode must take the workspace from the code,
  // as the pairing test checks by listing the devices of kWs.
  Device phone(std::string id = std::string(32, 'c')) { return Device{id, "", std::string(64, 'p'), "phone", 0, false}; }

  // Declared before storage and so destroyed after it, which keeps the promise made to
  // BackEnd::open that the folder outlives the storage.
  TempDir dir{"korvel-relay-storage"};
  std::unique_ptr<Storage> storage;
  std::mutex mu;
  std::vector<Change> changes;
};

TEST_P(StorageTest, OperationsStayPendingUntilAPublishListsThem) {
  for (auto id : {"o1", "o2", "o3"}) ASSERT_EQ(storage->addOperation(kWs, op(id), 1000)->outcome, AddOutcome::added);
  EXPECT_EQ(ws().version, 3);
  EXPECT_EQ(ws().pending, 3);
  // Reading is no acknowledgement: the same operations come back, oldest first.
  EXPECT_EQ(pending(), (std::vector<std::string>{"o1", "o2", "o3"}));
  EXPECT_EQ(pending(), (std::vector<std::string>{"o1", "o2", "o3"}));

  // Exactly the listed ids are acknowledged; unknown ones are ignored.
  auto published = storage->publish(kWs, 3, kSnapshot, {"o2", "nope"});
  ASSERT_TRUE(published);
  // Of the two listed ids only o2 matches a pending operation, so the count is 1, not 2.
  EXPECT_EQ(published->acknowledged, 1);
  EXPECT_EQ(pending(), (std::vector<std::string>{"o1", "o3"}));
  EXPECT_EQ(ws().pending, 2);

  auto snap = storage->snapshot(kWs);
  ASSERT_TRUE(snap && *snap);
  EXPECT_EQ((*snap)->json, kSnapshot);
  EXPECT_EQ((*snap)->baseRevision, 3);
}

TEST_P(StorageTest, APhoneIdIsStoredOnceEvenAfterItsAcknowledgement) {
  ASSERT_EQ(storage->addOperation(kWs, op("same"), 1000)->outcome, AddOutcome::added);
  auto again = storage->addOperation(kWs, op("same"), 1000);
  EXPECT_EQ(again->outcome, AddOutcome::duplicate);
  EXPECT_EQ(again->version, 1);  // nothing changed
  ASSERT_TRUE(storage->publish(kWs, 1, kSnapshot, {"same"}));
  // The publish took the operation off the pending list, but its id must still be remembered, or a
  // phone that sends it again late would have it stored twice.
  EXPECT_EQ(storage->addOperation(kWs, op("same"), 1000)->outcome, AddOutcome::duplicate);
  EXPECT_TRUE(pending().empty());
  // Ids are per workspace.
  ASSERT_TRUE(storage->enroll(kOther, kDigest, 1000));
  EXPECT_EQ(storage->addOperation(kOther, op("same"), 1000)->outcome, AddOutcome::added);
}

TEST_P(StorageTest, PendingListFitsTheBudgetWithoutSkippingAnOlderOne) {
  ASSERT_TRUE(storage->addOperation(kWs, Operation{"small", "d", std::string(10, 'x')}, 0));
  ASSERT_TRUE(storage->addOperation(kWs, Operation{"large", "d", std::string(100, 'x')}, 0));
  ASSERT_TRUE(storage->addOperation(kWs, Operation{"tiny", "d", std::string(1, 'x')}, 0));
  // Each operation costs its payload length plus one: small 11, large 101, tiny 2. A budget of 11
  // therefore fits small exactly.
  EXPECT_EQ(pending(11), (std::vector<std::string>{"small"}));
  // Small needs 11 and does not fit. Tiny would, at 2, but returning it would skip an older
  // operation, so the list is empty.
  EXPECT_EQ(pending(10), (std::vector<std::string>{}));
  // 11 + 101 + 2 = 114 takes all three. One less, below, stops after large at 112.
  EXPECT_EQ(pending(114), (std::vector<std::string>{"small", "large", "tiny"}));
  EXPECT_EQ(pending(113), (std::vector<std::string>{"small", "large"}));
}

TEST_P(StorageTest, VersionRisesOnOperationsAndChangedSnapshotsOnly) {
  EXPECT_EQ(storage->publish(kWs, 0, kSnapshot, {})->version, 1);
  EXPECT_EQ(storage->publish(kWs, 0, kSnapshot, {})->version, 1);
  EXPECT_EQ(storage->addOperation(kWs, op("o"), 0)->version, 2);
  // The snapshot is the same as before, so the version stays at 2 although an operation was
  // acknowledged.
  EXPECT_EQ(storage->publish(kWs, 2, kSnapshot, {"o"})->version, 2);
  EXPECT_EQ(storage->publish(kWs, 2, R"({"inbox":[1],"tasks":[],"waiting":[]})", {})->version, 3);
  auto c = seen();
  ASSERT_FALSE(c.empty());
  // Read without waiting: a storage's own change must have reached its listener by the time the
  // call that made it returns.
  EXPECT_EQ(c.back().version, 3);
  EXPECT_EQ(c.back().workspaceId, kWs);
}

TEST_P(StorageTest, PendingOperationsAreCappedPerWorkspace) {
  for (std::int64_t i = 0; i < kMaxPendingOperations; ++i)
    ASSERT_EQ(storage->addOperation(kWs, op("o" + std::to_string(i)), 0)->outcome, AddOutcome::added);
  EXPECT_EQ(storage->addOperation(kWs, op("over"), 0)->outcome, AddOutcome::full);
  ASSERT_TRUE(storage->publish(kWs, 0, kSnapshot, {"o0"}));
  // The acknowledgement of o0 freed one place. Getting added here, not duplicate, also shows that
  // the refused attempt did not record the id.
  EXPECT_EQ(storage->addOperation(kWs, op("over"), 0)->outcome, AddOutcome::added);
}

TEST_P(StorageTest, CloseRefusesWhilePendingUnlessForcedAndDeletesEverything) {
  ASSERT_TRUE(storage->publish(kWs, 0, kSnapshot, {}));
  ASSERT_TRUE(storage->createPairingCode(kWs, std::string(64, '1'), 2000));
  ASSERT_EQ(storage->consumePairingCode(std::string(64, '1'), phone(), 1000)->outcome, PairOutcome::paired);
  // A second code, left unused, so that the close has an unspent code to invalidate.
  ASSERT_TRUE(storage->createPairingCode(kWs, std::string(64, '2'), 2000));
  ASSERT_TRUE(storage->addOperation(kWs, op("o"), 0));

  EXPECT_EQ(*storage->close(kWs, false), CloseOutcome::pending);
  EXPECT_FALSE(ws().closed);
  EXPECT_EQ(pending(), (std::vector<std::string>{"o"}));

  EXPECT_EQ(*storage->close(kWs, true), CloseOutcome::closed);
  auto closed = ws();
  EXPECT_TRUE(closed.closed);
  EXPECT_EQ(closed.pending, 0);
  EXPECT_EQ(closed.tokenDigest, kDigest);  // the desktop still learns that it is closed
  EXPECT_FALSE(*storage->snapshot(kWs));
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(storage->devices(kWs)->empty());
  // The device can still be looked up after the close, but with its credential cleared, while the
  // list of devices is empty.
  EXPECT_EQ((*storage->device(phone().id))->credentialDigest, "");
  // Time 1000 is well before the code's expiry at 2000, so it is the close that makes it unusable.
  EXPECT_EQ(storage->consumePairingCode(std::string(64, '2'), phone(std::string(32, 'f')), 1000)->outcome,
            PairOutcome::unusable);
  EXPECT_EQ(storage->addOperation(kWs, op("late"), 0)->outcome, AddOutcome::closed);
  EXPECT_EQ(storage->publish(kWs, 0, kSnapshot, {})->outcome, PublishOutcome::closed);
  EXPECT_TRUE(seen().back().closed);

  // Closed again: nothing changes. Unknown: says so.
  EXPECT_EQ(*storage->close(kWs, false), CloseOutcome::closed);
  EXPECT_EQ(*storage->close(kOther, false), CloseOutcome::unknown);
}

TEST_P(StorageTest, CloseWithoutPendingNeedsNoForce) {
  ASSERT_TRUE(storage->addOperation(kWs, op("o"), 0));
  ASSERT_TRUE(storage->publish(kWs, 1, kSnapshot, {"o"}));
  EXPECT_EQ(*storage->close(kWs, false), CloseOutcome::closed);
}

TEST_P(StorageTest, PairingCodesAreSingleUseAndExpire) {
  ASSERT_TRUE(storage->createPairingCode(kWs, std::string(64, '1'), 1300));
  // The expiry second itself still counts: a code good until 1300 pairs at 1300, and the next one
  // is refused at 1301.
  auto paired = storage->consumePairingCode(std::string(64, '1'), phone(), 1300);
  EXPECT_EQ(paired->outcome, PairOutcome::paired);
  EXPECT_EQ(paired->workspaceId, kWs);
  // A different device id is used, so the refusal can only come from the spent code.
  EXPECT_EQ(storage->consumePairingCode(std::string(64, '1'), phone(std::string(32, '9')), 1300)->outcome,
            PairOutcome::unusable);

  ASSERT_TRUE(storage->createPairingCode(kWs, std::string(64, '2'), 1300));
  EXPECT_EQ(storage->consumePairingCode(std::string(64, '2'), phone(std::string(32, '8')), 1301)->outcome,
            PairOutcome::unusable);
  // An expired code is used up too, not left for a later try.
  EXPECT_EQ(storage->consumePairingCode(std::string(64, '2'), phone(std::string(32, '8')), 1000)->outcome,
            PairOutcome::unusable);
  EXPECT_EQ(storage->consumePairingCode(std::string(64, '3'), phone(std::string(32, '7')), 1000)->outcome,
            PairOutcome::unusable);
  EXPECT_EQ(storage->devices(kWs)->size(), 1u);
}

TEST_P(StorageTest, RevokeClearsTheCredentialAtOnceAndOnlyInItsWorkspace) {
  ASSERT_TRUE(storage->createPairingCode(kWs, std::string(64, '1'), 2000));
  ASSERT_TRUE(storage->consumePairingCode(std::string(64, '1'), phone(), 1000));
  ASSERT_TRUE(storage->enroll(kOther, kDigest, 1000));
  // A revoke through the wrong workspace reports false and must leave the device alone, which the
  // successful revoke on the next line confirms.
  EXPECT_FALSE(*storage->revokeDevice(kOther, phone().id));
  EXPECT_TRUE(*storage->revokeDevice(kWs, phone().id));
  EXPECT_FALSE(*storage->revokeDevice(kWs, phone().id));
  auto d = storage->device(phone().id);
  ASSERT_TRUE(d && *d);
  EXPECT_TRUE((*d)->revoked);
  EXPECT_EQ((*d)->credentialDigest, "");
  EXPECT_TRUE(storage->devices(kWs)->empty());
  EXPECT_EQ(seen().back().revokedDevice, phone().id);
}

TEST_P(StorageTest, ReconnectClosesTheOldWorkspaceAndRetiresItsToken) {
  ASSERT_TRUE(storage->addOperation(kWs, op("o"), 0));
  // Succeeds although an operation is pending, where an unforced close would refuse. The pending
  // operation goes with the old workspace.
  ASSERT_TRUE(storage->reconnect(kWs, kOther, std::string(64, 'n'), 1000));
  auto old = ws(kWs);
  EXPECT_TRUE(old.closed);
  // Unlike a plain close, which keeps the digest, a reconnection empties it, so the old token no
  // longer matches.
  EXPECT_EQ(old.tokenDigest, "");
  EXPECT_EQ(old.pending, 0);
  auto fresh = ws(kOther);
  EXPECT_FALSE(fresh.closed);
  EXPECT_EQ(fresh.tokenDigest, std::string(64, 'n'));
  EXPECT_EQ(fresh.version, 0);
  // A reconnection whose new id exists changes nothing, the old workspace included.
  ASSERT_TRUE(storage->enroll(std::string(32, 'c'), kDigest, 1000));
  EXPECT_FALSE(storage->reconnect(kOther, std::string(32, 'c'), kDigest, 1000));
  EXPECT_FALSE(ws(kOther).closed);
  // Here the old workspace was never enrolled, so there is nothing to reconnect from.
  EXPECT_FALSE(storage->reconnect(std::string(32, '0'), std::string(32, '1'), kDigest, 1000));
}

TEST_P(StorageTest, CommittedWritesSurviveReopening) {
  ASSERT_TRUE(storage->addOperation(kWs, op("kept"), 0));
  ASSERT_TRUE(storage->publish(kWs, 1, kSnapshot, {}));
  // Closes the first storage before the second opens. Assigning directly would open the new one
  // while the old one still held the same data.
  storage.reset();
  storage = GetParam().open(dir.path());
  EXPECT_EQ(pending(), (std::vector<std::string>{"kept"}));
  // One for the operation and one for the first snapshot.
  EXPECT_EQ(ws().version, 2);
}

TEST(OpenStorage, NamesASchemeItDoesNotKnow) {
  TempDir dir{"korvel-relay-storage"};
  auto s = openStorage("mysql://host/db", (dir / "data").string());
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("\"mysql\""), std::string::npos) << s.error().message;
  EXPECT_TRUE(openStorage("sqlite:", (dir / "data").string()));
}

// The back end's name becomes the end of each test's name, so names in kBackEnds must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BackEnds, StorageTest, ::testing::ValuesIn(kBackEnds),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace relay
