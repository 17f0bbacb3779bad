#pragma once
// The relay test double: an HTTPS and WebSocket server on 127.0.0.1 with a certificate from a test
// certificate authority made at test time. Each test scripts its answers (any status, body or raw
// bytes, and what the notification socket does) and afterwards reads what the double received,
// so it can check where the bearer token went.
//
// No Boost in this header: tests that only script the double compile quickly.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace relaytest {

// Makes the test authority (once per process), writes its certificate to a file and points
// SSL_CERT_FILE there, so every TLS client created afterwards trusts the double. Returns the file.
std::string trustTestAuthority();

struct Received {
  std::string method;
  std::string target;  // as sent, with the query
  std::string path;    // without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

// Blocks the double's answer until the test opens it (or the double stops).
class Gate {
 public:
  Gate();
  void open();
  void wait();
  bool isOpen() const;

 private:
  struct State;
  friend class RelayDouble;
  std::shared_ptr<State> state_;
};

struct Reply {
  Reply(unsigned status = 200, std::string body = "{}", std::vector<std::pair<std::string, std::string>> headers = {},
        std::shared_ptr<Gate> hold = nullptr)
      : status(status), body(std::move(body)), headers(std::move(headers)), hold(std::move(hold)) {}
  // Bytes written as they are, after which the connection closes.
  static Reply rawBytes(std::string bytes) {
    Reply r;
    r.raw = std::move(bytes);
    return r;
  }
  // The connection closes without any answer.
  static Reply noAnswer() {
    Reply r;
    r.dropConnection = true;
    return r;
  }

  unsigned status;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type is application/json unless set
  std::shared_ptr<Gate> hold;                                // answer only once this is open
  std::optional<std::string> raw;
  bool dropConnection = false;
  bool closeAfter = false;  // close the connection after answering, without saying so in the answer
};

// What the notification socket does after one upgrade request.
struct SocketScript {
  unsigned status = 101;
  enum class Accept { correct, wrong, missing } accept = Accept::correct;
  std::optional<std::string> protocol = std::string("korvel-v1");
  std::optional<std::string> upgrade = std::string("websocket");
  bool sendWithHeader = false;  // the first send step goes out in the same write as the header

  struct Step {
    enum Kind { send, readFrame, close, hold, waitGate, sendWhen } kind;
    std::string bytes;
    std::shared_ptr<Gate> gate;
    std::function<std::optional<std::string>()> ready;
  };
  std::vector<Step> steps;

  SocketScript& send(std::string bytes) { return steps.push_back({Step::send, std::move(bytes), {}, {}}), *this; }
  // Reads one frame from the client and records it (see RelayDouble::clientFrames).
  SocketScript& readFrame() { return steps.push_back({Step::readFrame, {}, {}, {}}), *this; }
  SocketScript& close() { return steps.push_back({Step::close, {}, {}, {}}), *this; }
  // Stays silent until the client closes (or the double stops).
  SocketScript& hold() { return steps.push_back({Step::hold, {}, {}, {}}), *this; }
  SocketScript& waitFor(std::shared_ptr<Gate> gate) {
    return steps.push_back({Step::waitGate, {}, std::move(gate), {}}), *this;
  }
  // Sends what `ready` gives once it gives something, asking it every few milliseconds without
  // holding a thread, for a minute at most; for a double whose state changes while it runs.
  SocketScript& sendWhen(std::function<std::optional<std::string>()> ready) {
    return steps.push_back({Step::sendWhen, {}, {}, std::move(ready)}), *this;
  }
};

// Server frames, built byte by byte so tests can break every rule.
std::string frame(std::uint8_t first, std::string_view payload, bool masked = false, int lengthBits = 0);
std::string textFrame(std::string_view payload);
std::string versionFrame(std::int64_t version);

class RelayDouble {
 public:
  enum class Certificate { trusted, untrusted, otherName };
  using Handler = std::function<Reply(const Received&)>;

  explicit RelayDouble(Certificate certificate = Certificate::trusted);
  ~RelayDouble();
  RelayDouble(const RelayDouble&) = delete;
  RelayDouble& operator=(const RelayDouble&) = delete;

  std::uint16_t port() const;
  std::string origin() const;       // "https://127.0.0.1:<port>"
  std::string hostPattern() const;  // a pattern matching exactly "127.0.0.1:<port>"

  // Answers requests for a path (the query plays no part); unscripted paths answer 404.
  void on(std::string path, Handler handler);
  void on(std::string path, Reply reply);
  // Scripts "/api/events" upgrades; without a script the socket holds silently.
  void onSocket(std::function<SocketScript(const Received&)> script);
  void onSocket(SocketScript script);

  std::vector<Received> received() const;
  std::vector<Received> received(std::string_view path) const;
  // Frames the clients wrote on notification sockets, whole and as sent (masked).
  std::vector<std::string> clientFrames() const;
  int socketsClosedByClient() const;
  int connectionsClosedByClient() const;
  int connectionsAccepted() const;
  int connectionsEnded() const;  // closed, by either side

  std::shared_ptr<Gate> gate();  // opened for good when the double stops

  // Polls cond until it holds or limit passes; the test's way to wait on a condition.
  static bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(20));

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace relaytest
