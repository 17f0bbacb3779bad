#include "core/window_presence.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(WindowPresence, NothingEndsTheCoreBeforeTheFirstWindow) {
  WindowPresence windows;
  EXPECT_EQ(windows.openWindows(), 0);
  // No generation has been handed out, so no timer can ask to exit.
  EXPECT_FALSE(windows.graceEnded(1));
}

TEST(WindowPresence, LastCloseStartsTheGraceAndAReconnectCancelsIt) {
  WindowPresence windows;
  windows.opened();
  windows.opened();
  EXPECT_FALSE(windows.closed());  // one window is still showing
  auto first = windows.closed();
  ASSERT_TRUE(first);
  EXPECT_TRUE(windows.graceEnded(*first));

  // A reload: the page reconnects within the grace, so that timer no longer counts...
  windows.opened();
  EXPECT_FALSE(windows.graceEnded(*first));
  // ...and when that window closes too, only the new timer does.
  auto second = windows.closed();
  ASSERT_TRUE(second);
  EXPECT_FALSE(windows.graceEnded(*first));
  EXPECT_TRUE(windows.graceEnded(*second));
}

}  // namespace
}  // namespace core
