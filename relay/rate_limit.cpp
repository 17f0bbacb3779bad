/*
 * Refills a key's bucket for the time since its last use, then takes one token or refuses, all
 * under one mutex.
 */
#include "relay/rate_limit.h"

#include <cmath>
#include <vector>

namespace relay {

bool RateLimiter::allow(const std::string& key, Budget budget, Clock::time_point now, int* retryAfter) {
  const double perSecond = budget.burst / static_cast<double>(budget.period.count());
  std::lock_guard lock(mu_);
  // Once a minute, forget the buckets that would be full again by now.
  if (now - lastSweep_ > std::chrono::minutes(1)) {
    lastSweep_ = now;
    std::erase_if(buckets_, [&](const auto& entry) { return now - entry.second.at > std::chrono::hours(1); });
  }
  auto [it, fresh] = buckets_.try_emplace(key, Bucket{budget.burst, now});
  auto& b = it->second;
  if (!fresh) {
    double elapsed = std::chrono::duration<double>(now - b.at).count();
    b.tokens = std::min(budget.burst, b.tokens + elapsed * perSecond);
    b.at = now;
  }
  if (b.tokens >= 1) {
    b.tokens -= 1;
    return true;
  }
  // With a burst of 10 per 60 seconds and 0.4 tokens left, the missing 0.6 takes 3.6 seconds,
  // which is rounded up to 4.
  if (retryAfter) *retryAfter = static_cast<int>(std::ceil((1 - b.tokens) / perSecond));
  return false;
}

}  // namespace relay
