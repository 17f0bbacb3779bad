/*
 * Decides from the text of a request whether it may proceed, which action it names and what its
 * body grants, and builds the answers the host writes itself. The body checks and the pairing
 * answer all start from one strict step that yields a parsed JSON object or nothing. No state is
 * kept between calls, so a refusal shows only in the return value: false, nullopt or a failed
 * Result.
 */
#include "tandem/api_checks.h"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "base/version.h"
#include "net/json.h"

namespace tandem::api {
namespace {

using nlohmann::json;

// Text that does not parse comes back as a discarded value, so an empty body or two objects in a
// row end as nullopt, like a valid array or bare number.
std::optional<json> object(std::string_view body) {
  auto j = net::parseJson(body);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// An integer member as a signed 64-bit value; nullopt for every other type or range.
std::optional<std::int64_t> integer(const json& j) {
  // Must come before the signed test: nlohmann::json also reports unsigned numbers as integers,
  // and reading 9223372036854775808 as signed would wrap to a negative value instead of being
  // refused.
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (j.is_number_integer()) return j.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::string localhostTwin(std::string_view previewOrigin) {
  std::string out(previewOrigin);
  if (auto at = out.find("127.0.0.1"); at != std::string::npos) out.replace(at, 9, "localhost");
  return out;
}

bool guardPasses(const GuardInput& in, std::string_view previewOrigin, std::string_view localhostOrigin) {
  // Each header is tested for presence before it is dereferenced, and the comparisons are exact,
  // so "post" fails.
  if (in.method != "POST" || !in.marker || *in.marker != korvel::markerValue) return false;
  if (!in.fetchSite || *in.fetchSite != "same-origin") return false;
  return in.origin && (*in.origin == previewOrigin || *in.origin == localhostOrigin);
}

std::optional<std::string> actionOf(std::string_view target) {
  auto url = boost::urls::parse_origin_form(target);
  if (!url) return std::nullopt;
  std::string path = url->path();
  constexpr std::string_view prefix = "/api/tandem/";
  // The prefix is compared after percent-decoding; a shorter path such as "/api/tandem" simply
  // compares unequal, so substr below never starts past the end.
  if (path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return path.substr(prefix.size());
}

bool hasConsent(std::string_view body) {
  auto j = object(body);
  if (!j) return false;
  auto it = j->find("consent");
  // The type test comes first because get<bool>() throws on a string or number.
  return it != j->end() && it->is_boolean() && it->get<bool>();
}

bool hasReconnectConfirmation(std::string_view body) {
  auto j = object(body);
  if (!j) return false;
  auto it = j->find("confirmation");
  return it != j->end() && it->is_string() && it->get<std::string>() == "RECONNECT";
}

std::optional<std::int64_t> waitSince(std::string_view body) {
  auto j = object(body);
  if (!j) return std::nullopt;
  auto it = j->find("since");
  if (it == j->end() || it->is_null()) return 0;
  auto since = integer(*it);
  if (!since || *since < 0) return std::nullopt;
  return since;
}

bool isJSON(std::string_view body) { return net::isJson(body); }

// nlohmann::json keeps object members in a sorted map, so dump() writes them alphabetically.
std::string tandemJSON(const json& value) { return net::dumpJson(value) + "\n"; }

std::string queryEscape(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // The unsigned loop variable keeps both indexes within 0 to 15: byte 0xC3 gives "%C3".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

korvel::Result<std::string> pairingAnswer(std::string_view relayBody, const TandemKey& key) {
  auto j = object(relayBody);
  if (!j) return korvel::fail("pairing answer is not an object");
  std::string code;
  if (auto it = j->find("code"); it != j->end() && !it->is_null()) {
    if (!it->is_string()) return korvel::fail("pairing code is not a string");
    code = it->get<std::string>();
  }
  // A missing or null lifetime stays 0 and is refused by the range test below; nullopt marks a
  // wrong type.
  std::optional<std::int64_t> expiresIn = 0;
  if (auto it = j->find("expiresIn"); it != j->end() && !it->is_null()) expiresIn = integer(*it);
  if (!expiresIn) return korvel::fail("pairing lifetime is not an integer");
  // A missing code is still empty here and fails the token form.
  if (!hasTokenForm(code) || *expiresIn <= 0 || std::string_view(code).substr(0, 32) != key.workspaceId)
    return korvel::fail("pairing code does not belong to this workspace");
  json answer = {{"expiresIn", *expiresIn}, {"url", key.origin + "/#pair=" + queryEscape(code)}};
  return tandemJSON(answer);
}

std::string statusAnswer(bool available, bool configured) {
  return tandemJSON(json{{"available", available}, {"configured", configured}, {"preview", false}});
}

std::string configuredAnswer() { return tandemJSON(json{{"configured", true}}); }

std::string versionAnswer(std::int64_t version) { return tandemJSON(json{{"version", version}}); }

}  // namespace tandem::api
