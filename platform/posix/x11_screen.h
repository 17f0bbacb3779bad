#pragma once
// What the X11 intro stage reads of the screen, as plain functions: the desktop's DPI from the X
// server's resource string, and the monitor under (or nearest to) a point.

#include <optional>
#include <string_view>
#include <vector>

#include "platform/intro_stage.h"

namespace platform::posix {

// Xft.dpi from the resource string (the root window's RESOURCE_MANAGER, as xrdb loads it),
// rounded; nullopt when it is absent or not a positive number.
std::optional<int> xftDpi(std::string_view resources);

// The monitor containing the point, else the one nearest to it (the first of equals); nullopt
// without monitors.
std::optional<ScreenRect> monitorNearest(const std::vector<ScreenRect>& monitors, int x, int y);

}  // namespace platform::posix
