#pragma once
// The bodies the relay reads and writes, as pure functions of their text: each request body is
// checked whole here before anything is stored, and every answer is made here. No Boost.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/storage.h"

namespace relay::messages {

// What a pull answer may hold in all: the desktop reads at most 2 MiB.
inline constexpr std::size_t kPullLimit = 2 * 1024 * 1024;
inline constexpr std::size_t kTitleLimit = 2000;  // UTF-16 code units, as the desktop counts them

// The text trimmed of white space at both ends (what JavaScript's trim() removes) and cut to its
// first `limit` UTF-16 code units; a character that would be split in two is left out whole.
// The text is valid UTF-8 (it came out of the JSON parser).
std::string cutTitle(std::string_view utf8, std::size_t limit = kTitleLimit);

// A phone operation checked and made into the payload the desktop receives.
struct PhoneOperation {
  std::string opId;
  std::string payload;
};
// The operation, or (400) what is wrong with it, in words for the client.
std::expected<PhoneOperation, std::string> phoneOperation(std::string_view body);

struct Publish {
  std::int64_t baseRevision = 0;
  std::string snapshotJson;  // compact
  std::vector<std::string> acknowledged;
};
// The publish, or (400) what is wrong with it: it needs an integer baseRevision of at least 0, an
// object snapshot with the arrays tasks, waiting and inbox, and acknowledgedOpIds, an array of
// strings.
std::expected<Publish, std::string> publish(std::string_view body);

struct PairRequest {
  std::string code;
  std::string name;
};
// nullopt (400) unless code has the token form and name, when present, is a string (trimmed and
// cut to 64 UTF-16 code units).
std::optional<PairRequest> pairRequest(std::string_view body);

bool isObject(std::string_view body);

// The string member `confirmation` of a JSON object, if there is one.
std::optional<std::string> confirmation(std::string_view body);
// The string member `deviceId`, if it is 32 lower-case hexadecimal digits.
std::optional<std::string> deviceIdOf(std::string_view body);

// The room in a pull answer for the operations' payloads, once the rest of it is written.
inline constexpr std::size_t kPullBudget = kPullLimit - 256;

std::string pullAnswer(const std::vector<Operation>& ops, std::int64_t revision, std::int64_t version);
std::string enrolAnswer(std::string_view workspaceId, std::string_view token);
std::string versionAnswer(std::int64_t version);
std::string pairAnswer(std::string_view code, int expiresIn);
std::string devicesAnswer(const std::vector<Device>& devices);
std::string privacyAnswer(bool closed, std::int64_t pending);
std::string closedAnswer();
std::string errorAnswer(std::string_view reason);
std::string pairedAnswer(std::string_view deviceId, std::string_view credential, std::string_view workspaceId);
std::string snapshotAnswer(const std::optional<Snapshot>& snapshot, std::int64_t version,
                           const std::vector<std::string>& pending);
std::string addedAnswer(std::string_view opId, std::int64_t version, bool duplicate);
// The phone socket's messages.
std::string stateMessage(std::string_view state);

bool isHexId(std::string_view text);

}  // namespace relay::messages
