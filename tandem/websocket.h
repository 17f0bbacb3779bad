#pragma once
// The parts of the notification socket (a minimal RFC 6455 client) that need no socket: the
// handshake values, the frame reader and the pong the client writes. The reader is a state machine
// fed with whatever bytes arrived, so it behaves the same however the stream splits them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandem::websocket {

inline constexpr std::size_t kMaxPayload = 4096;
inline constexpr std::size_t kMaxPingPayload = 125;

// The Sec-WebSocket-Accept value a server must answer for this Sec-WebSocket-Key.
std::string acceptValue(std::string_view handshakeKey);

// A pong echoing a ping's payload (at most 125 bytes), masked with the given key as a client must.
std::string pongFrame(std::string_view payload, std::array<std::uint8_t, 4> mask);

// What reading the relay's frames leads to, after each call of NotificationReader::next.
struct Step {
  enum Kind { needMore, version, pong, error };
  Kind kind = needMore;
  std::int64_t value = 0;  // version: the new workspace version
  std::string text;        // pong: the payload to echo; error: the message
};

// Reads server frames and acts on them: a text frame with a version other than `since` ends the
// wait, a ping asks for a pong, a pong is skipped, anything else is an error with a fixed message.
// After an error or a version the reader is finished; next() keeps answering the same.
class NotificationReader {
 public:
  explicit NotificationReader(std::int64_t since) : since_(since) {}

  // Consumes bytes from input (removing them from its front) until it has something to report:
  // needMore once input is used up without a complete frame.
  Step next(std::string_view& input);

 private:
  Step finish(Step step);

  std::int64_t since_;
  std::string header_;   // the 2 or 4 header bytes seen so far
  std::size_t length_ = 0;
  bool haveLength_ = false;
  std::string payload_;
  std::optional<Step> done_;
};

}  // namespace tandem::websocket
