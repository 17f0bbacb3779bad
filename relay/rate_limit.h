#pragma once
// Request budgets per key ("enrol:<address>", "pair:<workspace>", ...): a token bucket each, kept
// in memory by this process. Keys that have refilled completely are forgotten, so an address that
// stops calling costs nothing. No Boost.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace relay {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // burst requests at once, refilled at burst per period.
  struct Budget {
    double burst;
    std::chrono::seconds period;
  };

  // Takes one request from key's bucket; false (refuse with 429) when it is empty. retryAfter,
  // when given, receives the seconds until one request is available again.
  bool allow(const std::string& key, Budget budget, Clock::time_point now = Clock::now(), int* retryAfter = nullptr);

 private:
  struct Bucket {
    double tokens;
    Clock::time_point at;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Bucket> buckets_;
  Clock::time_point lastSweep_{};
};

}  // namespace relay
