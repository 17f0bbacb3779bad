// The local Tandem API as the page meets it: through the real host's front door, with the real
// manager and key file, against the relay test double. Each test runs in a private loopback
// (tests/process/private_loopback.sh), so port 38653 is its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>

#include "base/version.h"
#include "platform/test_support.h"
#include "tandem/key_file.h"
#include "tandem/relay_double.h"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using platform::testing::eventually;
using platform::testing::readFile;
using platform::testing::TempDir;
using platform::testing::writeFile;
using relaytest::RelayDouble;
using relaytest::Reply;
using relaytest::SocketScript;

constexpr const char* kPreview = "http://127.0.0.1:38653";
// The workspace id is 32 characters, so the token reads as 32 sevens, an underscore, 43 T, an
// underscore and 22 k, 99 characters in all. otherCode below relies on the same offsets.
const std::string kWorkspace(32, '7');
const std::string kToken = kWorkspace + "_" + std::string(43, 'T') + "_" + std::string(22, 'k');
// Index 33 skips the 32 sevens and the first underscore, leaving 66 characters. Searching files
// for this part finds a leaked token even where its workspace prefix was cut off.
const std::string kSecret = kToken.substr(33);  // the part no other text of the test holds
const std::string kConfigured = "{\"available\":true,\"configured\":true,\"preview\":false}\n";

// Serves both as what was received and as what is wanted; in a wanted value the headers stay
// empty, since expectAnswer derives its header checks from the status and body. Status 0 marks an
// exchange that failed before an HTTP answer came back.
struct Answer {
  unsigned status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

// A page request through the front door; headers set to nullopt are left out.
struct Call {
  std::string action;
  std::string body = "{}";
  std::string method = "POST";
  std::map<std::string, std::optional<std::string>> headers = {};
};

// Opens a fresh connection for each call and blocks until the answer is in. Transport errors are
// returned as status 0 with the reason in the body, not thrown, so the start-up poll can retry
// while nothing is listening yet and a failed comparison prints the cause.
Answer send(const Call& call) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), 38653}, ec);
  if (ec) return Answer{0, {}, "connect: " + ec.message()};
  timeval limit{60, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(call.method), "/api/tandem/" + call.action, 11};
  std::map<std::string, std::optional<std::string>> headers = {{"Host", "127.0.0.1:38653"},
                                                              {"Content-Type", "application/json"},
                                                              {"X-Korvel", korvel::markerValue},
                                                              {"Sec-Fetch-Site", "same-origin"},
                                                              {"Origin", kPreview}};
  // Overrides replace defaults by exact key, and a nullopt stays in the map so that the loop below
  // skips that header. The map is case-sensitive: a nullopt under "x-korvel" would leave the
  // default "X-Korvel" in the request.
  for (const auto& [name, value] : call.headers) headers[name] = value;
  for (const auto& [name, value] : headers)
    if (value) req.set(name, *value);
  req.body() = call.body;
  // Has to follow the body, since Content-Length is computed from it.
  req.prepare_payload();
  bhttp::write(socket, req, ec);
  boost::beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(socket, buffer, res, ec);
  if (ec) return Answer{0, {}, "read: " + ec.message()};
  Answer a{res.result_int(), {}, res.body()};
  // Names keep the spelling the host sent, so expectAnswer's lookups depend on that spelling too.
  // A repeated header keeps its last value.
  for (const auto& f : res) a.headers[std::string(f.name_string())] = std::string(f.value());
  return a;
}

// One run of build/bin/korvel -no-browser, pointed at the relay double.
class Korvel {
 public:
  // State lives under home, so a second instance on the same directory finds the first one's key
  // file. The constructor returns once status answers 200, which also happens when the key file
  // cannot be loaded. A failed start is recorded as a test failure without leaving the
  // constructor, so the destructor still runs and collects the child.
  Korvel(const TempDir& home, const RelayDouble& relay) {
    pid_ = platform::testing::spawnProcess({
        .args = {KORVEL_HOST_BINARY, "-no-browser"},
        .set = {{"LOCALAPPDATA", (home / "local").string()},
                {"XDG_CONFIG_HOME", (home / "config").string()},
                {"SSL_CERT_FILE", relaytest::trustTestAuthority()},
                {"KORVEL_TANDEM_RELAY", relay.origin()},
                {"KORVEL_TANDEM_RELAY_HOSTS", relay.hostPattern()}},
        .unset = {"DISPLAY", "WAYLAND_DISPLAY"},
        .out = home / "out",
        .err = home / "err",
    });
    EXPECT_GT(pid_, 0) << "start " << KORVEL_HOST_BINARY;
    serving_ = eventually([] { return send({"status"}).status == 200; });
    EXPECT_TRUE(serving_) << readFile(home / "err");
  }

