/*
 * Checks which connections the pool hands back, in what order, and which it drops. The connections
 * are numbered move-only pointers, and an empty one means that nothing usable was left.
 */
#include "net/idle_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace net {
namespace {

using Pool = IdlePool<std::unique_ptr<int>>;

std::vector<int> drain(Pool& pool) {
  std::vector<int> out;
  while (auto c = pool.take([](std::unique_ptr<int>&) { return true; })) out.push_back(*c);
  return out;
}

TEST(IdlePool, HandsOutTheNewestUsableOneAndDropsTheOldestWhenFull) {
  Pool pool(3);
  // The fourth put drops 1 and leaves 2, 3, 4. The take below then rejects 4 and returns 3, so 2
  // remains.
  for (int i = 1; i <= 4; ++i) pool.put(std::make_unique<int>(i));
  EXPECT_EQ(pool.size(), 3u) << "the oldest made room";
  // One found closed on the way is dropped, not put back.
  auto usable = pool.take([](std::unique_ptr<int>& c) { return *c != 4; });
  ASSERT_TRUE(usable);
  EXPECT_EQ(*usable, 3);
  EXPECT_EQ(drain(pool), std::vector<int>{2});

  Pool none(0);
  none.put(std::make_unique<int>(1));
  EXPECT_EQ(none.size(), 0u);
}

TEST(IdlePool, OnlyConnectionsYoungerThanTheLimitComeBack) {
  // An age must be strictly below the limit, so with a limit of zero even a connection just put in
  // is too old.
  Pool aged(4, std::chrono::nanoseconds(0));
  aged.put(std::make_unique<int>(1));
  EXPECT_TRUE(drain(aged).empty());
  EXPECT_EQ(aged.size(), 0u);

  Pool young(4, std::chrono::hours(1));
  young.put(std::make_unique<int>(1));
  young.put(std::make_unique<int>(2));
  EXPECT_EQ(drain(young), (std::vector<int>{2, 1}));
  young.put(std::make_unique<int>(3));
  young.clear();
  EXPECT_TRUE(drain(young).empty());
}

}  // namespace
}  // namespace net
