#pragma once
// Whether a planner window is showing, as told by its open "/api/window" streams. When the last
// one closes and none opens within the grace period, the core ends (closing the window ends
// Korvel); before the first window ever connects, nothing ends it this way.
//
// Only the counting lives here; the caller owns the timer. closed() hands out a generation for
// the grace timer to carry, and graceEnded() says whether that timer is still the one that counts.

#include <cstdint>
#include <mutex>
#include <optional>

namespace core {

class WindowPresence {
 public:
  void opened();
  // When this was the last open window: the generation to start a grace timer with.
  std::optional<std::uint64_t> closed();
  // True when no window has opened since closed() returned generation: time to exit.
  bool graceEnded(std::uint64_t generation) const;
  int openWindows() const;

 private:
  mutable std::mutex mu_;
  int open_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace core
