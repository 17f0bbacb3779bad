/*
 * Checks the policy functions directly, without a server or socket. Most tests run a table of
 * inputs with expected results through one function; EXPECT macros let the loop go on after a
 * failure, and the streamed input tells which row failed. The rows sit mainly at the edges of a
 * rule, so a changed rule should show up as a changed row.
 */
#include "server/front_door_policy.h"

#include <gtest/gtest.h>

namespace server {
namespace {

// If derive fails, the failure is recorded and the test goes on with empty strings instead of
// reading a missing value.
PreviewOrigins origins() {
  auto o = PreviewOrigins::derive("http://127.0.0.1:38653");
  EXPECT_TRUE(o.has_value());
  return o.value_or(PreviewOrigins{});
}

TEST(FrontDoorPolicy, DerivesBothOriginsAndHosts) {
  auto o = origins();
  EXPECT_EQ(o.preview, "http://127.0.0.1:38653");
  EXPECT_EQ(o.localhost, "http://localhost:38653");
  EXPECT_EQ(o.previewHost, "127.0.0.1:38653");
  EXPECT_EQ(o.localhostHost, "localhost:38653");

  // Each text breaks one rule: no scheme, no port, a port above 65535, a path (the lone slash),
  // another scheme, user information.
  for (auto bad : {"127.0.0.1:38653", "http://127.0.0.1", "http://127.0.0.1:99999", "http://127.0.0.1:38653/",
                   "ftp://127.0.0.1:38653", "http://u@127.0.0.1:38653"})
    EXPECT_FALSE(PreviewOrigins::derive(bad).has_value()) << bad;
}

TEST(FrontDoorPolicy, HostMustBeOneOfTheTwoExactly) {
  struct Case {
    std::string_view host;
    bool accepted;
  };
  // The refused rows include values that mean the same to a person, such as other letter case, a
  // trailing space or the port as 038653, since the comparison is on the text alone.
  const Case cases[] = {
      {"127.0.0.1:38653", true},  {"localhost:38653", true},   {"127.0.0.1", false},
      {"localhost", false},       {"[::1]:38653", false},      {"LOCALHOST:38653", false},
      {"Localhost:38653", false}, {"127.0.0.1:38654", false},  {"127.0.0.1:38653 ", false},
      {"", false},                {"127.0.0.1:038653", false}, {"evil.example:38653", false},
  };
  auto o = origins();
  for (const auto& c : cases) EXPECT_EQ(o.acceptsHost(c.host), c.accepted) << c.host;
}

TEST(FrontDoorPolicy, OriginMustBeOneOfTheTwoExactly) {
  struct Case {
    std::string_view origin;
    bool accepted;
  };
  const Case cases[] = {
      {"http://127.0.0.1:38653", true},        {"http://localhost:38653", true},
      {"null", false},                         {"http://localhost:38653/", false},
      {"https://127.0.0.1:38653", false},      {"http://127.0.0.1:386530", false},
      {"http://127.0.0.1:38653.evil", false},  {"HTTP://127.0.0.1:38653", false},
  };
  auto o = origins();
  for (const auto& c : cases) EXPECT_EQ(o.acceptsOrigin(c.origin), c.accepted) << c.origin;
}

TEST(FrontDoorPolicy, ApiRefusesOtherSitesByFetchSite) {
  struct Case {
    std::string_view path;
    std::string_view site;
    bool refused;
  };
  // "/api" and "/apix/" lie just outside the "/api/" prefix. The health path is refused although
  // it begins with "/api/tandem", because the exempt prefix ends in a slash. The value is not
  // trimmed, so "cross-site " with its space passes.
  const Case cases[] = {
      {"/api/window", "cross-site", true},   {"/api/data", "same-site", true},
      {"/api/data", "Cross-Site", true},     {"/api/tandem/status", "cross-site", false},
      {"/api/data", "same-origin", false},   {"/api/data", "none", false},
      {"/api/data", "", false},              {"/api/data", "cross-site ", false},
      {"/style.css", "cross-site", false},   {"/", "same-site", false},
      {"/api", "cross-site", false},         {"/apix/", "cross-site", false},
      {"/api/tandem-preview-health", "cross-site", true},
  };
  // Both values are printed because "/api/data" appears in several rows.
  for (const auto& c : cases) EXPECT_EQ(crossSiteRefused(c.path, c.site), c.refused) << c.path << " " << c.site;
}

TEST(FrontDoorPolicy, DecodesThePathOnly) {
  struct Case {
    std::string_view target;
    std::optional<std::string> path;
  };
  // "+" stays as it is, since only form data uses it for a space. "/a?%zz" succeeds because the
  // bad escape is in the query. The "%00" row gives its length, 2, as a plain literal would end at
  // the zero byte.
  const Case cases[] = {
      {"/", "/"},
      {"/index.html?intro=1", "/index.html"},
      {"/app%2Ejs", "/app.js"},
      {"/a%2fb", "/a/b"},
      {"/%41%62", "/Ab"},
      {"/a+b", "/a+b"},
      {"/a?%zz", "/a"},
      {"/%00", std::string("/\0", 2)},
      {"/%zz", std::nullopt},
      {"/%4", std::nullopt},
      {"/%", std::nullopt},
      {"*", std::nullopt},
      {"http://127.0.0.1:38653/", std::nullopt},
      {"", std::nullopt},
  };
  // Compares optionals, so a refused target is distinct from an empty path.
  for (const auto& c : cases) EXPECT_EQ(decodePath(c.target), c.path) << c.target;
}

TEST(FrontDoorPolicy, RouteTable) {
  struct Case {
    std::string_view path;
    Route route;
    std::string_view file;
  };
  // Near misses of the table, such as a trailing slash, a capital letter or a doubled slash, must
  // reach the proxy; nothing is normalised to make them fit.
  const Case cases[] = {
      {"/api/tandem-preview-health", Route::healthProbe, ""},
      {"/api/tandem-preview-health/", Route::proxy, ""},
      {"/api/tandem/", Route::tandem, ""},
      {"/api/tandem/status", Route::tandem, ""},
      {"/api/tandem/a/b", Route::tandem, ""},
      {"/api/tandem", Route::proxy, ""},
      {"/api/tandemx/status", Route::proxy, ""},
      {"/", Route::builtIn, "index.html"},
      {"/index.html", Route::builtIn, "index.html"},
      {"/app.js", Route::builtIn, "app.js"},
      {"/tandem.js", Route::builtIn, "tandem.js"},
      {"/tandem-qr.js", Route::builtIn, "tandem-qr.js"},
      {"/Korvel-Privacy-Policy.txt", Route::builtIn, "Korvel-Privacy-Policy.txt"},
      {"/Tandem-Privacy-Notice.txt", Route::builtIn, "Tandem-Privacy-Notice.txt"},
      {"/Korvel-License-Agreement.txt", Route::builtIn, "Korvel-License-Agreement.txt"},
      {"/app.js/", Route::proxy, ""},
      {"/App.js", Route::proxy, ""},
      {"//index.html", Route::proxy, ""},
      {"/web/index.html", Route::proxy, ""},
      {"/style.css", Route::proxy, ""},
      {"/api/data", Route::proxy, ""},
      {"", Route::proxy, ""},
  };
  for (const auto& c : cases) {
    auto m = route(c.path);
    EXPECT_EQ(m.route, c.route) << c.path;
    // Also proves that routes other than builtIn leave the file empty.
    EXPECT_EQ(m.file, c.file) << c.path;
  }
}

TEST(FrontDoorPolicy, ContentTypeByEnding) {
  EXPECT_EQ(contentTypeFor("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(contentTypeFor("Korvel-License-Agreement.txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(contentTypeFor("tandem-qr.js"), "text/javascript; charset=utf-8");
  // The ending includes its dot, so a bare "html" falls through to JavaScript.
  EXPECT_EQ(contentTypeFor("html"), "text/javascript; charset=utf-8");
}

TEST(FrontDoorPolicy, IntroMarkerReplacesOnlyTheFirstBody) {
  // The escaped tag must not match, and the second real "<body>" must survive, which shows that
  // one replacement is made.
  std::string html = "<html><body><p>&lt;body&gt;</p><body></html>";
  EXPECT_TRUE(markIntroComplete(html));
  EXPECT_EQ(html, R"(<html><body data-intro-complete="true"><p>&lt;body&gt;</p><body></html>)");
  EXPECT_EQ(std::string_view(R"(<body data-intro-complete="true">)").size(), 33u);

  // An opening tag with an attribute is not the exact text searched for, so the page must come
  // back unchanged.
  std::string none = "<html><body class=x></html>";
  EXPECT_FALSE(markIntroComplete(none));
  EXPECT_EQ(none, "<html><body class=x></html>");
}

}  // namespace
}  // namespace server
