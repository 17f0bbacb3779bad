/*
 * Checks how cancellation travels: down the tree but not up, and once to each hook whose handle
 * still exists. Handles are kept in named locals, since a discarded one would remove its hook. The
 * deadline case relies on the real expiry thread and waits for a hook to signal it.
 */
#include "net/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace net {
namespace {

TEST(Context, CancelRunsHooksOnceAndReachesChildren) {
  auto root = Context::background();
  auto kid = root->child();
  auto grandkid = kid->child();
  int runs = 0;
  auto hook = grandkid->onCancel([&] { ++runs; });
  root->cancel();
  root->cancel();
  EXPECT_TRUE(kid->cancelled());
  EXPECT_TRUE(grandkid->cancelled());
  EXPECT_FALSE(grandkid->timedOut());
  EXPECT_EQ(runs, 1);
  int late = 0;
  auto lateHook = grandkid->onCancel([&] { ++late; });
  EXPECT_EQ(late, 1) << "a hook on a cancelled context runs at once";
}

TEST(Context, ChildCancelLeavesParentAlone) {
  auto root = Context::background();
  auto kid = root->child();
  kid->cancel();
  EXPECT_FALSE(root->cancelled());
}

TEST(Context, DroppedHookNeverRuns) {
  auto root = Context::background();
  int runs = 0;
  { auto hook = root->onCancel([&] { ++runs; }); }
  root->cancel();
  EXPECT_EQ(runs, 0);
}

TEST(Context, DeadlineCancelsAndIsInheritedWhenSooner) {
  auto root = Context::background();
  auto limited = root->withTimeout(std::chrono::milliseconds(20));
  auto longer = limited->withTimeout(std::chrono::hours(1));
  EXPECT_EQ(longer->deadline(), limited->deadline()) << "a child never outlives its parent's deadline";

  std::mutex mu;
  std::condition_variable cv;
  bool fired = false;
  auto hook = limited->onCancel([&] {
    std::lock_guard lock(mu);
    fired = true;
    cv.notify_all();
  });
  // Locked only after onCancel: had the 20 ms already passed, the hook would run on this thread
  // and lock mu itself.
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return fired; }));
  EXPECT_TRUE(limited->timedOut());
  // The link to longer was registered before the test's hook, so an expiry that finds both cancels
  // longer first.
  EXPECT_TRUE(longer->cancelled());
  EXPECT_TRUE(longer->timedOut()) << "ended by the deadline it inherited";
  EXPECT_FALSE(root->cancelled());
}

}  // namespace
}  // namespace net
