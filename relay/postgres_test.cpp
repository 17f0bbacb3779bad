// The libpq layer, the schema steps and the notification listener against a real server.

#include "relay/postgres.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/test_support.h"
#include "relay/postgres_listener.h"
#include "relay/postgres_schema.h"
#include "relay/postgres_test_support.h"

namespace relay::pg {
namespace {

using platform::testing::eventually;
using testing::Database;

// Gives 0 when relay_schema is missing, has no row or cannot be read, so a database that was never
// migrated reads as version 0.
int schemaVersion(Connection& c) {
  auto r = c.exec("SELECT version FROM relay_schema");
  return r && !r->empty() ? static_cast<int>(r->integer(0, 0)) : 0;
}

// to_regclass yields NULL for an unknown name instead of raising an error, so a missing table
// comes back as false. A failed query also reads as false.
bool tableExists(Connection& c, const std::string& name) {
  auto r = c.exec("SELECT to_regclass($1) IS NOT NULL", {name});
  return r && r->boolean(0, 0);
}

// Ends every other session on the test's database, as a restart of the server would.
void dropOtherSessions(Connection& c, const Database& db) {
  // pg_stat_activity lists the sessions of the whole server, so the name filter keeps other tests'
  // databases out of it. Excluding pg_backend_pid() spares c itself, which the tests go on using
  // afterwards.
  auto r =
      c.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1 AND pid <> pg_backend_pid()",
             {db.name()});
  ASSERT_TRUE(r) << r.error().message;
}

TEST(PostgresSchema, MigratesOnceAndRelaysStartingTogetherAgree) {
  KORVEL_NEEDS_POSTGRES();
  Database db;
  const int known = static_cast<int>(relaySchemaSteps().size());
  std::vector<std::thread> relays;
  // Each outcome starts as a failure, so a relay that could not even connect shows up below as
  // "not run". The vector has its full size before the threads start and each thread writes only
  // its own element, so no lock is needed.
  std::vector<Result<int>> outcomes(4, std::unexpected(Failure{"not run", "", false}));
  for (int i = 0; i < 4; ++i)
    relays.emplace_back([&, i] {
      auto c = Connection::open(db.url());
      if (c) outcomes[i] = migrate(*c, relaySchemaSteps());
    });
  for (auto& t : relays) t.join();
  for (const auto& r : outcomes) {
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, known);
  }
  auto c = db.connect();
  EXPECT_EQ(schemaVersion(c), known);
  // Migrating a database that is already current must succeed and report the same version.
  auto again = migrate(c, relaySchemaSteps());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, known);
  EXPECT_TRUE(tableExists(c, "relay_workspaces"));
}

TEST(PostgresSchema, NewerSchemaIsRefusedAndLeftAlone) {
  KORVEL_NEEDS_POSTGRES();
  Database db;
  auto c = db.connect();
  ASSERT_TRUE(migrate(c, relaySchemaSteps()));
  // One above the count of known steps is the lowest version that must be refused. The extra table
  // stands for what a later relay would have created, and must still be there after the refusal.
  const int newer = static_cast<int>(relaySchemaSteps().size()) + 1;
  ASSERT_TRUE(c.exec("UPDATE relay_schema SET version = $1", {newer}));
  ASSERT_TRUE(c.exec("CREATE TABLE relay_from_the_future (x int)"));

  auto refused = migrate(c, relaySchemaSteps());
  ASSERT_FALSE(refused);
  EXPECT_NE(
      refused.error().message.find("schema version " + std::to_string(newer) + ", newer than this korvel-relay knows"),
      std::string::npos)
      << refused.error().message;
  EXPECT_EQ(schemaVersion(c), newer);
  EXPECT_TRUE(tableExists(c, "relay_from_the_future"));
}

TEST(PostgresSchema, FailedStepChangesNothing) {
  KORVEL_NEEDS_POSTGRES();
  Database db;
  auto c = db.connect();
  // The second step creates its table and then divides by zero, so the failure comes when step one
  // and half of step two have already run. Finding neither step_one nor relay_schema afterwards
  // shows that everything shares one transaction.
  constexpr std::array<std::string_view, 2> steps{"CREATE TABLE step_one (x int)",
                                                  "CREATE TABLE step_two (x int); SELECT 1 / 0"};
  auto failed = migrate(c, steps);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("schema step 2"), std::string::npos) << failed.error().message;
  EXPECT_FALSE(tableExists(c, "step_one"));
  EXPECT_FALSE(tableExists(c, "relay_schema"));

  // Running the first step alone now succeeds only if nothing was left behind, since CREATE TABLE
  // fails on a table that exists.
  auto first = migrate(c, std::span(steps).first(1));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, 1);
  EXPECT_TRUE(tableExists(c, "step_one"));
}

