/*
 * Two functions that work on values passed in, with no call to the X server and no state: one
 * scans text for a setting, the other compares squared distances.
 */
#include "platform/posix/x11_screen.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace platform::posix {

std::optional<int> xftDpi(std::string_view resources) {
  std::optional<int> found;
  while (!resources.empty()) {
    auto end = resources.find('\n');
    std::string_view line = resources.substr(0, end);
    // After a last line without a line feed the view becomes empty, ending the loop; npos + 1
    // would wrap to 0 and scan the same text forever.
    resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);

    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name != "Xft.dpi") continue;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    double dpi = 0;
    // from_chars skips no blanks, hence the trimming above, and reads a decimal point whatever the
    // locale is.
    auto [rest, ec] = std::from_chars(value.data(), value.data() + value.size(), dpi);
    (void)rest;
    // The last line for a name is the one the X server's resource database keeps.
    if (ec == std::errc{} && dpi >= 1 && dpi < 100000) found = static_cast<int>(std::lround(dpi));
    else found = std::nullopt;
  }
  return found;
}

std::optional<ScreenRect> monitorNearest(const std::vector<ScreenRect>& monitors, int x, int y) {
  std::optional<ScreenRect> best;
  std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
  for (const auto& m : monitors) {
    // Distance from the point to the rectangle's nearest pixel; zero inside it.
    std::int64_t dx = x < m.x ? m.x - x : x >= m.x + m.width ? x - (m.x + m.width - 1) : 0;
    std::int64_t dy = y < m.y ? m.y - y : y >= m.y + m.height ? y - (m.y + m.height - 1) : 0;
    // The square orders like the distance itself: 920 columns away gives 846400, 121 rows away
    // gives 14641, so the second wins.
    std::int64_t d = dx * dx + dy * dy;
    if (d < bestDistance) {
      bestDistance = d;
      best = m;
    }
  }
  return best;
}

}  // namespace platform::posix
