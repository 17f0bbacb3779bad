/*
 * Counts open windows under one mutex and numbers the changes, so a stale grace timer is
 * recognised by its old number: closed returns 2, a reopening makes it 3.
 */
#include "core/window_presence.h"

namespace core {

void WindowPresence::opened() {
  std::lock_guard lock(mu_);
  ++open_;
  ++generation_;  // a grace timer still running no longer counts
}

std::optional<std::uint64_t> WindowPresence::closed() {
  std::lock_guard lock(mu_);
  if (open_ > 0) --open_;
  if (open_ > 0) return std::nullopt;
  return ++generation_;
}

bool WindowPresence::graceEnded(std::uint64_t generation) const {
  std::lock_guard lock(mu_);
  return open_ == 0 && generation == generation_;
}

int WindowPresence::openWindows() const {
  std::lock_guard lock(mu_);
  return open_;
}

}  // namespace core
