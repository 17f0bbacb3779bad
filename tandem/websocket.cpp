/*
 * Handles the client side of a WebSocket that delivers version notifications as JSON text frames.
 * The reader takes bytes in pieces of any size, keeps a partial frame between calls and removes
 * what it consumed from the caller's view. It skips pongs and the version already known, and
 * returns a ping's payload so the caller can answer with pongFrame. The first new version or error
 * is final: later calls return it again.
 */
#include "tandem/websocket.h"

#include <nlohmann/json.hpp>

#include "net/json.h"
#include "tandem/crypto.h"

namespace tandem::websocket {
namespace {

// Fixed by the WebSocket protocol: both ends append it to the handshake key, so any change makes
// the accept values differ.
constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

Step failWith(std::string message) { return Step{Step::error, 0, std::move(message)}; }

Step textFrame(std::string_view payload, std::int64_t since) {
  auto j = net::parseJson(payload);
  if (j.is_discarded() || !j.is_object()) return failWith("Invalid notification");
  auto it = j.find("version");
  if (it == j.end()) return failWith("Invalid notification");
  std::int64_t version = 0;
  // The JSON library also counts unsigned numbers as integers, hence the double test. A 7 parses
  // as unsigned and takes the next branch, -1 takes this one and is refused below, and
  // 9223372036854775808 or 7.0 fits neither.
  if (it->is_number_integer() && !it->is_number_unsigned())
    version = it->get<std::int64_t>();
  else if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    version = static_cast<std::int64_t>(it->get<std::uint64_t>());
  else
    return failWith("Invalid notification");
  if (version < 0) return failWith("Invalid notification");
  if (version == since) return Step{};  // nothing new yet: read the next frame
  return Step{Step::version, version, {}};
}

}  // namespace

std::string acceptValue(std::string_view handshakeKey) {
  std::string joined(handshakeKey);
  joined += kGuid;
  auto digest = crypto::sha1(joined);
  return crypto::base64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// A client has to mask its frames. A 5-byte payload gives 0x8A, 0x85, the four mask bytes and the
// masked payload, 11 bytes in all. The one-byte length form holds at most 125.
std::string pongFrame(std::string_view payload, std::array<std::uint8_t, 4> mask) {
  std::string frame;
  frame += static_cast<char>(0x8A);
  frame += static_cast<char>(0x80 | (payload.size() & 0x7F));
  for (auto m : mask) frame += static_cast<char>(m);
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

// Clears the frame state so the next header starts fresh, and remembers an error or version for
// later calls.
Step NotificationReader::finish(Step step) {
  if (step.kind == Step::error || step.kind == Step::version) done_ = step;
  header_.clear();
  payload_.clear();
  haveLength_ = false;
  length_ = 0;
  return step;
}

Step NotificationReader::next(std::string_view& input) {
  if (done_) return *done_;
  for (;;) {
    if (!haveLength_) {
      // The two fixed header bytes, then the 16-bit extended length when the short one says 126.
      std::size_t want = 2;
      // A previous call may have stopped inside the extended length, so the target is worked out
      // again from the saved header.
      if (header_.size() >= 2 && (static_cast<std::uint8_t>(header_[1]) & 0x7F) == 126) want = 4;
      while (header_.size() < want && !input.empty()) {
        header_ += input.front();
        input.remove_prefix(1);
        if (header_.size() == 2) {
          auto b0 = static_cast<std::uint8_t>(header_[0]);
          auto b1 = static_cast<std::uint8_t>(header_[1]);
          // Final fragment, no reserved bits, and unmasked: the relay never fragments or masks.
          if ((b0 & 0xF0) != 0x80 || (b1 & 0x80) != 0) return finish(failWith("Invalid notification frame"));
          if ((b1 & 0x7F) == 127) return finish(failWith("Oversize notification"));
          if ((b1 & 0x7F) == 126) want = 4;
        }
      }
      if (header_.size() < want) return Step{};
      auto b1 = static_cast<std::uint8_t>(header_[1]) & 0x7F;
      // The extended length is big-endian: 0x01 0x2C gives 256 + 44 = 300.
      length_ = b1 == 126 ? (static_cast<std::size_t>(static_cast<std::uint8_t>(header_[2])) << 8) |
                                static_cast<std::uint8_t>(header_[3])
                          : b1;
      // Checked before any payload is stored, so a declared length can't grow the buffer past the
      // limit.
      if (length_ > kMaxPayload) return finish(failWith("Oversize notification"));
      haveLength_ = true;
    }

    std::size_t take = std::min(length_ - payload_.size(), input.size());
    payload_.append(input.substr(0, take));
    input.remove_prefix(take);
    if (payload_.size() < length_) return Step{};

    auto opcode = static_cast<std::uint8_t>(header_[0]) & 0x0F;
    // Moved out first, because finish clears payload_ while the ping case still needs the bytes.
    std::string payload = std::move(payload_);
    switch (opcode) {
      case 1: {
        auto step = textFrame(payload, since_);
        if (step.kind != Step::needMore) return finish(std::move(step));
        finish(Step{});
        break;  // the version we already have: on to the next frame
      }
      case 8:
        return finish(failWith("Notification closed"));
      case 9:
        if (payload.size() > kMaxPingPayload) return finish(failWith("Invalid ping"));
        return finish(Step{Step::pong, 0, std::move(payload)});
      case 10:
        finish(Step{});
        break;
      default:
        return finish(failWith("Unexpected notification opcode"));
    }
  }
}

}  // namespace tandem::websocket
