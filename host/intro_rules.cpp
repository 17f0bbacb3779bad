/*
 * Works out the intro window's size, its opacity during the fade and the moment the fade begins,
 * from the arguments alone.
 */
#include "host/intro_rules.h"

#include <algorithm>

namespace host {

platform::ScreenRect introGeometry(const platform::ScreenRect& monitor, int dpi) {
  const double w = monitor.width, h = monitor.height;
  // On a 1366 by 768 monitor at 96 DPI the candidates are 1.5, 1.138 and 1.109; the least gives
  // 1065 by 599.
  const double scale = std::min({std::max(1.5, dpi / 96.0), 0.8 * w / 960, 0.78 * h / 540});
  const int width = std::max(1, static_cast<int>(960 * scale + 0.5));
  const int height = std::max(1, static_cast<int>(540 * scale + 0.5));
  // Integer halves, truncated toward zero, so a window wider than its monitor stays centred on it.
  return {monitor.x + (monitor.width - width) / 2, monitor.y + (monitor.height - height) / 2, width, height};
}

int fadeOpacity(std::chrono::nanoseconds sinceFadeBegan) {
  const double p = std::clamp(std::chrono::duration<double>(sinceFadeBegan) / introFadeLength, 0.0, 1.0);
  // At a quarter of the fade, 255 * 0.15625 + 0.5 truncates to 40, leaving 215.
  return 255 - static_cast<int>(255 * p * p * (3 - 2 * p) + 0.5);
}

std::chrono::nanoseconds mediaTime(std::optional<std::chrono::nanoseconds> reported) {
  if (!reported || *reported < std::chrono::nanoseconds::zero() || *reported > std::chrono::seconds(60)) return {};
  return *reported;
}

bool fadeBegins(bool playbackDone, std::chrono::nanoseconds duration, std::chrono::nanoseconds position) {
  if (playbackDone) return true;
  // Zero stands for an unknown time, from which no remaining length can be worked out.
  if (duration <= std::chrono::nanoseconds::zero() || position <= std::chrono::nanoseconds::zero()) return false;
  return duration - position <= std::min<std::chrono::nanoseconds>(duration / 2, introFadeLength);
}

}  // namespace host