  // The planner's own exit: the core quits and the host follows.
  ~Korvel() {
    if (serving_) {
      asio::io_context io;
      tcp::socket socket(io);
      boost::system::error_code ec;
      socket.connect({asio::ip::make_address("127.0.0.1"), 38653}, ec);
      bhttp::request<bhttp::string_body> quit{bhttp::verb::post, "/api/quit", 11};
      quit.set("Host", "127.0.0.1:38653");
      quit.set("X-Korvel", korvel::markerValue);
      quit.prepare_payload();
      if (!ec) bhttp::write(socket, quit, ec);
    }
    // Waits up to 1000 times 10 ms, about 10 seconds, for the exit. The port is fixed, so the
    // process must be gone before another instance starts.
    int status = 0;
    for (int i = 0; i < 1000 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10000);
    // Zero means the child is still running. If the loop already reaped it, this call returns -1
    // and the kill is skipped, so no signal goes to a pid that is no longer ours.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }

 private:
  pid_t pid_ = -1;
  // Set once status has answered 200; without it the destructor skips the quit request and goes
  // straight to waiting.
  bool serving_ = false;
};

// Plain-text answers end in a newline, added here. json takes its body verbatim, because the
// host's own objects end in one while bodies passed through from the relay do not.
Answer text(unsigned status, const std::string& message) { return Answer{status, {}, message + "\n"}; }
Answer json(unsigned status, const std::string& body) { return Answer{status, {}, body}; }

void expectAnswer(const Answer& got, const Answer& want, const std::string& name) {
  EXPECT_EQ(got.status, want.status) << name << ": " << got.body;
  EXPECT_EQ(got.body, want.body) << name;
  auto type = got.headers.count("Content-Type") ? got.headers.at("Content-Type") : "";
  // JSON is expected for a 200 or a wanted body that starts with a brace. A relayed 410 with
  // {"closed":true} is therefore JSON, while a 502 with "Invalid relay response" is plain text.
  EXPECT_EQ(type, got.status == 200 || want.body.rfind("{", 0) == 0 ? "application/json" : "text/plain; charset=utf-8")
      << name;
  // The front door's security headers on every answer of the local API.
  for (const char* header : {"Cache-Control", "X-Content-Type-Options", "Referrer-Policy", "X-Frame-Options",
                             "Content-Security-Policy"})
    EXPECT_TRUE(got.headers.count(header)) << name << ": " << header;
}

// The values are pasted in unescaped, so they must not contain quotes or backslashes.
std::string enrolment(const std::string& workspace, const std::string& token) {
  return R"({"token":")" + token + R"(","workspaceId":")" + workspace + "\"}";
}

