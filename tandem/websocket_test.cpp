/*
 * Checks the handshake value, the bytes of a pong and the frame reader without opening a
 * connection. Server frames are assembled by hand in frame(), with text() and extendedHeader() as
 * shortcuts, so that a case can also hold a frame that breaks the rules. run() cuts those bytes
 * into pieces, feeds them to a new reader and turns the reported steps into strings such as
 * "version:5", which the table test compares with the expected list. Its rows run with several
 * piece sizes, because the reader has to carry a half-read frame from one call to the next.
 */
#include "tandem/websocket.h"

#include <gtest/gtest.h>

#include <vector>

namespace tandem::websocket {
namespace {

// A server frame: first byte as given, the payload with a 7-bit, 16-bit or 64-bit length field.
std::string frame(std::uint8_t first, std::string_view payload, bool masked = false, int lengthBits = 0) {
  std::string out(1, static_cast<char>(first));
  std::uint8_t mask = masked ? 0x80 : 0;
  // 125 is the largest size the 7-bit field can state, since 126 and 127 announce the longer
  // forms. The 64-bit form is used only when a case asks for it.
  if (lengthBits == 0) lengthBits = payload.size() < 126 ? 7 : 16;
  if (lengthBits == 7) {
    out += static_cast<char>(mask | payload.size());
  } else if (lengthBits == 16) {
    out += static_cast<char>(mask | 126);
    // The length goes high byte first: 4096 becomes 0x10 0x00.
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xFF);
  } else {
    out += static_cast<char>(mask | 127);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> (8 * i)) & 0xFF);
  }
  // The key is written but the payload after it stays plain; the one masked case expects a
  // refusal, not a decoded text.
  if (masked) out += std::string("\x01\x02\x03\x04", 4);
  out += payload;
  return out;
}

// 0x81 is the final-frame bit 0x80 plus opcode 1, text.
std::string text(std::string_view payload) { return frame(0x81, payload); }

// A length field claiming `length` bytes in the 16-bit form, with no payload behind it.
std::string extendedHeader(std::uint8_t first, std::size_t length) {
  // The mask bit stays clear, as in a server's frame. A length of 200 gives the bytes 0x00 0xC8,
  // so cutting this header to three bytes leaves the reader with half a length.
  return std::string{static_cast<char>(first), static_cast<char>(126), static_cast<char>(length >> 8),
                     static_cast<char>(length & 0xFF)};
}

// Feeds bytes in pieces of `piece` bytes and describes every step that is not needMore; "more" at
// the end when the input ran out before the reader finished.
std::vector<std::string> run(const std::string& bytes, std::int64_t since, std::size_t piece) {
  NotificationReader reader(since);
  std::vector<std::string> steps;
  // The piece size must be above zero, or the loop would not advance; substr shortens the last
  // piece to what is left.
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    std::string_view input = std::string_view(bytes).substr(at, piece);
    // One piece can hold several frames, so next() is asked again until it answers needMore. A
    // pong leaves the reader running, while a version or an error ends the run and whatever bytes
    // remain are not fed.
    for (;;) {
      auto step = reader.next(input);
      if (step.kind == Step::needMore) break;
      if (step.kind == Step::pong) steps.push_back("pong:" + step.text);
      if (step.kind == Step::version) return steps.push_back("version:" + std::to_string(step.value)), steps;
      if (step.kind == Step::error) return steps.push_back("error:" + step.text), steps;
    }
  }
  steps.push_back("more");
  return steps;
}

