/*
 * Builds a tree of cancellation contexts and the one thread that expires them. Every ending, by
 * cancel, by deadline or through a parent, comes down to cancelWith, which marks the context under
 * its mutex and runs the hooks after releasing it. A child hangs on its parent by one such hook,
 * so cancellation travels down the tree on the cancelling thread. That link and the deadline
 * entries hold weak pointers and keep no context alive.
 */
#include "net/context.h"

#include <condition_variable>
#include <set>
#include <thread>

namespace net {

// One thread for every deadline in the process: it sleeps until the earliest one and expires it.
class DeadlineWatch {
 public:
  static DeadlineWatch& instance() {
    static DeadlineWatch* watch = new DeadlineWatch();  // never destroyed: contexts may outlive main
    return *watch;
  }

  void add(const ContextPtr& ctx, Context::Clock::time_point at) {
    std::lock_guard lock(mu_);
    entries_.insert({at, seq_++, ctx});
    // The new entry may be earlier than the one the thread sleeps for; if it is not, the thread
    // looks again and goes back to sleep.
    cv_.notify_one();
  }

 private:
  struct Entry {
    Context::Clock::time_point at;
    std::uint64_t seq;
    std::weak_ptr<Context> ctx;
    // seq breaks ties: without it the set would take two equal deadlines for duplicates and drop
    // the second.
    bool operator<(const Entry& o) const { return at != o.at ? at < o.at : seq < o.seq; }
  };

  DeadlineWatch() {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (entries_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = entries_.begin();
      if (Context::Clock::now() < first->at) {
        cv_.wait_until(lock, first->at);
        continue;
      }
      auto ctx = first->ctx.lock();
      entries_.erase(first);
      // expire runs hooks, and a hook that sets a new deadline calls add, which needs mu_. A slow
      // hook holds up the deadlines after it.
      lock.unlock();
      if (ctx) ctx->expire();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::set<Entry> entries_;
  std::uint64_t seq_ = 0;
};

Context::Hook& Context::Hook::operator=(Hook&& other) noexcept {
  if (this != &other) {
    reset();
    ctx_ = std::move(other.ctx_);
    id_ = other.id_;
    // Leaves the source with nothing to remove when it is destroyed.
    other.id_ = 0;
  }
  return *this;
}

void Context::Hook::reset() {
  if (id_ == 0) return;
  if (auto ctx = ctx_.lock()) ctx->removeHook(id_);
  id_ = 0;
  ctx_.reset();
}

ContextPtr Context::background() { return std::make_shared<Context>(Private{}); }

ContextPtr Context::child() {
  auto kid = std::make_shared<Context>(Private{});
  {
    std::lock_guard lock(mu_);
    // Lets deadline() and remaining() answer for the child; the watch is not told, since expiry
    // arrives through the parent's hook.
    kid->deadline_ = deadline_;
  }
  std::weak_ptr<Context> weakKid = kid;
  std::weak_ptr<Context> weakParent = weak_from_this();
  // A child ended by its parent's deadline has timed out too, not merely been cancelled.
  kid->parentHook_ = onCancel([weakKid, weakParent] {
    auto k = weakKid.lock();
    if (!k) return;
    auto parent = weakParent.lock();
    k->cancelWith(parent && parent->timedOut());
  });
  return kid;
}

ContextPtr Context::withDeadline(Clock::time_point at) {
  auto kid = child();
  bool sooner = false;
  {
    std::lock_guard lock(kid->mu_);
    if (!kid->deadline_ || at < *kid->deadline_) {
      kid->deadline_ = at;
      sooner = true;
    }
  }
  if (sooner) DeadlineWatch::instance().add(kid, at);
  return kid;
}

ContextPtr Context::withTimeout(Clock::duration limit) { return withDeadline(Clock::now() + limit); }

void Context::cancel() { cancelWith(false); }
void Context::expire() { cancelWith(true); }

void Context::cancelWith(bool byDeadline) {
  std::map<std::uint64_t, std::function<void()>> hooks;
  {
    std::lock_guard lock(mu_);
    // The first ending wins: a deadline that passes after an explicit cancel does not turn
    // timedOut_ true.
    if (cancelled_) return;
    cancelled_ = true;
    timedOut_ = byDeadline;
    // Taken out so they can run unlocked: a child's hook asks this context for timedOut(), which
    // would deadlock on a held mu_. Ids only grow, so the map runs hooks in order of registration.
    hooks.swap(hooks_);
  }
  for (auto& [id, fn] : hooks) fn();
}

bool Context::cancelled() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

bool Context::timedOut() const {
  std::lock_guard lock(mu_);
  return timedOut_;
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::lock_guard lock(mu_);
  return deadline_;
}

std::optional<Context::Clock::duration> Context::remaining() const {
  auto d = deadline();
  if (!d) return std::nullopt;
  auto left = *d - Clock::now();
  return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

Context::Hook Context::onCancel(std::function<void()> fn) {
  std::unique_lock lock(mu_);
  if (cancelled_) {
    // Unlocked for the same reason as in cancelWith; the empty Hook returned has id 0, so its
    // reset does nothing.
    lock.unlock();
    fn();
    return Hook{};
  }
  auto id = nextHook_++;
  hooks_.emplace(id, std::move(fn));
  return Hook{weak_from_this(), id};
}

void Context::removeHook(std::uint64_t id) {
  std::lock_guard lock(mu_);
  hooks_.erase(id);
}

Context::~Context() = default;

}  // namespace net