TEST(TandemProcess, ThePageEnrolsPairsSyncsAndWaitsThroughTheFrontDoor) {
  TempDir home;
  RelayDouble relay;
  relay.on("/api/customer/enroll", Reply{200, enrolment(kWorkspace, kToken)});
  auto keyFile = home / "local" / "Korvel" / "Tandem-Enrollment.dpapi";
  {
    Korvel korvel(home, relay);
    // 23 bytes of prefix, 1100 of padding and 2 to close make 1125. Consent is true here, so only
    // the size can cause the refusal.
    const std::string big = R"({"consent":true,"pad":")" + std::string(1100, 'x') + "\"}";
    // The cases run in order against one host, and their order matters: everything above "enable"
    // expects an unenrolled host. There, a malformed pull and an unknown action both get 503;
    // after enrolment the same calls get 400 and 404.
    struct Case {
      const char* name;
      Call call;
      Answer want;
    } before[] = {
        {"a GET", {"status", "{}", "GET"}, text(403, "Forbidden")},
        {"no marker", {"status", "{}", "POST", {{"X-Korvel", std::nullopt}}}, text(403, "Forbidden")},
        {"cross-site", {"status", "{}", "POST", {{"Sec-Fetch-Site", "cross-site"}}}, text(403, "Forbidden")},
        {"no origin", {"status", "{}", "POST", {{"Origin", std::nullopt}}}, text(403, "Forbidden")},
        {"status", {"status"}, json(200, "{\"available\":true,\"configured\":false,\"preview\":false}\n")},
        {"enable without consent", {"enable", R"({"consent":false})"}, text(400, "Explicit consent required")},
        {"enable over 1024 bytes", {"enable", big}, text(400, "Explicit consent required")},
        {"pull without a relay", {"pull", "{"}, text(503, "Tandem preview is not configured")},
        {"unknown action, no relay", {"nonsense"}, text(503, "Tandem preview is not configured")},
        {"empty action, no relay", {""}, text(503, "Tandem preview is not configured")},
        {"enable", {"enable", R"({"consent":true})"}, json(200, "{\"configured\":true}\n")},
        {"enable again", {"enable", R"({"consent":true})"}, json(200, "{\"configured\":true}\n")},
        {"status when enrolled", {"status"}, json(200, kConfigured)},
    };
    for (const auto& c : before) expectAnswer(send(c.call), c.want, c.name);
    // Two enables succeeded but the relay saw one enrolment, so the second was answered without
    // asking it again and the refused ones never reached it.
    EXPECT_EQ(relay.received("/api/customer/enroll").size(), 1u);

    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(keyFile).find(kSecret), std::string::npos);

    // Same shape as the real token with a different workspace, so the refusal is down to the
    // mismatch and not the format.
    const std::string otherCode = std::string(32, '8') + kToken.substr(32);
    relay.on("/api/desktop/pull", Reply{410, R"({"closed":true})"});
    relay.on("/api/desktop/publish", Reply{410, "gone"});
    relay.on("/api/desktop/pair", Reply{200, R"({"code":")" + otherCode + R"(","expiresIn":60})"});
    relay.on("/api/desktop/privacy", Reply{200, R"({"closed":false,"pending":0})"});
    // The wait on an empty object must answer 3, so the frame with version 0 must not end it.
    relay.onSocket(SocketScript{}.send(relaytest::versionFrame(0)).send(relaytest::versionFrame(3)));
    struct Case after[] = {
        {"a 410 passed through", {"pull"}, json(410, R"({"closed":true})")},
        {"a non-JSON 410", {"publish", R"({"snapshot":{}})"}, text(502, "Invalid relay response")},
        {"a pairing code of another workspace", {"pair"}, text(502, "Invalid pairing response")},
        {"privacy", {"privacy"}, json(200, R"({"closed":false,"pending":0})")},
        {"wait since -1", {"wait", R"({"since":-1})"}, text(400, "Invalid version")},
        {"wait on an empty object", {"wait", "{}"}, json(200, "{\"version\":3}\n")},
        {"unknown action", {"nonsense"}, text(404, "404 page not found")},
        {"empty action", {""}, text(404, "404 page not found")},
        {"a body that is not JSON", {"pull", "{"}, text(400, "Invalid request")},
    };
    for (const auto& c : after) expectAnswer(send(c.call), c.want, c.name);
    auto events = relay.received("/api/events");
    // Only the valid wait opened a socket; the one with since -1 was refused before reaching the
    // relay. The assertion also guards the index below.
    ASSERT_EQ(events.size(), 1u);
    // The socket carries the token in its subprotocol list, whereas ordinary requests carry it as
    // a bearer header.
    EXPECT_EQ(events[0].header("Sec-WebSocket-Protocol"), "korvel-v1, auth." + kToken);
    EXPECT_EQ(relay.received("/api/desktop/pull").at(0).header("Authorization"), "Bearer " + kToken);
  }

  // A restarted host is still enrolled, and the token never reached the log.
  {
    // No enable is sent this time, so being configured can only come from what the first run left
    // under home. The first instance had to leave its scope before this one could take the port.
    Korvel again(home, relay);
    expectAnswer(send({"status"}), json(200, kConfigured), "after a restart");
  }
  auto log = readFile(home / "local" / "Korvel" / "Tandem-Bridge.log");
  // An empty or absent log would make the search for the secret pass without proving anything.
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(log.find(kSecret), std::string::npos);
  EXPECT_EQ(readFile(home / "err").find(kSecret), std::string::npos);
}

TEST(TandemProcess, AKeyFileThatFailsToLoadLeavesStatusAnswering) {
  TempDir home;
  RelayDouble relay;
  auto keyFile = home / "local" / "Korvel" / "Tandem-Enrollment.dpapi";
  // Written before the host starts, with the same 0600 mode a real enrolment leaves, so the
  // content is what fails to load.
  writeFile(keyFile, "not a protected key", 0600);
  {
    Korvel korvel(home, relay);
    expectAnswer(send({"status"}), json(200, "{\"available\":false,\"configured\":false,\"preview\":false}\n"),
                 "status");
    // Even with consent given, enable must not enrol afresh over a key file it could not read.
    expectAnswer(send({"enable", R"({"consent":true})"}), text(503, "Customer Tandem enrollment unavailable"),
                 "enable");
    expectAnswer(send({"pull"}), text(503, "Tandem preview is not configured"), "pull");
  }
  // Without a path, this covers requests to any relay endpoint, enrolment included.
  EXPECT_TRUE(relay.received().empty());
  EXPECT_EQ(readFile(keyFile), "not a protected key") << "the file is left as it is";
}

}  // namespace
