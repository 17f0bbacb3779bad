#pragma once
// Idle kept-alive connections waiting for the next request: the proxy's to the core, the host's
// client to the core, the relay client's. The newest connection is handed out first (the one least
// likely to have been closed by its server); when the pool is full the oldest goes. Safe for use
// from several threads.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace net {

template <class Connection>
class IdlePool {
 public:
  using Clock = std::chrono::steady_clock;

  // maxAge: how long a connection may wait before it is no longer handed out (none: no limit).
  explicit IdlePool(std::size_t capacity, std::optional<Clock::duration> maxAge = std::nullopt)
      : capacity_(capacity), maxAge_(maxAge) {}

  // The newest idle connection that usable(connection) accepts, or an empty Connection. Those found
  // too old or unusable on the way are dropped, outside the lock.
  template <class Usable>
  Connection take(Usable usable) {
    const auto now = Clock::now();
    for (;;) {
      Idle idle;
      {
        std::lock_guard lock(mu_);
        if (idle_.empty()) return Connection{};
        idle = std::move(idle_.back());
        idle_.pop_back();
      }
      if ((!maxAge_ || now - idle.since < *maxAge_) && usable(idle.connection)) return std::move(idle.connection);
    }
  }

  void put(Connection connection) {
    Idle dropped;
    std::lock_guard lock(mu_);
    if (capacity_ == 0) return;
    if (idle_.size() >= capacity_) {
      dropped = std::move(idle_.front());
      idle_.pop_front();
    }
    idle_.push_back(Idle{std::move(connection), Clock::now()});
  }

  // Drops every idle connection.
  void clear() {
    std::deque<Idle> gone;
    std::lock_guard lock(mu_);
    gone.swap(idle_);
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return idle_.size();
  }

 private:
  struct Idle {
    Connection connection{};
    Clock::time_point since{};
  };

  mutable std::mutex mu_;
  std::deque<Idle> idle_;
  const std::size_t capacity_;
  const std::optional<Clock::duration> maxAge_;
};

}  // namespace net
