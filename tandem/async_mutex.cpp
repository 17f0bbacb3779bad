/*
 * Grants the lock to one coroutine at a time, with mu_ guarding the flag and the queue only
 * briefly and never across a suspension.
 */
#include "tandem/async_mutex.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tandem {

namespace asio = boost::asio;

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        Waiter waiter{executor, [h = std::move(handler)]() mutable { std::move(h)(); }};
        std::unique_lock lock(mu_);
        if (!locked_) {
          locked_ = true;
          lock.unlock();
          // Posting instead of calling keeps the coroutine from resuming inside its own
          // initiation; mu_ is already released by then.
          asio::post(waiter.executor, std::move(waiter.resume));
          return;
        }
        waiters_.push_back(std::move(waiter));
      },
      asio::use_awaitable);
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  std::unique_lock lock(mu_);
  // Only an empty queue clears the flag; otherwise it stays true for the next owner.
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  // Ownership passes straight to the next waiter; the mutex never looks free in between.
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  lock.unlock();
  asio::post(next.executor, std::move(next.resume));
}

}  // namespace tandem
