/*
 * Runs a table of calls through the front door over a single connection and compares status, body,
 * content type and security headers with each row. The rows start from the full set of headers
 * that the guard accepts, and most refusals change or drop just one of them. At the end the core's
 * request counter must still be zero, which shows that the calls were answered without it.
 */
#include "server/tandem_interim.h"

#include <gtest/gtest.h>

#include "base/version.h"
#include "server/front_door_rig.h"

namespace server::testing {
namespace {

using bhttp::verb;

// The two-byte body makes prepare_payload set a Content-Length, for the GET as well, so each case
// leaves the server a body to deal with.
bhttp::request<bhttp::string_body> call(verb method, std::string action,
                                        std::vector<std::pair<std::string, std::string>> headers) {
  auto req = previewRequest(method, "/api/tandem/" + action);
  for (const auto& [name, value] : headers) req.set(name, value);
  req.body() = "{}";
  req.prepare_payload();
  return req;
}

const std::vector<std::pair<std::string, std::string>> page = {
    {"X-Korvel", korvel::markerValue}, {"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://127.0.0.1:38653"}};

auto without(std::string name) {
  auto h = page;
  std::erase_if(h, [&](const auto& p) { return p.first == name; });
  return h;
}

// Dropping the old entry first keeps the name unique in the list; without gets its own copy of
// name, so moving it afterwards is fine.
auto with(std::string name, std::string value) {
  auto h = without(name);
  h.emplace_back(std::move(name), std::move(value));
  return h;
}

TEST(InterimTandemApi, GuardThenStatusOr503) {
  FrontDoorRig rig;
  struct Case {
    const char* what;
    verb method;
    std::string action;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
    std::string body;
  };
  // Compared byte for byte, including the final newline; nlohmann::json writes object keys in
  // alphabetical order.
  const std::string status = "{\"available\":true,\"configured\":false,\"preview\":false}\n";
  const Case cases[] = {
      {"the page asks for status", verb::post, "status", page, 200, status},
      {"from the localhost origin", verb::post, "status", with("Origin", "http://localhost:38653"), 200, status},
      {"escaped action", verb::post, "st%61tus", page, 200, status},
      {"a GET", verb::get, "status", page, 403, "Forbidden\n"},
      {"no marker", verb::post, "status", without("X-Korvel"), 403, "Forbidden\n"},
      {"another marker", verb::post, "status", with("X-Korvel", "8.34"), 403, "Forbidden\n"},
      {"cross-site", verb::post, "status", with("Sec-Fetch-Site", "same-site"), 403, "Forbidden\n"},
      {"no fetch site", verb::post, "status", without("Sec-Fetch-Site"), 403, "Forbidden\n"},
      {"no origin", verb::post, "status", without("Origin"), 403, "Forbidden\n"},
      {"relay action", verb::post, "pull", page, 503, "Tandem preview is not configured\n"},
      {"enable", verb::post, "enable", page, 503, "Tandem preview is not configured\n"},
      {"empty action", verb::post, "", page, 503, "Tandem preview is not configured\n"},
      {"status with a tail", verb::post, "status/", page, 503, "Tandem preview is not configured\n"},
  };
  auto c = rig.connect();  // every answer leaves the connection usable
  for (const auto& k : cases) {
    // The cases share one connection, so body bytes left over from one call would be parsed as the
    // start of the next request and spoil a later row.
    auto res = c.roundTrip(call(k.method, k.action, k.headers));
    EXPECT_EQ(res.result_int(), k.status) << k.what;
    EXPECT_EQ(res.body(), k.body) << k.what;
    EXPECT_EQ(res[bhttp::field::content_type], k.status == 200 ? "application/json" : "text/plain; charset=utf-8")
        << k.what;
    EXPECT_TRUE(carriesSecurityHeaders(res)) << k.what;
    EXPECT_TRUE(res.keep_alive()) << k.what;
  }
  EXPECT_EQ(rig.core->state().requests.load(), 0);
}

}  // namespace
}  // namespace server::testing
