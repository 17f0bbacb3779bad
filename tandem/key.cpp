#include "tandem/key.h"

#include <boost/url/parse.hpp>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "net/json.h"

#ifndef KORVEL_TANDEM_RELAY_DEFAULT
#error "KORVEL_TANDEM_RELAY_DEFAULT must be defined by the build"
#endif
#ifndef KORVEL_TANDEM_RELAY_HOSTS_DEFAULT
#error "KORVEL_TANDEM_RELAY_HOSTS_DEFAULT must be defined by the build"
#endif

namespace tandem {
namespace {

constexpr std::size_t kKeyTextLimit = 8192;

const std::regex& tokenForm() {
  static const std::regex form("^[a-f0-9]{32}_[A-Za-z0-9_-]{43}_[A-Za-z0-9_-]{22}$");
  return form;
}

std::string withoutTrailingSlash(std::string s) {
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A member that is missing or null reads as empty, as a decoder into a record would leave it; any
// other type than a string is a decoding error.
bool readString(const nlohmann::json& object, const char* name, std::string& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

RelaySettings RelaySettings::make(std::string origin, std::string_view hostPattern) {
  RelaySettings s;
  s.origin = withoutTrailingSlash(std::move(origin));
  try {
    s.hosts = std::make_shared<const std::regex>(std::string(hostPattern));
  } catch (const std::regex_error&) {
    s.hosts = nullptr;
  }
  return s;
}

RelaySettings RelaySettings::fromEnvironment() {
  const char* origin = std::getenv("KORVEL_TANDEM_RELAY");
  const char* hosts = std::getenv("KORVEL_TANDEM_RELAY_HOSTS");
  return make(origin && *origin ? origin : KORVEL_TANDEM_RELAY_DEFAULT,
              hosts && *hosts ? hosts : KORVEL_TANDEM_RELAY_HOSTS_DEFAULT);
}

bool hasTokenForm(std::string_view text) {
  return std::regex_match(text.begin(), text.end(), tokenForm());
}

std::string tandemKeyJSON(const TandemKey& key) {
  nlohmann::ordered_json j;
  j["origin"] = key.origin;
  j["token"] = key.token;
  j["workspaceId"] = key.workspaceId;
  return net::dumpJson(j);
}

std::expected<RelayOrigin, OriginProblem> parseRelayOrigin(std::string_view text) {
  auto url = boost::urls::parse_uri(text);
  if (!url || !url->has_authority() || url->has_userinfo() || url->has_query() || url->has_fragment() ||
      !(url->encoded_path().empty() || url->encoded_path() == "/"))
    return std::unexpected(OriginProblem::invalid);
  auto kind = url->host_type();
  std::string_view encodedHost = url->encoded_host();
  if (encodedHost.empty() || encodedHost.find('%') != std::string_view::npos ||
      !(kind == boost::urls::host_type::name || kind == boost::urls::host_type::ipv4 ||
        kind == boost::urls::host_type::ipv6))
    return std::unexpected(OriginProblem::invalid);

  RelayOrigin out;
  if (url->has_port()) {
    // Boost.URL accepts any run of digits here and wraps its number above 65535, so the digits are
    // read and bounded by hand. An empty port or a leading zero would let two spellings name one
    // origin (and the pattern see a different text than the connection); both are refused.
    std::string_view digits = url->port();
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || digits.front() == '0' || ec != std::errc{} || end != digits.data() + digits.size() ||
        value > 65535)
      return std::unexpected(OriginProblem::invalid);
    out.port = static_cast<std::uint16_t>(value);
  }

  std::string scheme(url->scheme());
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "https") return std::unexpected(OriginProblem::notHttps);

  out.host = url->host_address();
  out.authority = url->encoded_host_and_port();
  // The canonical text keeps the host as written and lower-cases only the scheme.
  out.origin = "https://" + out.authority;
  return out;
}

korvel::Result<TandemKey> checkTandemKey(std::string_view json, const RelaySettings& settings) {
  TandemKey key;
  {
    if (json.size() > kKeyTextLimit) return korvel::fail("Invalid Tandem enrollment file");
    auto parsed = net::parseJson(json);
    if (parsed.is_discarded() || !parsed.is_object() || !readString(parsed, "origin", key.origin) ||
        !readString(parsed, "token", key.token) || !readString(parsed, "workspaceId", key.workspaceId))
      return korvel::fail("Invalid Tandem enrollment file");
    if (!hasTokenForm(key.token) || key.workspaceId != std::string_view(key.token).substr(0, 32))
      return korvel::fail("Invalid Tandem enrollment file");
  }

  auto origin = parseRelayOrigin(key.origin);
  if (!origin && origin.error() == OriginProblem::invalid) return korvel::fail("Invalid Tandem origin");
  if (!origin || !settings.hosts || !std::regex_match(origin->authority, *settings.hosts))
    return korvel::fail("Tandem requires the separate HTTPS preview relay");
  key.origin = origin->origin;
  return key;
}

}  // namespace tandem
