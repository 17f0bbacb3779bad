#pragma once
// korvel-relay's HTTPS server: TLS only, HTTP/1.1 with keep-alive, the notification sockets of
// desktops and phones, and the long poll. Everything it answers comes from Service; what it adds
// is the network: byte limits while reading, time limits, security headers, one log line a
// request, and the waiting that sockets and long polls do.
//
// No Boost in this header: main and the tests that only start a relay compile quickly.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "relay/service.h"
#include "relay/storage.h"

namespace relay {

struct ServerSettings {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;         // 0: any free port (see RelayServer::port)
  std::string certificateChain;   // PEM
  std::string privateKey;         // PEM
  int threads = 2;                // connection threads; storage calls run on as many others
  std::chrono::seconds waitLimit{25};     // a long poll answers within this
  std::chrono::seconds pingInterval{30};  // a quiet socket is pinged this often
  bool log = true;                // one line a request on the process log
};

class RelayServer {
 public:
  // Opens the listening socket and serves on threads of its own until stopped or destroyed.
  static korvel::Result<std::unique_ptr<RelayServer>> start(std::unique_ptr<Storage> storage,
                                                            ServiceSettings service, ServerSettings settings);
  ~RelayServer();  // stops
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  std::uint16_t port() const;
  // Sockets and long polls waiting on a workspace right now.
  std::size_t waiting() const;
  // Blocks until SIGINT or SIGTERM arrives, then stops.
  void runUntilSignalled();
  void stop();

  struct Impl;

 private:
  explicit RelayServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace relay