TEST(WebSocketHandshake, AcceptValueFollowsTheStandard) {
  // Key and answer are the example pair of RFC 6455.
  EXPECT_EQ(acceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketPong, IsFinalMaskedAndEchoesThePayload) {
  // 125 bytes is the longest payload a ping may carry. The first byte differs from the others so
  // that a payload shifted by one position would show.
  std::string payload(125, 'p');
  payload[0] = 'A';
  auto pong = pongFrame(payload, {0x11, 0x22, 0x33, 0x44});
  ASSERT_EQ(pong.size(), 2u + 4 + 125);
  EXPECT_EQ(static_cast<std::uint8_t>(pong[0]), 0x8A);
  EXPECT_EQ(static_cast<std::uint8_t>(pong[1]), 0x80 | 125);
  EXPECT_EQ(pong.substr(2, 4), "\x11\x22\x33\x44");
  // Payload byte i is XORed with key byte i modulo 4. The payload starts at offset 6, so offset 10
  // holds byte 4 and uses the first key byte again.
  EXPECT_EQ(static_cast<std::uint8_t>(pong[6]), 'A' ^ 0x11);
  EXPECT_EQ(static_cast<std::uint8_t>(pong[7]), 'p' ^ 0x22);
  EXPECT_EQ(static_cast<std::uint8_t>(pong[10]), 'p' ^ 0x11);
  // An empty payload still carries the four key bytes, which makes six bytes in total.
  EXPECT_EQ(pongFrame("", {1, 2, 3, 4}), std::string("\x8A\x80\x01\x02\x03\x04", 6));
}

TEST(NotificationReader, FollowsEveryFrameRuleHoweverTheBytesArrive) {
  // The JSON text is 13 characters long, so the spaces bring it to exactly kMaxPayload. JSON
  // permits trailing spaces, so the 4096-byte frame must still yield its version, and one more
  // space must turn it into an oversize error.
  const std::string padded4096 = "{\"version\":9}" + std::string(4096 - 13, ' ');
  const std::string padded4097 = padded4096 + " ";
  const std::string ping125(125, 'x');
  const std::string ping126(126, 'x');
  struct Case {
    const char* name;
    std::string bytes;
    std::int64_t since;
    std::vector<std::string> steps;
  } cases[] = {
      {"a new version", text(R"({"version":5})"), 3, {"version:5"}},
      {"version 0 is news to a wait after 4", text(R"({"version":0})"), 4, {"version:0"}},
      {"the known version is skipped", text(R"({"version":3})") + text(R"({"version":7,"x":1})"), 3, {"version:7"}},
      {"a smaller version ends the wait too", text(R"({"version":2})"), 3, {"version:2"}},
      {"only the known version: keep reading", text(R"({"version":3})"), 3, {"more"}},
      {"version missing", text(R"({"v":1})"), 0, {"error:Invalid notification"}},
      {"version null", text(R"({"version":null})"), 0, {"error:Invalid notification"}},
      {"version negative", text(R"({"version":-1})"), 0, {"error:Invalid notification"}},
      {"version fractional", text(R"({"version":1.5})"), 0, {"error:Invalid notification"}},
      {"version as text", text(R"({"version":"4"})"), 0, {"error:Invalid notification"}},
      {"version beyond 64 bits", text(R"({"version":18446744073709551615})"), 0, {"error:Invalid notification"}},
      {"not an object", text("[1]"), 0, {"error:Invalid notification"}},
      {"not JSON", text("version 4"), 0, {"error:Invalid notification"}},
      {"masked", frame(0x81, R"({"version":5})", true), 0, {"error:Invalid notification frame"}},
      {"not final", frame(0x01, R"({"version":5})"), 0, {"error:Invalid notification frame"}},
      {"reserved bit 1", frame(0xC1, R"({"version":5})"), 0, {"error:Invalid notification frame"}},
      {"reserved bit 2", frame(0xA1, R"({"version":5})"), 0, {"error:Invalid notification frame"}},
      {"reserved bit 3", frame(0x91, R"({"version":5})"), 0, {"error:Invalid notification frame"}},
      {"4096 bytes through the 16-bit length", frame(0x81, padded4096), 0, {"version:9"}},
      {"4097 bytes", extendedHeader(0x81, 4097) + padded4097, 0, {"error:Oversize notification"}},
      {"a 64-bit length", frame(0x81, R"({"version":5})", false, 64), 0, {"error:Oversize notification"}},
      {"close", frame(0x88, ""), 0, {"error:Notification closed"}},
      {"ping of 125 bytes, then news", frame(0x89, ping125) + text(R"({"version":1})"), 0,
       {"pong:" + ping125, "version:1"}},
      {"ping of 126 bytes", frame(0x89, ping126), 0, {"error:Invalid ping"}},
      {"pong is ignored", frame(0x8A, "hi") + text(R"({"version":1})"), 0, {"version:1"}},
      {"continuation", frame(0x80, "x"), 0, {"error:Unexpected notification opcode"}},
      {"binary", frame(0x82, R"({"version":5})"), 0, {"error:Unexpected notification opcode"}},
      {"opcode 3", frame(0x83, ""), 0, {"error:Unexpected notification opcode"}},
      {"opcode 11", frame(0x8B, ""), 0, {"error:Unexpected notification opcode"}},
      {"opcode 15", frame(0x8F, ""), 0, {"error:Unexpected notification opcode"}},
      {"cut off in the payload", text(R"({"version":5})").substr(0, 6), 0, {"more"}},
      {"cut off in the extended length", extendedHeader(0x81, 200).substr(0, 3), 0, {"more"}},
  };
  // Pieces of one byte split the stream at each possible place, including inside the header and
  // the extended length; the whole input at once covers several frames in a single call.
  for (const auto& c : cases)
    for (std::size_t piece : {c.bytes.size(), std::size_t{1}, std::size_t{2}, std::size_t{3}})
      EXPECT_EQ(run(c.bytes, c.since, piece), c.steps) << c.name << " in pieces of " << piece;
}

TEST(NotificationReader, StaysFinishedAfterAnError) {
  NotificationReader reader(0);
  // The second frame would report version 4 if the reader went on after its error, so the repeated
  // message shows that it did not.
  std::string bytes = frame(0x82, "x") + text(R"({"version":4})");
  std::string_view input(bytes);
  EXPECT_EQ(reader.next(input).text, "Unexpected notification opcode");
  EXPECT_EQ(reader.next(input).text, "Unexpected notification opcode");
}

}  // namespace
}  // namespace tandem::websocket
