// The front door in front of the real core executable, started on a free port with a temporary
// data folder and, as the host does, a secret on its standard input.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "base/version.h"
#include "core/core_test_support.h"
#include "server/front_door_rig.h"

namespace server::testing {
namespace {

using bhttp::verb;

using core::testing::CoreProcess;
using core::testing::testSecret;
using platform::testing::TempDir;

// The window grace and keep-alive shortened, so that a core whose window closed ends soon.
const std::vector<std::string> shortWindow = {"KORVEL_CORE_WINDOW_GRACE_MS=50", "KORVEL_CORE_KEEPALIVE_MS=30"};

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(0, 1);
  return s;
}

bhttp::request<bhttp::string_body> fromPage(verb method, std::string target, std::string body = {}) {
  auto req = previewRequest(method, std::move(target));
  req.set(bhttp::field::origin, previewOrigin);
  req.set("Sec-Fetch-Site", "same-origin");
  if (method != verb::get) req.set("X-Korvel", korvel::markerValue);
  if (!body.empty()) {
    req.set(bhttp::field::content_type, "application/json");
    req.body() = std::move(body);
    req.prepare_payload();
  }
  return req;
}

TEST(FrontDoorWithRealCore, SavesLoadsAndEndsTheWindow) {
  TempDir data;
  CoreProcess core(data.path(), shortWindow);
  ASSERT_TRUE(core.healthy()) << core.errors();
  FrontDoorRig rig(builtInFiles(), core.origin(), testSecret);

  auto health = rig.roundTrip(previewRequest(verb::get, "/api/health"));
  EXPECT_EQ(health.result_int(), 200u);
  EXPECT_EQ(trim(health.body()), korvel::coreVersionText);
  // A page (or program) that sends a secret of its own does not get it through: the proxy puts
  // the real one in its place, so the request works, and a guess counts for nothing.
  auto guessed = previewRequest(verb::get, "/api/health");
  guessed.set("X-Korvel-Secret", "guess");
  EXPECT_EQ(rig.roundTrip(std::move(guessed)).result_int(), 200u);

  // A save and a load as the page makes them, with a document large enough to be streamed in the
  // proxy's large pieces both ways, and written to its file by the core while it arrives: the file
  // holds it byte for byte.
  std::string notes(6u << 20, ' ');
  for (std::size_t i = 0; i < notes.size(); ++i) notes[i] = static_cast<char>('a' + (i * 31 + i / 4096) % 26);
  std::string doc = R"({"version":1,"notes":")" + notes + R"("})";
  auto c = rig.connect();
  auto saved = c.roundTrip(fromPage(verb::put, "/api/data", doc));
  EXPECT_EQ(saved.result_int() / 100, 2u) << saved.body();
  EXPECT_TRUE(platform::testing::readFile(data.path() / "Korvel-Workspace.json") == doc);
  auto loaded = c.roundTrip(fromPage(verb::get, "/api/data"));
  EXPECT_EQ(loaded.result_int(), 200u);
  EXPECT_TRUE(loaded.body() == doc) << loaded.body().size() << " bytes loaded";
  EXPECT_EQ(rig.roundTrip(previewRequest(verb::get, "/")).body(), indexHtml);

  // The window stream arrives piece by piece; when the browser leaves, the core sees it go and
  // (with its grace shortened) ends by itself.
  {
    auto window = rig.connect();
    window.send("GET /api/window HTTP/1.1\r\nHost: 127.0.0.1:38653\r\nAccept: text/event-stream\r\n\r\n");
    std::string seen;
    while (seen.find("\r\n\r\n") == std::string::npos) seen += window.readSome();
    ASSERT_TRUE(seen.starts_with("HTTP/1.1 200")) << seen;
    auto body = seen.find("\r\n\r\n") + 4;
    while (std::count(seen.begin() + body, seen.end(), ':') < 2) seen += window.readSome();
    window.close();
  }
  EXPECT_TRUE(core.exitedCleanly()) << core.errors();
  EXPECT_EQ(rig.roundTrip(previewRequest(verb::get, "/api/health")).result_int(), 502u);
}

// A raw request to the front door (or, with a host, to the core itself) as the page would make it,
// with framing fields and body bytes as given.
std::string rawPut(const std::string& framing, const std::string& body, const std::string& host = "127.0.0.1:38653") {
  std::string origin = host == "127.0.0.1:38653" ? std::string("Origin: ") + previewOrigin + "\r\n" : "";
  return "PUT /api/data HTTP/1.1\r\nHost: " + host + "\r\n" + origin +
         "X-Korvel: " KORVEL_CORE_VERSION "\r\nContent-Type: application/json\r\n" + framing + "\r\n" + body;
}

std::string chunk(const std::string& bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n";
}

// The status of the first answer on a connection, or 0 when it closed without one.
unsigned firstStatus(const std::string& answer) {
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return static_cast<unsigned>(std::stoi(answer.substr(9, 3)));
}

TEST(FrontDoorWithRealCore, AnEarlyAnswerArrivesWhileTheBrowserHoldsBackTheBody) {
  TempDir data;
  CoreProcess core(data.path(), shortWindow);
  ASSERT_TRUE(core.healthy()) << core.errors();
  FrontDoorRig rig(builtInFiles(), core.origin(), testSecret);
  const std::string doc = R"({"version":1,"tag":"kept"})";
  ASSERT_EQ(rig.roundTrip(fromPage(verb::put, "/api/data", doc)).result_int() / 100, 2u);

  auto c = rig.connect();
  c.send(rawPut("Content-Length: 300000000\r\n", std::string(4096, ' ')));
  auto refused = c.read();  // the rest of the body never comes
  EXPECT_EQ(refused.result_int(), 413u) << refused.body();
  EXPECT_FALSE(refused.keep_alive());
  c.close();

  // The planner still loads and saves.
  EXPECT_EQ(rig.roundTrip(fromPage(verb::get, "/api/data")).body(), doc);
  const std::string next = R"({"version":1,"tag":"next"})";
  EXPECT_EQ(rig.roundTrip(fromPage(verb::put, "/api/data", next)).result_int() / 100, 2u);
  EXPECT_EQ(rig.roundTrip(fromPage(verb::get, "/api/data")).body(), next);
}

// Every bad framing gets a refusal (or, where no answer can be given, the end of the connection)
// from the front door and from the core alike; neither process ends and the document stays as it was.
TEST(FrontDoorWithRealCore, BadFramingIsRefusedAndChangesNothing) {
  TempDir data;
  auto environment = shortWindow;
  environment.push_back("KORVEL_HTTP_BODY_STALL_MS=300");
  CoreProcess core(data.path(), environment);
  ASSERT_TRUE(core.healthy()) << core.errors();
  FrontDoorRig rig(builtInFiles(), core.origin(), testSecret);
  const std::string doc = R"({"version":1,"tag":"original"})";
  ASSERT_EQ(rig.roundTrip(fromPage(verb::put, "/api/data", doc)).result_int() / 100, 2u);

  // A whole second PUT hidden inside a chunk: smuggled if anyone reads the chunk's content as framing.
  const std::string other = R"({"version":1,"tag":"smuggled"})";
  const std::string hidden = chunk(rawPut("Content-Length: " + std::to_string(other.size()) + "\r\n", other, core.origin().substr(7)));
  const std::string smuggle = chunk("2\r\n{}\r\n0\r\n\r\n" + hidden) + "0\r\n\r\n";
  struct Row {
    const char* what;
    std::string framing;
    std::string body;
    bool mayClose = false;  // a body that stops: the connection ends, with or without an answer
  };
  const Row rows[] = {
      {"a 65,534-byte trailer field", "Transfer-Encoding: chunked\r\n",
       chunk("{}") + "0\r\nX-Big: " + std::string(65534, 'a') + "\r\n\r\n"},
      {"a chunk extension that never ends", "Transfer-Encoding: chunked\r\n", "2;" + std::string(300000, 'e')},
      {"two Transfer-Encoding fields", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", smuggle},
      {"Content-Length, then Transfer-Encoding", "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n", smuggle},
      {"Transfer-Encoding, then Content-Length", "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n", smuggle},
      {"Transfer-Encoding: gzip", "Transfer-Encoding: gzip\r\n", other},
      {"Transfer-Encoding: chunked, gzip", "Transfer-Encoding: chunked, gzip\r\n", smuggle},
      {"Transfer-Encoding: identity", "Transfer-Encoding: identity\r\nContent-Length: 2\r\n", "{}"},
      {"two Content-Length values", "Content-Length: 2\r\nContent-Length: 31\r\n", other},
      {"a trailer", "Transfer-Encoding: chunked\r\n", chunk(other) + "0\r\nX-Late: 1\r\n\r\n"},
      {"a body that stops coming", "Content-Length: 100\r\n", "{\"version\"", true},
  };
  const std::string coreHost = core.origin().substr(7);
  for (const auto& row : rows) {
    for (bool direct : {false, true}) {
      std::string what = std::string(row.what) + (direct ? " (to the core)" : " (to the front door)");
      if (row.mayClose && !direct) continue;  // the front door's own limit is 60 s here
      Client c(direct ? core.port() : rig.port());
      c.send(rawPut(row.framing, row.body, direct ? coreHost : "127.0.0.1:38653"));
      auto answer = c.drain();
      auto status = firstStatus(answer);
      if (row.mayClose) {
        EXPECT_TRUE(status == 0 || status / 100 == 4) << what << ": " << answer.substr(0, 80);
      } else {
        EXPECT_EQ(status / 100, 4u) << what << ": " << answer.substr(0, 80);
      }
      ASSERT_FALSE(core.exited(std::chrono::milliseconds(0))) << what;
      ASSERT_TRUE(core.healthy()) << what;
      auto loaded = rig.roundTrip(fromPage(verb::get, "/api/data"));
      ASSERT_EQ(loaded.result_int(), 200u) << what;
      EXPECT_EQ(loaded.body(), doc) << what;
    }
  }
}

}  // namespace
}  // namespace server::testing
