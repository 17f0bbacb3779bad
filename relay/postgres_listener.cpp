/*
 * Keeps one listening connection on a background thread and passes each payload to the owner's
 * handler. The constructor makes the first attempt itself, then run waits, consumes and reconnects
 * until the destructor writes to the wake pipe and joins. Handlers run on that thread, so one that
 * blocks also holds up destruction.
 */
#include "relay/postgres_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace relay::pg {

Listener::Listener(std::string url, std::string channel, Handlers handlers)
    : url_(std::move(url)), channel_(std::move(channel)), handlers_(std::move(handlers)) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    firstFailure_ = Failure{"cannot make a pipe for the notification thread", "", true};
    wake_[0] = wake_[1] = -1;
    return;
  }
  auto connection = listen(&firstFailure_);
  thread_ = std::thread([this, c = std::move(connection)]() mutable { run(std::move(c)); });
}

Listener::~Listener() {
  // The byte is never read, so the pipe stays readable and a wait begun later ends at once too.
  if (wake_[1] >= 0) {
    char byte = 1;
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

std::optional<Connection> Listener::listen(std::optional<Failure>* failure) {
  auto connection = Connection::open(url_);
  if (!connection) {
    if (failure) *failure = connection.error();
    return std::nullopt;
  }
  auto listening = connection->exec("LISTEN " + connection->identifier(channel_));
  if (!listening) {
    if (failure) *failure = listening.error();
    return std::nullopt;
  }
  return std::move(*connection);
}

bool Listener::waitReadable(int socket) {
  pollfd fds[2] = {{wake_[0], POLLIN, 0}, {socket, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
    if (errno != EINTR) return false;
  }
  // Stop wins over waiting data. An error on the socket also returns true, so that consume meets
  // it.
  return (fds[0].revents & POLLIN) == 0;
}

bool Listener::pause(int milliseconds) {
  pollfd fd{wake_[0], POLLIN, 0};
  int r;
  while ((r = ::poll(&fd, 1, milliseconds)) < 0 && errno == EINTR) {
  }
  return r == 0;
}

void Listener::run(std::optional<Connection> connection) {
  if (wake_[0] < 0) return;
  int backoff = 50;
  while (true) {
    if (!connection) {
      // The database went away (a restart, a failover): try again, less often the longer it lasts.
      if (!pause(backoff)) return;
      // Pauses run 50, 100, 200 and so on up to 2000 milliseconds.
      backoff = std::min(backoff * 2, 2000);
      connection = listen(nullptr);
      if (!connection) continue;
      backoff = 50;
      // Called once LISTEN is in place, so changes committed while the owner looks are still
      // announced.
      if (handlers_.reconnected) handlers_.reconnected();
    }
    if (!waitReadable(connection->socket())) return;
    auto consumed = connection->consume([&](std::string_view, std::string_view payload) {
      if (handlers_.notification) handlers_.notification(payload);
    });
    if (!consumed) connection.reset();
  }
}

}  // namespace relay::pg
