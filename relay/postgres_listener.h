#pragma once
// Hears PostgreSQL notifications (LISTEN) on one channel, on a thread and connection of its own,
// so that a relay learns of changes committed by the other relays on the same database.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "relay/postgres.h"

namespace relay::pg {

class Listener {
 public:
  struct Handlers {
    // Each notification's payload, in the order the server delivered them.
    std::function<void(std::string_view payload)> notification;
    // After the connection was lost and made again: notifications sent in between are lost, so
    // the owner looks for what changed meanwhile. Runs on the listener's thread.
    std::function<void()> reconnected;
  };

  // Starts listening; returns once the first LISTEN is in place (or the first attempt failed:
  // then it keeps trying in the background and reports the failure here).
  Listener(std::string url, std::string channel, Handlers handlers);
  ~Listener();  // stops the thread and closes its connection
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The failure of the first attempt to listen, if it failed (set before the constructor returns).
  const std::optional<Failure>& firstFailure() const { return firstFailure_; }

 private:
  // A connection that listens on the channel; the reason when it cannot, into failure if given.
  std::optional<Connection> listen(std::optional<Failure>* failure);
  // Waits until the connection's socket is readable or stop; false on stop.
  bool waitReadable(int socket);
  // Waits for the pause before the next attempt, or stop; false on stop.
  bool pause(int milliseconds);
  void run(std::optional<Connection> connection);

  std::string url_;
  std::string channel_;
  Handlers handlers_;
  std::optional<Failure> firstFailure_;
  int wake_[2] = {-1, -1};  // a pipe: a byte written to it ends the waits
  std::thread thread_;
};

}  // namespace relay::pg
