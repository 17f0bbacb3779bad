/*
 * Checks the header rewriting by value: a test builds a field set from name and value pairs, lets
 * one function change it in place, and compares the outcome with an expected list. Both sides go
 * through the same normal form, so rows may list different names in any order and case, while
 * repeated fields must still agree in number, value and order. The tables cover the security
 * headers, the removal of hop-by-hop fields and both directions of the proxy: requests turned from
 * the preview origin to the core's, and answers turned back.
 */
#include "server/headers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "base/version.h"

namespace server {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

bhttp::fields make(const Headers& headers) {
  bhttp::fields f;
  // insert() keeps earlier fields of the same name where set() would replace them, so a row can
  // hold duplicates such as two Host fields.
  for (const auto& [name, value] : headers) f.insert(name, value);
  return f;
}

// Names compare without regard to case, and the order of different names does not matter.
Headers normal(const bhttp::fields& f) {
  Headers out;
  for (const auto& h : f) {
    std::string name(h.name_string());
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    out.emplace_back(name, std::string(h.value()));
  }
  // The sort has to be stable: fields of one name keep their relative order, so two Accept fields
  // that changed places would fail the comparison.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Expected lists take the same way through a field set as the actual result, so whatever the
// container does to grouping applies to both sides.
Headers normal(const Headers& h) { return normal(make(h)); }

// The core listens on 41000 and the preview on 38653 throughout the tables. No secret is given, so
// rows that use these origins expect no X-Korvel-Secret in the result.
const ProxyOrigins origins{"http://127.0.0.1:41000", "127.0.0.1:41000", "http://127.0.0.1:38653",
                           "http://localhost:38653"};

// The exact values are spelled out here, so a change to the policy in the server fails both
// PreviewHeaders tests until this list follows.
const Headers security = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
     "media-src 'self' blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
     "form-action 'none'"},
};

// Takes the first list by value, so a shared prefix such as host stays unchanged from row to row.
// It only appends: a name present in both lists would be expected twice.
Headers plus(Headers a, const Headers& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PreviewHeaders, SetsTheFiveReplacingEarlierValues) {
  // Two earlier Cache-Control fields show that replacing means removing every old copy: exactly
  // one, no-store, may be left, while the unrelated Content-Type stays.
  auto f = make({{"Cache-Control", "max-age=60"}, {"Cache-Control", "public"}, {"Content-Type", "text/html"}});
  previewHeaders(f);
  EXPECT_EQ(normal(f), normal(plus({{"Content-Type", "text/html"}}, security)));
}

TEST(PreviewHeaders, UnderneathKeepsWhatTheHandlerSet) {
  auto f = make({{"Content-Type", "application/json"}, {"Cache-Control", "private"}});
  previewHeadersUnderneath(f);
  Headers expected = {{"Content-Type", "application/json"}, {"Cache-Control", "private"}};
  // The handler's own "private" has to win over "no-store", so that entry is left out; the other
  // four were not set by the handler and must be filled in.
  for (const auto& h : security)
    if (h.first != "Cache-Control") expected.push_back(h);
  EXPECT_EQ(normal(f), normal(expected));
}

TEST(ProxyHeaders, HopByHopHeadersGo) {
  struct Case {
    const char* what;
    Headers in;
    Headers out;
  };
  // In the first row proxy-x goes although Connection does not name it, while X-Korvel and
  // Sec-Fetch-Site stay. The second row needs the lists of both Connection fields split at commas,
  // trimmed and compared without case. In the third, naming Content-Length does not remove it,
  // since the receiver could no longer tell where the body ends, but Cookie, named beside it, does
  // go.
  const Case cases[] = {
      {"the standard ones",
       {{"Connection", "keep-alive"}, {"Keep-Alive", "timeout=5"}, {"TE", "trailers"}, {"Trailer", "X-Sum"},
        {"Upgrade", "websocket"}, {"Proxy-Authorization", "Basic eA=="}, {"Proxy-Connection", "keep-alive"},
        {"proxy-x", "1"}, {"X-Korvel", korvel::markerValue}, {"Sec-Fetch-Site", "same-origin"}},
       {{"X-Korvel", korvel::markerValue}, {"Sec-Fetch-Site", "same-origin"}}},
      {"named by Connection, over several fields and in any case",
       {{"Connection", "x-one, X-TWO"}, {"connection", " x-three "}, {"X-One", "1"}, {"x-two", "2"},
        {"X-Three", "3"}, {"X-Four", "4"}},
       {{"X-Four", "4"}}},
      {"framing survives being named",
       {{"Connection", "Content-Length, Transfer-Encoding, Cookie"}, {"Content-Length", "3"}, {"Cookie", "a=b"}},
       {{"Content-Length", "3"}}},
      {"nothing to remove", {{"Accept", "*/*"}, {"Accept", "text/html"}}, {{"Accept", "*/*"}, {"Accept", "text/html"}}},
  };
  for (const auto& c : cases) {
    auto f = make(c.in);
    removeHopByHop(f);
    EXPECT_EQ(normal(f), normal(c.out)) << c.what;
  }
}

