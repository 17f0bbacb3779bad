#pragma once
// Cancellation shared by every long-lived operation of the host: the host context, each request's
// context and each outgoing call's limit. A Context is cancelled explicitly, by its parent, or when
// its deadline passes; hooks registered with onCancel run once, on the cancelling thread, and are the
// way to break a blocking read (close the socket).
//
// Contexts are always held by shared_ptr. Children keep their parent alive only weakly: cancelling
// a parent cancels every live child; a dropped child simply stops being tracked.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace net {

class Context;
using ContextPtr = std::shared_ptr<Context>;

class Context : public std::enable_shared_from_this<Context> {
 public:
  using Clock = std::chrono::steady_clock;

  // Removes its hook when destroyed, so a finished operation never runs a stale hook.
  class Hook {
   public:
    Hook() = default;
    Hook(std::weak_ptr<Context> ctx, std::uint64_t id) : ctx_(std::move(ctx)), id_(id) {}
    Hook(Hook&& other) noexcept { *this = std::move(other); }
    Hook& operator=(Hook&& other) noexcept;
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;
    ~Hook() { reset(); }
    void reset();

   private:
    std::weak_ptr<Context> ctx_;
    std::uint64_t id_ = 0;
  };

  static ContextPtr background();
  ContextPtr child();
  ContextPtr withTimeout(Clock::duration limit);
  ContextPtr withDeadline(Clock::time_point deadline);

  void cancel();
  bool cancelled() const;
  // True when the context ended because its deadline passed (rather than an explicit cancel).
  bool timedOut() const;
  std::optional<Clock::time_point> deadline() const;
  // Time left until the deadline (zero when past), or nullopt when there is none.
  std::optional<Clock::duration> remaining() const;

  // Runs fn once when the context is cancelled; at once (on this thread) when it already is.
  [[nodiscard]] Hook onCancel(std::function<void()> fn);

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();

  struct Private {};
  explicit Context(Private) {}

 private:
  friend class DeadlineWatch;
  void expire();
  void cancelWith(bool byDeadline);
  void removeHook(std::uint64_t id);

  mutable std::mutex mu_;
  bool cancelled_ = false;
  bool timedOut_ = false;
  std::optional<Clock::time_point> deadline_;
  std::uint64_t nextHook_ = 1;
  std::map<std::uint64_t, std::function<void()>> hooks_;
  Hook parentHook_;
};

}  // namespace net
