/*
 * Wraps nlohmann/json's parser and writer in plain functions that keep no state between calls.
 */
#include "net/json.h"

namespace net {

// The null is an unused parser callback; false turns exceptions off, so bad text yields a
// discarded value.
nlohmann::json parseJson(std::string_view text) { return nlohmann::json::parse(text, nullptr, false); }

bool isJson(std::string_view text) { return nlohmann::json::accept(text); }

std::string dumpJson(const nlohmann::json& value, bool replaceInvalid) {
  return value.dump(-1, ' ', false,
                    replaceInvalid ? nlohmann::json::error_handler_t::replace : nlohmann::json::error_handler_t::strict);
}

std::string dumpJson(const nlohmann::ordered_json& value) { return value.dump(); }

}  // namespace net
