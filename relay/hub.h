#pragma once
// Who waits on which workspace: the notification sockets and long polls subscribe here, and the
// storage's change hook reaches them through publish(). A callback runs on the thread that
// committed the change, so it only hands the change to its own executor. No Boost.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "relay/storage.h"

namespace relay {

class Hub {
 public:
  using Callback = std::function<void(const Change&)>;

  // Unsubscribes when destroyed; the callback is not called after that returns.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Hub* hub, std::string workspaceId, std::uint64_t id) : hub_(hub), workspaceId_(std::move(workspaceId)), id_(id) {}
    Subscription(Subscription&& o) noexcept { *this = std::move(o); }
    Subscription& operator=(Subscription&& o) noexcept {
      reset();
      hub_ = o.hub_;
      workspaceId_ = std::move(o.workspaceId_);
      id_ = o.id_;
      o.hub_ = nullptr;
      return *this;
    }
    ~Subscription() { reset(); }
    void reset() {
      if (hub_) hub_->unsubscribe(workspaceId_, id_);
      hub_ = nullptr;
    }

   private:
    Hub* hub_ = nullptr;
    std::string workspaceId_;
    std::uint64_t id_ = 0;
  };

  Subscription subscribe(const std::string& workspaceId, Callback callback) {
    std::lock_guard lock(mu_);
    auto id = ++next_;
    byWorkspace_[workspaceId].emplace(id, std::move(callback));
    return Subscription(this, workspaceId, id);
  }

  void publish(const Change& change) {
    std::lock_guard lock(mu_);
    auto it = byWorkspace_.find(change.workspaceId);
    if (it == byWorkspace_.end()) return;
    for (auto& [id, callback] : it->second) callback(change);
  }

  std::size_t subscribers() {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (auto& [ws, m] : byWorkspace_) n += m.size();
    return n;
  }

 private:
  void unsubscribe(const std::string& workspaceId, std::uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = byWorkspace_.find(workspaceId);
    if (it == byWorkspace_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) byWorkspace_.erase(it);
  }

  std::mutex mu_;
  std::uint64_t next_ = 0;
  std::unordered_map<std::string, std::unordered_map<std::uint64_t, Callback>> byWorkspace_;
};

}  // namespace relay
