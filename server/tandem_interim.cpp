/*
 * Answers Tandem calls with no bridge behind them: a guard on method and headers comes first, then
 * the action name from the decoded path picks the answer. The factory builds the accepted origins
 * once and shares them, read-only, with the coroutine of each request. A refused call gets its 403
 * before its body is read here; one that passes has its body read first.
 */
#include "server/tandem_interim.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "base/version.h"
#include "net/json.h"
#include "server/front_door_policy.h"

namespace server {
namespace {

namespace asio = net::http::asio;
namespace bhttp = net::http::bhttp;
using net::http::Exchange;
using net::http::Response;

// Bodies are read through this limit and dropped, so the connection survives the answer.
constexpr std::uint64_t bodyLimit = 2 * 1024 * 1024;

struct Origins {
  std::string preview;
  std::string localhost;
};

// Only the planner's own page passes: a POST carrying the marker header, made same-origin from
// one of the preview origins.
bool guardPasses(const Exchange& ex, const Origins& origins) {
  const auto& h = ex.header();
  if (h.method() != bhttp::verb::post || h["X-Korvel"] != korvel::markerValue) return false;
  // A missing field reads as an empty string, so a request without this header is refused too.
  if (h["Sec-Fetch-Site"] != "same-origin") return false;
  auto origin = h.find(bhttp::field::origin);
  return origin != h.end() && (origin->value() == origins.preview || origin->value() == origins.localhost);
}

asio::awaitable<Response> answer(std::shared_ptr<const Origins> origins, Exchange& ex) {
  if (!guardPasses(ex, *origins)) co_return net::http::textResponse(ex, bhttp::status::forbidden, "Forbidden");

  auto path = decodePath(ex.header().target());
  std::string action = path && path->starts_with(tandemPrefix) ? path->substr(tandemPrefix.size()) : std::string{};
  const unsigned version = ex.header().version();
  auto unconfigured = net::http::textResponse(ex, bhttp::status::service_unavailable, "Tandem preview is not configured");
  co_await net::http::readBody(ex, bodyLimit);

  // The whole rest of the path must match: "st%61tus" has been decoded to "status" by now, while
  // "status/" gets the 503, as does a path that cannot be decoded.
  if (action != "status") co_return unconfigured;
  Response res{bhttp::status::ok, version};
  res.set(bhttp::field::content_type, "application/json");
  nlohmann::json status = {{"available", true}, {"configured", false}, {"preview", false}};
  res.body() = net::dumpJson(status) + "\n";
  co_return res;
}

}  // namespace

TandemApi interimTandemApi(std::string previewOrigin) {
  auto origins = std::make_shared<const Origins>(Origins{previewOrigin, localhostOrigin(previewOrigin)});
  return [origins](Exchange& ex) { return answer(origins, ex); };
}

}  // namespace server
