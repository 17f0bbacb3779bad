#pragma once
// A mutex for coroutines: a waiting lock() suspends the coroutine instead of blocking its thread,
// so a lock may be held across a network call. Waiters are served in arrival order, each resumed
// on its own executor.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <deque>
#include <functional>
#include <mutex>

namespace tandem {

class AsyncMutex {
 public:
  // Releases the mutex when destroyed.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = o.m_;
        o.m_ = nullptr;
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (m_) m_->unlock();
      m_ = nullptr;
    }
    bool holds(const AsyncMutex& m) const { return m_ == &m; }

   private:
    AsyncMutex* m_ = nullptr;
  };

  boost::asio::awaitable<Guard> lock();

 private:
  void unlock();

  std::mutex mu_;
  bool locked_ = false;
  struct Waiter {
    boost::asio::any_io_executor executor;  // where the waiting coroutine resumes
    std::move_only_function<void()> resume;
  };
  std::deque<Waiter> waiters_;
};

}  // namespace tandem
