/*
 * Table tests that feed literal resource strings and monitor rectangles to the two functions, so
 * no X server is needed.
 */
#include "platform/posix/x11_screen.h"

#include <gtest/gtest.h>

namespace platform::posix {
namespace {

// The "many" row shows that an unreadable later line clears the 120 found before it.
TEST(XftDpi, ReadsTheLastXftDpiLine) {
  struct Case {
    const char* resources;
    std::optional<int> dpi;
  } cases[] = {
      {"Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 192},
      {"Xft.dpi: 144.6", 145},
      {"Xft.dpi:\t96\nXft.dpi:\t120\n", 120},
      {"Xft.dpi:\t120\nXft.dpi:\tmany\n", std::nullopt},
      {"Xft.dpix:\t120\n*dpi:\t120\n", std::nullopt},
      {"Xft.dpi:\t0\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(xftDpi(c.resources), c.dpi) << c.resources;
}

// Right and bottom edges are exclusive: x = 1919 is the first monitor's last column and 1920 the
// second's first. From (1000, 1200) the first is 121 rows away, the second 920 columns.
TEST(MonitorNearest, TheMonitorUnderThePointElseTheNearest) {
  const std::vector<ScreenRect> monitors{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
  struct Case {
    int x, y;
    ScreenRect monitor;
  } cases[] = {
      {0, 0, monitors[0]},       {1919, 1079, monitors[0]}, {1920, 0, monitors[1]},
      {3000, 1300, monitors[1]},  // below the first, inside the second
      {1000, 1200, monitors[0]},  // in the gap under the first
      {-50, 500, monitors[0]},    {5000, 100, monitors[1]},
  };
  for (const auto& c : cases) EXPECT_EQ(monitorNearest(monitors, c.x, c.y), c.monitor) << c.x << "," << c.y;
  EXPECT_EQ(monitorNearest({}, 0, 0), std::nullopt);
}

}  // namespace
}  // namespace platform::posix
