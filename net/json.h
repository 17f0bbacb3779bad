#pragma once
// nlohmann/json's parser and writer, compiled once: a translation unit that calls json::parse or
// dump() itself compiles its own copy of them, some 3 s each.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace net {

// The value text holds, or a discarded value (is_discarded()) when text is not JSON.
nlohmann::json parseJson(std::string_view text);

// Whether text is exactly one JSON value.
bool isJson(std::string_view text);

// The value as compact JSON text. A string that is not valid UTF-8 throws
// nlohmann::json::type_error, unless replaceInvalid: then each bad byte becomes U+FFFD.
std::string dumpJson(const nlohmann::json& value, bool replaceInvalid = false);
std::string dumpJson(const nlohmann::ordered_json& value);

}  // namespace net
