#pragma once
// A one-shot broadcast: raised once, seen by every waiter, never lowered. The core's exit signal.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace host {

class OneShot {
 public:
  void raise() {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mu_);
      if (raised_) return;
      raised_ = true;
      callbacks.swap(callbacks_);
    }
    cv_.notify_all();
    for (auto& fn : callbacks) fn();
  }

  bool raised() const {
    std::lock_guard lock(mu_);
    return raised_;
  }

  void wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return raised_; });
  }

  // True when raised within limit.
  bool waitFor(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return raised_; });
  }

  // Runs fn once the signal is raised: on the raising thread, or at once here when it already is.
  void onRaise(std::function<void()> fn) const {
    {
      std::lock_guard lock(mu_);
      if (!raised_) {
        callbacks_.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool raised_ = false;
  mutable std::vector<std::function<void()>> callbacks_;
};

}  // namespace host