TEST(ProxyHeaders, RequestRewrites) {
  using net::http::BodyFraming;
  struct Case {
    const char* what;
    Headers in;
    Headers out;
    // Rows that leave this out stand for a request without a body, and their expected lists hold
    // no framing field.
    BodyFraming framing = {};  // as the server's parser read the body
  };
  const BodyFraming chunked{BodyFraming::Kind::chunked, 0};
  const Headers host = {{"Host", "127.0.0.1:41000"}};
  // Origin and Referer move from either preview origin to the core's. A Referer changes only when
  // a slash follows the origin: a bare prefix match would turn port 386530 into 410000, so that
  // row must come out as it went in. Framing follows the third value rather than the fields: "5,
  // 5" read as length 5 leaves as "5", and a gzip coding with no body leaves nothing.
  const Case cases[] = {
      {"preview origin", {{"Host", "127.0.0.1:38653"}, {"Origin", "http://127.0.0.1:38653"}},
       plus(host, {{"Origin", "http://127.0.0.1:41000"}})},
      {"localhost origin", {{"Host", "localhost:38653"}, {"Origin", "http://localhost:38653"}},
       plus(host, {{"Origin", "http://127.0.0.1:41000"}})},
      {"empty origin sends none", {{"Host", "127.0.0.1:38653"}, {"Origin", ""}}, host},
      {"no origin sends none", {{"Host", "127.0.0.1:38653"}}, host},
      {"referer on the preview origin",
       {{"Host", "127.0.0.1:38653"}, {"Referer", "http://127.0.0.1:38653/page?q=1#x"}},
       plus(host, {{"Referer", "http://127.0.0.1:41000/page?q=1#x"}})},
      {"referer on the localhost origin", {{"Host", "localhost:38653"}, {"Referer", "http://localhost:38653/"}},
       plus(host, {{"Referer", "http://127.0.0.1:41000/"}})},
      {"referer without the slash", {{"Host", "127.0.0.1:38653"}, {"Referer", "http://127.0.0.1:38653"}},
       plus(host, {{"Referer", "http://127.0.0.1:38653"}})},
      {"referer on a longer port", {{"Host", "127.0.0.1:38653"}, {"Referer", "http://127.0.0.1:386530/x"}},
       plus(host, {{"Referer", "http://127.0.0.1:386530/x"}})},
      {"referer elsewhere", {{"Host", "127.0.0.1:38653"}, {"Referer", "https://example.org/"}},
       plus(host, {{"Referer", "https://example.org/"}})},
      {"forwarding headers",
       {{"Host", "127.0.0.1:38653"}, {"X-Forwarded-For", "10.0.0.1"}, {"x-forwarded-host", "a"},
        {"X-Forwarded-Proto", "https"}, {"Forwarded", "for=10.0.0.1"}},
       host},
      {"marker, fetch site, cookies and framing pass",
       {{"Host", "127.0.0.1:38653"}, {"X-Korvel", korvel::markerValue}, {"Sec-Fetch-Site", "same-origin"}, {"Cookie", "a=b"},
        {"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}, {"Connection", "close"}},
       plus(host, {{"X-Korvel", korvel::markerValue}, {"Sec-Fetch-Site", "same-origin"}, {"Cookie", "a=b"},
                   {"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}}),
       chunked},
      {"several Host fields become one", {{"Host", "a"}, {"Host", "b"}}, host},
      // The framing that goes out is the one the body was read by, never the browser's fields.
      {"two codings become the one that was read",
       {{"Host", "127.0.0.1:38653"}, {"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}},
       plus(host, {{"Transfer-Encoding", "chunked"}}), chunked},
      {"a listed length becomes plain digits", {{"Host", "127.0.0.1:38653"}, {"Content-Length", "5, 5"}},
       plus(host, {{"Content-Length", "5"}}), {BodyFraming::Kind::length, 5}},
      {"chunked read, length sent", {{"Host", "127.0.0.1:38653"}, {"Content-Length", "9"}, {"Transfer-Encoding", "chunked"}},
       plus(host, {{"Transfer-Encoding", "chunked"}}), chunked},
      {"no body: no framing", {{"Host", "127.0.0.1:38653"}, {"Transfer-Encoding", "gzip"}}, host},
  };
  for (const auto& c : cases) {
    auto f = make(c.in);
    // The framing is passed separately because the fields alone may be ambiguous, as in the row
    // that has both Content-Length and Transfer-Encoding.
    rewriteRequestHeaders(f, origins, c.framing);
    EXPECT_EQ(normal(f), normal(c.out)) << c.what;
  }
}

TEST(ProxyHeaders, TheCoreSecretReplacesAnyTheClientSent) {
  // A copy, since the shared origins must stay without a secret for the last row.
  auto withSecret = origins;
  withSecret.coreSecret = "s3cret";
  const Headers host = {{"Host", "127.0.0.1:41000"}};
  struct Case {
    const char* what;
    // A reference, so each row picks one of two origin sets; both outlive the table.
    const ProxyOrigins& origins;
    Headers in;
    Headers out;
  };
  // Exactly one X-Korvel-Secret may leave, even when one of the client's copies already holds the
  // right value. The last row shows that removal does not depend on having a secret to put in its
  // place.
  const Case cases[] = {
      {"added", withSecret, {{"Host", "127.0.0.1:38653"}}, plus(host, {{"X-Korvel-Secret", "s3cret"}})},
      {"a guess replaced", withSecret, {{"Host", "127.0.0.1:38653"}, {"X-Korvel-Secret", "guess"}},
       plus(host, {{"X-Korvel-Secret", "s3cret"}})},
      {"copies in any case replaced", withSecret,
       {{"x-korvel-secret", "a"}, {"Host", "127.0.0.1:38653"}, {"X-KORVEL-SECRET", "s3cret"}},
       plus(host, {{"X-Korvel-Secret", "s3cret"}})},
      {"without a secret, a client's copy still goes", origins,
       {{"Host", "127.0.0.1:38653"}, {"X-Korvel-Secret", "guess"}}, host},
  };
  for (const auto& c : cases) {
    auto f = make(c.in);
    // The default framing means no body, so the expected lists need only Host and the secret.
    rewriteRequestHeaders(f, c.origins, net::http::BodyFraming{});
    EXPECT_EQ(normal(f), normal(c.out)) << c.what;
  }
}

TEST(ProxyHeaders, AnswerRewrites) {
  struct Case {
    const char* what;
    Headers in;
    Headers out;
  };
  // Location goes the opposite way to Referer, from the core to the preview, and again only when a
  // slash follows the origin. Port 4100 is a shorter relative of 41000 and must not match.
  // Hop-by-hop fields go here too, including X-Hop, which Connection names, but Transfer-Encoding
  // stays, and the core's own Content-Security-Policy is passed on rather than replaced.
  const Case cases[] = {
      {"redirect on the core", {{"Location", "http://127.0.0.1:41000/x?y=1"}},
       {{"Location", "http://127.0.0.1:38653/x?y=1"}}},
      {"redirect to the core root", {{"Location", "http://127.0.0.1:41000/"}}, {{"Location", "http://127.0.0.1:38653/"}}},
      {"core origin without slash", {{"Location", "http://127.0.0.1:41000"}}, {{"Location", "http://127.0.0.1:41000"}}},
      {"elsewhere", {{"Location", "http://127.0.0.1:4100/x"}}, {{"Location", "http://127.0.0.1:4100/x"}}},
      {"relative", {{"Location", "/x"}}, {{"Location", "/x"}}},
      {"everything else untouched, no security headers added",
       {{"Set-Cookie", "a=b"}, {"Cache-Control", "max-age=5"}, {"Content-Type", "text/event-stream"},
        {"Connection", "keep-alive, X-Hop"}, {"X-Hop", "1"}, {"Keep-Alive", "timeout=60"},
        {"Transfer-Encoding", "chunked"}, {"Content-Security-Policy", "default-src *"}},
       {{"Set-Cookie", "a=b"}, {"Cache-Control", "max-age=5"}, {"Content-Type", "text/event-stream"},
        {"Transfer-Encoding", "chunked"}, {"Content-Security-Policy", "default-src *"}}},
  };
  for (const auto& c : cases) {
    auto f = make(c.in);
    // Unlike the request side this takes no framing, so the core's own framing fields are expected
    // to come through.
    rewriteResponseHeaders(f, origins);
    EXPECT_EQ(normal(f), normal(c.out)) << c.what;
  }
}

}  // namespace
}  // namespace server