TEST(PostgresConnection, ValuesTravelAsDataOnly) {
  KORVEL_NEEDS_POSTGRES();
  Database db;
  auto c = db.connect();
  ASSERT_TRUE(c.exec("CREATE TABLE kept (v text)"));
  // The values cover SQL in the text, a placeholder's own spelling, quoting and array characters,
  // multi-byte text, the empty string and a long value. The lookup by v = $1 also shows that the
  // empty string is not stored as NULL, which would match nothing.
  const std::vector<std::string> values{
      "'); DROP TABLE kept; --", "$1", "back\\slash \"quoted\" {braces,commas}", "Ünïcødé ✓ 😀", "",
      std::string(70000, 'x')};
  for (const auto& v : values) {
    ASSERT_TRUE(c.exec("INSERT INTO kept (v) VALUES ($1)", {v}));
    auto back = c.exec("SELECT v FROM kept WHERE v = $1", {v});
    ASSERT_TRUE(back) << back.error().message;
    ASSERT_EQ(back->size(), 1) << v.substr(0, 40);
    EXPECT_EQ(back->text(0, 0), v);
  }
  // The explicit length of 12 (6 + 1 + 5) keeps the zero byte and what follows it; built from the
  // bare literal, the string would end at "before". PostgreSQL text cannot hold that byte, so an
  // error is expected, not a shortened value.
  auto nul = c.exec("INSERT INTO kept (v) VALUES ($1)", {std::string("before\0after", 12)});
  ASSERT_FALSE(nul);
  EXPECT_NE(nul.error().message.find("NUL"), std::string::npos);
  auto count = c.exec("SELECT count(*) FROM kept");
  EXPECT_EQ(count->integer(0, 0), static_cast<std::int64_t>(values.size()));
}

TEST(PostgresPool, SerialisationFailuresAreRetriedUntilEveryUpdateLands) {
  KORVEL_NEEDS_POSTGRES();
  Database db;
  auto c = db.connect();
  ASSERT_TRUE(c.script("CREATE TABLE counter (n bigint NOT NULL); INSERT INTO counter VALUES (0)"));
  Pool pool(db.url(), 3);
  constexpr int kThreads = 3, kEach = 20;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // Read, then write what was read plus one: without the retry, concurrent ones are lost or fail.
        auto r = pool.transaction<void>(Isolation::serializable, [](Connection& conn) -> Result<void> {
          auto n = conn.exec("SELECT n FROM counter");
          if (!n) return std::unexpected(n.error());
          auto w = conn.exec("UPDATE counter SET n = $1", {n->integer(0, 0) + 1});
          if (!w) return std::unexpected(w.error());
          return {};
        });
        if (!r) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(c.exec("SELECT n FROM counter")->integer(0, 0), kThreads * kEach);
}

TEST(PostgresPool, ReplacesConnectionsTheServerDropped) {
  KORVEL_NEEDS_POSTGRES();
  Database db;
  Pool pool(db.url(), 2);
  // This puts a connection into the pool, so that there is one for the server to drop.
  ASSERT_TRUE(pool.exec("SELECT 1"));
  auto c = db.connect();
  dropOtherSessions(c, db);
  auto again = pool.exec("SELECT 2");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->integer(0, 0), 2);
}

TEST(PostgresListener, HearsNotificationsAndComesBackAfterTheConnectionIsLost) {
  KORVEL_NEEDS_POSTGRES();
  Database db;
  std::mutex mu;
  std::vector<std::string> heard;
  std::atomic<int> reconnects{0};
  Listener listener(db.url(), "test_channel",
                    {[&](std::string_view payload) {
                       std::lock_guard lock(mu);
                       heard.emplace_back(payload);
                     },
                     [&] { ++reconnects; }});
  ASSERT_FALSE(listener.firstFailure()) << listener.firstFailure()->message;
  auto count = [&] {
    std::lock_guard lock(mu);
    return heard.size();
  };

  auto c = db.connect();
  ASSERT_TRUE(c.exec("SELECT pg_notify('test_channel', $1)", {"one two"}));
  // PostgreSQL sends a notification only on commit. This one lies between two that are delivered,
  // so if it leaked it would show in the final list.
  ASSERT_TRUE(c.script("BEGIN; SELECT pg_notify('test_channel', 'rolled back'); ROLLBACK"));
  ASSERT_TRUE(c.exec("SELECT pg_notify('test_channel', $1)", {"three"}));
  ASSERT_TRUE(eventually([&] { return count() == 2; }));

  dropOtherSessions(c, db);
  // Notifications are not kept for sessions that are not listening, so "after" is sent only once
  // the listener has reported its return.
  ASSERT_TRUE(eventually([&] { return reconnects.load() == 1; }));
  ASSERT_TRUE(c.exec("SELECT pg_notify('test_channel', $1)", {"after"}));
  ASSERT_TRUE(eventually([&] { return count() == 3; }));
  std::lock_guard lock(mu);
  EXPECT_EQ(heard, (std::vector<std::string>{"one two", "three", "after"}));
}

}  // namespace
}  // namespace relay::pg
