#pragma once
// The decisions of the local Tandem API that depend only on the request's text: the guard, the
// action, the body checks and the answers the host writes itself. Pure code, so every rule is
// tested without a server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "tandem/key.h"

namespace tandem::api {

// The preview origin with its first "127.0.0.1" replaced by "localhost".
std::string localhostTwin(std::string_view previewOrigin);

struct GuardInput {
  std::string_view method;
  std::optional<std::string_view> marker;     // X-Korvel
  std::optional<std::string_view> fetchSite;  // Sec-Fetch-Site
  std::optional<std::string_view> origin;     // Origin
};

// Only the planner's own page passes: POST, "X-Korvel: <core version>", a same-origin fetch, and
// an Origin that is one of the two preview origins.
bool guardPasses(const GuardInput& in, std::string_view previewOrigin, std::string_view localhostOrigin);

// The action is the decoded path after "/api/tandem/" (the query plays no part); nullopt when the
// target is not under that prefix or cannot be decoded.
std::optional<std::string> actionOf(std::string_view target);

// Body checks of enable, reconnect and wait: the body must be exactly one JSON object.
bool hasConsent(std::string_view body);
bool hasReconnectConfirmation(std::string_view body);
// The member `since` as a non-negative integer (missing or null counts as 0); nullopt otherwise.
std::optional<std::int64_t> waitSince(std::string_view body);

bool isJSON(std::string_view body);

// Compact JSON with object members in alphabetical order, followed by a line feed.
std::string tandemJSON(const nlohmann::json& value);

std::string queryEscape(std::string_view text);

// The answer to `pair` from the relay's 200 answer: {"expiresIn":N,"url":origin + "/#pair=" + code}.
// Fails (the caller answers "Invalid pairing response") unless the code has the token form and
// belongs to this key's workspace, and expiresIn is an integer above 0.
korvel::Result<std::string> pairingAnswer(std::string_view relayBody, const TandemKey& key);

// The bodies the host writes itself.
std::string statusAnswer(bool available, bool configured);
std::string configuredAnswer();
std::string versionAnswer(std::int64_t version);

}  // namespace tandem::api
