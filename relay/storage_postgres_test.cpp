// What only the PostgreSQL back end promises: several relay processes (here, several storages) on
// one database see each other's changes and share single-use codes. The behaviour every back end
// shares is tested by the storage suite run on each of them.

#include "relay/storage_postgres.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/test_support.h"
#include "relay/postgres_test_support.h"

namespace relay {
namespace {

using pg::testing::Database;
using platform::testing::eventually;

std::string hex(char c, std::size_t n = 32) { return std::string(n, c); }

std::unique_ptr<Storage> open(const Database& db) {
  auto s = openPostgresStorage(db.url(), 4);
  if (!s) throw std::runtime_error(s.error().message);
  return std::move(*s);
}

// Records what onChange tells, safe to read from the test's thread.
struct Heard {
  std::mutex mu;
  std::vector<Change> changes;

  std::function<void(const Change&)> listener() {
    return [this](const Change& c) {
      std::lock_guard lock(mu);
      changes.push_back(c);
    };
  }
  std::size_t size() {
    std::lock_guard lock(mu);
    return changes.size();
  }
  Change at(std::size_t i) {
    std::lock_guard lock(mu);
    return changes.at(i);
  }
};

TEST(PostgresStorage, ChangesCommittedByOneRelayReachTheOthersOnce) {
  KORVEL_NEEDS_POSTGRES();
  Database db;
  auto a = open(db), b = open(db);
  Heard heardByA, heardByB;
  a->onChange(heardByA.listener());
  b->onChange(heardByB.listener());

  const auto ws = hex('a');
  ASSERT_TRUE(a->enroll(ws, hex('1', 64), 1000));
  ASSERT_TRUE(a->consumePairingCode("none", Device{}, 1000));  // nothing to tell
  ASSERT_TRUE(a->createPairingCode(ws, hex('c', 64), 2000));
  auto paired = b->consumePairingCode(hex('c', 64), Device{hex('d'), ws, hex('2', 64), "phone", 0, false}, 1001);
  ASSERT_TRUE(paired);
  ASSERT_EQ(paired->outcome, PairOutcome::paired);

  auto added = a->addOperation(ws, Operation{"op-1", hex('d'), R"({"kind":"inbox.capture"})"}, 1002);
  ASSERT_TRUE(added);
  ASSERT_EQ(added->version, 1);
  auto published = b->publish(ws, 7, R"({"tasks":[]})", {"op-1"});
  ASSERT_TRUE(published);
  ASSERT_EQ(published->version, 2);
  ASSERT_EQ(published->acknowledged, 1);
  auto revoked = a->revokeDevice(ws, hex('d'));
  ASSERT_TRUE(revoked && *revoked);
  auto closed = b->close(ws, false);
  ASSERT_TRUE(closed);
  ASSERT_EQ(*closed, CloseOutcome::closed);

  // Both relays hear the whole story: the committer's own changes at commit, the other's through
  // LISTEN, each version once and never an older one after a newer (the two paths may arrive in
  // either order, the older is then dropped), the revoke and the close always.
  for (Heard* heard : {&heardByA, &heardByB}) {
    auto count = [&](auto which) {
      int n = 0;
      for (std::size_t i = 0; i < heard->size(); ++i) n += which(heard->at(i)) ? 1 : 0;
      return n;
    };
    ASSERT_TRUE(eventually([&] {
      return count([](const Change& c) { return c.closed; }) == 1 &&
             count([](const Change& c) { return c.revokedDevice.has_value(); }) == 1;
    }));
    std::int64_t last = 0;
    int revokes = 0;
    for (std::size_t i = 0; i < heard->size(); ++i) {
      auto c = heard->at(i);
      EXPECT_EQ(c.workspaceId, ws);
      if (c.revokedDevice) {
        EXPECT_EQ(*c.revokedDevice, hex('d'));
        ++revokes;
      } else {
        EXPECT_GT(c.version, last);
        last = c.version;
      }
    }
    EXPECT_EQ(revokes, 1);
    EXPECT_EQ(last, 3);
  }
}

TEST(PostgresStorage, APairingCodePairsOnePhoneWhicheverRelaysRace) {
  KORVEL_NEEDS_POSTGRES();
  Database db;
  auto a = open(db), b = open(db);
  const auto ws = hex('b');
  ASSERT_TRUE(a->enroll(ws, hex('3', 64), 1000));
  constexpr int kCodes = 20;
  for (int i = 0; i < kCodes; ++i)
    ASSERT_TRUE(a->createPairingCode(ws, std::string(62, 'e') + std::to_string(10 + i), 5000));

  std::atomic<int> pairings{0};
  std::vector<std::thread> phones;
  for (int side = 0; side < 2; ++side)
    phones.emplace_back([&, side] {
      Storage& relay = side == 0 ? *a : *b;
      for (int i = 0; i < kCodes; ++i) {
        std::string id = std::string(30, side == 0 ? '1' : '2') + std::to_string(10 + i);
        auto r = relay.consumePairingCode(
            std::string(62, 'e') + std::to_string(10 + i),
            Device{id, ws, std::string(62, side == 0 ? '4' : '5') + std::to_string(10 + i), "", 0, false}, 1001);
        if (r && r->outcome == PairOutcome::paired) ++pairings;
      }
    });
  for (auto& t : phones) t.join();
  EXPECT_EQ(pairings.load(), kCodes);
  auto devices = a->devices(ws);
  ASSERT_TRUE(devices);
  EXPECT_EQ(devices->size(), static_cast<std::size_t>(kCodes));
}

TEST(PostgresStorage, ARelayThatLostItsNotificationsCatchesUp) {
  KORVEL_NEEDS_POSTGRES();
  Database db;
  auto a = open(db), b = open(db);
  Heard heardByB;
  b->onChange(heardByB.listener());
  const auto ws = hex('f');
  ASSERT_TRUE(a->enroll(ws, hex('6', 64), 1000));

  // B's connections go, as in a restart of the server; what A commits meanwhile is not lost to B.
  auto c = db.connect();
  auto dropped = c.exec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1 AND pid <> pg_backend_pid()"
      " AND query ~ '^LISTEN'",
      {db.name()});
  ASSERT_TRUE(dropped) << dropped.error().message;
  ASSERT_TRUE(a->addOperation(ws, Operation{"op-while-away", hex('0'), "{}"}, 1001));
  ASSERT_TRUE(eventually([&] {
    for (std::size_t i = 0; i < heardByB.size(); ++i)
      if (heardByB.at(i).workspaceId == ws && heardByB.at(i).version == 1) return true;
    return false;
  }));
}

TEST(PostgresStorage, RequestBudgetsAreSharedByTheRelaysOfOneDatabase) {
  KORVEL_NEEDS_POSTGRES();
  Database db;
  auto a = open(db), b = open(db);
  std::vector<bool> allowed;
  int retryAfter = 0;
  for (int i = 0; i < 5; ++i) {
    auto r = (i % 2 ? b : a)->takeRequest("pair:10.0.0.1", 3, 3600);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->has_value()) << "this back end keeps budgets";
    allowed.push_back((*r)->allowed);
    if (!(*r)->allowed) retryAfter = (*r)->retryAfter;
  }
  EXPECT_EQ(allowed, (std::vector<bool>{true, true, true, false, false}));
  // One request comes back every 1200 s.
  EXPECT_GT(retryAfter, 1000);
  EXPECT_LE(retryAfter, 1200);
  auto other = b->takeRequest("pair:10.0.0.2", 3, 3600);
  ASSERT_TRUE(other && *other);
  EXPECT_TRUE((*other)->allowed);
}

TEST(PostgresStorage, NewerSchemaIsRefusedWithAClearMessage) {
  KORVEL_NEEDS_POSTGRES();
  Database db;
  { open(db); }
  auto c = db.connect();
  ASSERT_TRUE(c.exec("UPDATE relay_schema SET version = version + 1"));
  auto refused = openPostgresStorage(db.url());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("newer than this korvel-relay knows"), std::string::npos)
      << refused.error().message;
}

}  // namespace
}  // namespace relay
