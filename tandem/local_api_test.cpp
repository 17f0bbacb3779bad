/*
 * Drives the local API over real loopback connections, with a relay double behind it, and compares
 * complete answers: status, content type and body. A request goes from a blocking client socket
 * through ApiServer's one-thread server to the manager and on to the double, which records what
 * arrived. Tests set the double's replies first, usually enrol, and then look at both ends: what
 * the page got and what the relay saw. Gates and held sockets freeze a relay call midway, so that
 * locking and cancellation can be observed while it is in flight.
 */
#include "tandem/local_api.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <future>
#include <iterator>

#include "base/version.h"
#include "net/http_server.h"
#include "net/logger.h"
#include "tandem/integration_support.h"
#include "tandem/key_file.h"

namespace tandem {
namespace {

using namespace tandem::testing;
namespace bhttp = boost::beast::http;
using relaytest::RelayDouble;
using relaytest::Reply;
using relaytest::SocketScript;
using tcp = asio::ip::tcp;

// The page's origin as the API is told it. The test server listens on another port, which does not
// matter because the guard compares header text and not the socket's address.
const std::string kPreview = "http://127.0.0.1:38653";
const std::string kWorkspace = workspace('c');
const std::string kToken = tokenFor(kWorkspace);
const std::string kNewWorkspace = workspace('d');
const std::string kNewToken = tokenFor(kNewWorkspace, 'n');
// A pairing code has the same 32, 43 and 22 character form as a token and begins with the
// workspace it belongs to. Its other parts use different letters, so a search for the token's
// secret part cannot match a code.
const std::string kCode = kWorkspace + "_" + std::string(43, 'P') + "_" + std::string(22, 'q');

// A status of 0 means that no answer could be read; body then holds the reason, which expectAnswer
// prints when the status differs.
struct Answer {
  unsigned status = 0;
  std::string contentType;
  std::string body;
};

// A page request: POST with the page's headers, which a case may change or drop (nullopt).
struct Call {
  std::string action;
  std::string body = "{}";
  std::string method = "POST";
  // Applied on top of the page's usual headers: a value replaces the usual one, nullopt removes
  // it.
  std::vector<std::pair<std::string, std::optional<std::string>>> headers = {};
};

void receiveTimeout(tcp::socket& socket) {
  timeval limit{60, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

Answer readAnswer(tcp::socket& socket) {
  boost::beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  // Beast limits a response body to 8 MiB unless told otherwise; the higher limit leaves room for
  // large answers.
  parser.body_limit(16 * 1024 * 1024);
  boost::system::error_code ec;
  bhttp::read(socket, buffer, parser, ec);
  if (ec) return Answer{0, "", "read failed: " + ec.message()};
  auto& res = parser.get();
  return Answer{res.result_int(), std::string(res[bhttp::field::content_type]), res.body()};
}

// Runs the API on a server with a single thread, so a handler that blocked instead of suspending
// would stall the other requests and show up in the tests. The client side uses ordinary blocking
// sockets on the test's own threads.
class ApiServer {
 public:
  ApiServer(std::shared_ptr<TandemManager> manager) : runner_(1) {
    auto api = localApi(std::move(manager), kPreview);
    // Port 0 lets the system pick a free port; port() tells which.
    tcp::acceptor acceptor(runner_.io, {asio::ip::make_address("127.0.0.1"), 0});
    server_ = std::make_unique<net::http::Server>(
        runner_.io.get_executor(), std::move(acceptor), [api](net::http::Exchange& ex) -> asio::awaitable<void> {
          auto answer = co_await api(ex);
          co_await net::http::writeResponse(ex, std::move(answer));
        });
    asio::co_spawn(runner_.io, server_->serve(), asio::detached);
  }
  ~ApiServer() {
    std::promise<void> done;
    // The shutdown must run on the server's io_context, so it is spawned there while this thread
    // waits. The callback refers to the local promise, which is one more reason not to leave
    // before it is set. Calling this from the server's own thread would never finish.
    asio::co_spawn(runner_.io, server_->shutdown(std::chrono::milliseconds(0)),
                   [&](std::exception_ptr) { done.set_value(); });
    done.get_future().wait();
  }

  unsigned short port() const { return server_->port(); }

  tcp::socket connect() {
    tcp::socket socket(io_);
    socket.connect({asio::ip::make_address("127.0.0.1"), port()});
    receiveTimeout(socket);
    return socket;
  }

  static bhttp::request<bhttp::string_body> request(const Call& call) {
    bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(call.method), "/api/tandem/" + call.action, 11};
    req.set(bhttp::field::host, "127.0.0.1:38653");
    req.set(bhttp::field::content_type, "application/json");
    req.set("X-Korvel", korvel::markerValue);
    req.set("Sec-Fetch-Site", "same-origin");
    req.set(bhttp::field::origin, kPreview);
    // Erasing first is what makes nullopt mean an absent header and keeps a replaced one from
    // appearing twice.
    for (const auto& [name, value] : call.headers) {
      req.erase(name);
      if (value) req.set(name, *value);
    }
    req.body() = call.body;
    // Sets Content-Length from the body, so it has to come after the body is filled in.
    req.prepare_payload();
    return req;
  }

  Answer send(const Call& call) {
    auto socket = connect();
    boost::system::error_code ec;
    bhttp::write(socket, request(call), ec);  // a refusal may come before the whole body went out
    return readAnswer(socket);
  }

  // Sends only the header, announcing a body of `length` bytes: for answers that must come
  // without the body being read.
  Answer sendHeader(const Call& call, std::size_t length) {
    auto socket = connect();
    auto req = request(call);
    // request() has already set a length for the real body, so the announced one is put in
    // afterwards. The body never follows: a handler that tried to read it all would leave the
    // client without an answer.
    req.body().clear();
    req.content_length(length);
    bhttp::request_serializer<bhttp::string_body> head(req);
    boost::system::error_code ec;
    bhttp::write_header(socket, head, ec);
    return readAnswer(socket);
  }

  std::future<Answer> sendLater(Call call) {
    // The call is copied because the caller's temporary is gone before the thread runs. This
    // server must outlive the future; launch::async also keeps a later wait_for from reporting a
    // deferred task.
    return std::async(std::launch::async, [this, call] { return send(call); });
  }

 private:
  Runner runner_;
  asio::io_context io_;  // only for the client sockets, which are used synchronously
  std::unique_ptr<net::http::Server> server_;
};

std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The API's fixed texts end with a newline, added here. The json helper adds none, because relay
// bodies pass through byte for byte; answers the API builds itself write their "\n" in the
// expected text.
Answer text(unsigned status, const std::string& message) {
  return Answer{status, "text/plain; charset=utf-8", message + "\n"};
}
Answer json(unsigned status, const std::string& body) { return Answer{status, "application/json", body}; }

void expectAnswer(const Answer& got, const Answer& want, const std::string& name) {
  EXPECT_EQ(got.status, want.status) << name << ": " << got.body;
  EXPECT_EQ(got.contentType, want.contentType) << name;
  EXPECT_EQ(got.body, want.body) << name;
}

// One enrolment answer and one reconnect answer are ready before the server starts, for two
// different workspaces, so the bearer token in a recorded request tells which key was in use.
class LocalApi : public ::testing::Test {
 protected:
  void SetUp() override {
    relaytest::trustTestAuthority();
    net::logger::openFile(home.root / "Tandem-Bridge.log");
    relay.on("/api/customer/enroll", Reply{200, enrolmentAnswer(kWorkspace, kToken)});
    relay.on("/api/customer/reconnect", Reply{200, enrolmentAnswer(kNewWorkspace, kNewToken)});
    start();
  }
  void TearDown() override { net::logger::closeFile(); }

  void start(TransportTimings timings = quickTimings()) {
    // The old server goes down before a new manager opens the same data folder. Calling start
    // again therefore acts as a restart of the host with whatever key file lies there now.
    api.reset();
    // The server owns the manager, so kept relay connections end before the server's io_context.
    api = std::make_unique<ApiServer>(newTandemManager(home.data(), host, TandemOptions{settingsFor(relay), timings}));
  }

  void enrol() {
    auto answer = api->send({"enable", R"({"consent":true})"});
    ASSERT_EQ(answer.status, 200u) << answer.body;
  }

  TempHome home;
  RelayDouble relay;
  net::ContextPtr host = net::Context::background();
  // Declared last so that it is destroyed first, while the relay double, the host context and the
  // data folder still exist.
  std::unique_ptr<ApiServer> api;
};

TEST_F(LocalApi, GuardRefusesEveryOtherCaller) {
  struct Case {
    const char* name;
    Call call;
  } cases[] = {
      {"GET", {"status", "{}", "GET"}},
      {"PUT", {"status", "{}", "PUT"}},
      {"no marker", {"status", "{}", "POST", {{"X-Korvel", std::nullopt}}}},
      {"another marker", {"status", "{}", "POST", {{"X-Korvel", "8.32"}}}},
      {"cross-site", {"status", "{}", "POST", {{"Sec-Fetch-Site", "cross-site"}}}},
      {"same-site", {"status", "{}", "POST", {{"Sec-Fetch-Site", "same-site"}}}},
      {"no fetch site", {"status", "{}", "POST", {{"Sec-Fetch-Site", std::nullopt}}}},
      {"no origin", {"status", "{}", "POST", {{"Origin", std::nullopt}}}},
      {"a foreign origin", {"status", "{}", "POST", {{"Origin", "https://example.org"}}}},
      {"no origin, relay action", {"pull", "{}", "POST", {{"Origin", std::nullopt}}}},
      {"no marker, enable", {"enable", R"({"consent":true})", "POST", {{"X-Korvel", std::nullopt}}}},
  };
  // The same calls run once without a key and once with one, so a refusal cannot depend on whether
  // the host is configured. Enrolment happens between the rounds.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) expectAnswer(api->send(c.call), text(403, "Forbidden"), c.name);
    if (round == 0) enrol();
  }
  // The refused "enable" and "pull" calls must not have been passed on, so the single request is
  // the one from enrol().
  EXPECT_EQ(relay.received().size(), 1u) << "only the enrolment reached the relay";
  expectAnswer(api->send({"status", "{}", "POST", {{"Origin", "http://localhost:38653"}}}),
               json(200, "{\"available\":true,\"configured\":true,\"preview\":false}\n"), "localhost origin");
}

TEST_F(LocalApi, StatusEnableAndTheirRefusals) {
  // Status ignores its body, so text that is not JSON still gets the normal answer.
  expectAnswer(api->send({"status", "not even JSON"}),
               json(200, "{\"available\":true,\"configured\":false,\"preview\":false}\n"), "before enrolment");

  struct Case {
    const char* name;
    std::string body;
  } refused[] = {
      {"consent false", R"({"consent":false})"},
      {"consent as text", R"({"consent":"true"})"},
      {"no consent", "{}"},
      {"not JSON", "consent"},
  };
  for (const auto& c : refused) expectAnswer(api->send({"enable", c.body}), text(400, "Explicit consent required"), c.name);
  // One byte over the 1024 allowed. The body is never sent, so the refusal has to come from the
  // announced length.
  expectAnswer(api->sendHeader({"enable"}, 1025), text(400, "Explicit consent required"), "over 1024 bytes");
  EXPECT_TRUE(relay.received().empty());

  relay.on("/api/customer/enroll", Reply{401, "{}"});
  expectAnswer(api->send({"enable", R"({"consent":true})"}), text(503, "Customer Tandem enrollment unavailable"), "refused");
  relay.on("/api/customer/enroll", Reply{200, enrolmentAnswer(kWorkspace, kToken)});
  expectAnswer(api->send({"enable", R"({"consent":true})"}), json(200, "{\"configured\":true}\n"), "enrolled");
  expectAnswer(api->send({"enable", R"({"consent":true})"}), json(200, "{\"configured\":true}\n"), "again");
  // Two requests for three valid enable calls: the one answered 401 and the one that succeeded.
  // The third was answered without the relay.
  EXPECT_EQ(relay.received("/api/customer/enroll").size(), 2u) << "the second enable sent nothing";
  expectAnswer(api->send({"status"}), json(200, "{\"available\":true,\"configured\":true,\"preview\":false}\n"),
               "after enrolment");

  // A restarted host with the same data folder is still configured.
  start();
  expectAnswer(api->send({"status"}), json(200, "{\"available\":true,\"configured\":true,\"preview\":false}\n"),
               "after a restart");

  // A key file that fails to load: status still answers; enable fails without asking the relay.
  std::ofstream(keyPath(home.data()), std::ios::binary | std::ios::trunc) << "damaged";
  // The damaged file is read by a fresh manager, because the running one already holds its key.
  start();
  expectAnswer(api->send({"status"}), json(200, "{\"available\":false,\"configured\":false,\"preview\":false}\n"),
               "load failure");
  expectAnswer(api->send({"enable", R"({"consent":true})"}), text(503, "Customer Tandem enrollment unavailable"),
               "enable after a load failure");
  EXPECT_EQ(relay.received("/api/customer/enroll").size(), 2u);
  // A failed load must leave the file as it was: enable may not treat it as a missing key and
  // enrol over it.
  EXPECT_EQ(fileBytes(keyPath(home.data())), "damaged");
}

TEST_F(LocalApi, ReconnectNeedsTheConfirmationAndKeepsTheOldKeyOnFailure) {
  enrol();
  auto oldFile = fileBytes(keyPath(home.data()));
  for (std::string body : {"{}", R"({"confirmation":"reconnect"})", R"({"confirmation":true})", "RECONNECT"})
    expectAnswer(api->send({"reconnect", body}), text(400, "Explicit reconnect confirmation required"), body);

  // A new token for the workspace already in use. The relay's answer is well formed, but a
  // reconnect has to lead to another workspace, so it is refused.
  relay.on("/api/customer/reconnect", Reply{200, enrolmentAnswer(kWorkspace, tokenFor(kWorkspace, 'r'))});
  expectAnswer(api->send({"reconnect", R"({"confirmation":"RECONNECT"})"}),
               text(503, "Tandem reconnect unavailable; old credential retained"), "same workspace");
  EXPECT_EQ(fileBytes(keyPath(home.data())), oldFile);
  relay.on("/api/desktop/pull", Reply{200, "{}"});
  api->send({"pull"});
  // The unchanged file does not show which key is live in memory; the bearer token of the next
  // call does.
  EXPECT_EQ(relay.received("/api/desktop/pull").back().header("Authorization"), "Bearer " + kToken);

  relay.on("/api/customer/reconnect", Reply{200, enrolmentAnswer(kNewWorkspace, kNewToken)});
  expectAnswer(api->send({"reconnect", R"({"confirmation":"RECONNECT"})"}), json(200, "{\"configured\":true}\n"), "new");
  api->send({"pull"});
  EXPECT_EQ(relay.received("/api/desktop/pull").back().header("Authorization"), "Bearer " + kNewToken);
}

// The spaced-out answer, such as {"from":"pull", "spaced" : [1, 2]}, would change if it were
// parsed and written again, so equality shows that the bytes are passed on untouched. For the GET
// actions the page's body must be valid JSON but is not forwarded.
TEST_F(LocalApi, RelayActionsPassThroughWithTheToken) {
  enrol();
  struct Case {
    std::string action;
    std::string method;
    std::string body;
  } cases[] = {
      {"pull", "GET", R"({"ignored":true})"},
      {"devices", "GET", "{}"},
      {"privacy", "GET", "[]"},
      {"publish", "POST", R"({"acknowledgedOpIds":["a"],"baseRevision":3,"snapshot":{"tasks":[]}})"},
      {"revoke", "POST", R"({"deviceId":"phone-1"})"},
      {"close", "POST", R"({"confirmation":"DELETE"})"},
  };
  for (const auto& c : cases) {
    std::string answer = R"({"from":")" + c.action + "\", \"spaced\" : [1, 2]}";
    relay.on("/api/desktop/" + c.action, Reply{200, answer});
    expectAnswer(api->send({c.action, c.body}), json(200, answer), c.action);
    auto seen = relay.received("/api/desktop/" + c.action);
    ASSERT_EQ(seen.size(), 1u) << c.action;
    EXPECT_EQ(seen[0].method, c.method) << c.action;
    EXPECT_EQ(seen[0].body, c.method == "GET" ? "" : c.body) << c.action;
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + kToken) << c.action;
  }
}

TEST_F(LocalApi, RelayAnswersAreCheckedBeforeTheyReachThePage) {
  enrol();
  const std::string code = kCode;
  // Well formed, but the first 32 characters name another workspace, so only the comparison with
  // the key can refuse it.
  const std::string otherCode = workspace('e') + code.substr(32);
  // Three rules meet in this table. A body that is not JSON becomes 502 whatever the status; a
  // JSON body with a status other than 200 keeps both, even a redirect, which is not followed; and
  // the pairing check applies to status 200 alone, so a 429 passes through. A good pairing is
  // rebuilt as a link with the code after "#pair=".
  struct Case {
    const char* name;
    std::string action;
    Reply reply;
    Answer want;
  } cases[] = {
      {"closed workspace", "pull", Reply{410, R"({"closed":true})"}, json(410, R"({"closed":true})")},
      {"closed, not JSON", "publish", Reply{410, "Gone"}, text(502, "Invalid relay response")},
      {"pending changes", "close", Reply{409, R"({"pending":2})"}, json(409, R"({"pending":2})")},
      {"token refused", "devices", Reply{401, R"({"error":"x"})"}, json(401, R"({"error":"x"})")},
      {"a redirect", "privacy", Reply{302, "{}", {{"Location", "https://example.org/"}}}, json(302, "{}")},
      {"not JSON", "pull", Reply{200, "<html>"}, text(502, "Invalid relay response")},
      {"empty", "revoke", Reply{200, ""}, text(502, "Invalid relay response")},
      {"oversized", "pull", Reply{200, jsonString(kRelayAnswerLimit + 1, 'o')},
       text(502, "Invalid relay response")},
      {"no answer", "pull", Reply::noAnswer(), text(502, "Tandem relay unavailable")},
      {"pairing", "pair", Reply{200, R"({"code":")" + code + R"(","expiresIn":300})"},
       json(200, R"({"expiresIn":300,"url":")" + relay.origin() + "/#pair=" + code + "\"}\n")},
      {"pairing of another workspace", "pair", Reply{200, R"({"code":")" + otherCode + R"(","expiresIn":300})"},
       text(502, "Invalid pairing response")},
      {"pairing that expired", "pair", Reply{200, R"({"code":")" + code + R"(","expiresIn":0})"},
       text(502, "Invalid pairing response")},
      {"pairing refused", "pair", Reply{429, R"({"retry":5})"}, json(429, R"({"retry":5})")},
  };
  for (const auto& c : cases) {
    relay.on("/api/desktop/" + c.action, c.reply);
    expectAnswer(api->send({c.action, "{}"}), c.want, c.name);
  }
  expectAnswer(api->send({"status"}), json(200, "{\"available\":true,\"configured\":true,\"preview\":false}\n"),
               "the host keeps serving");
}

// Shows the order of the refusals: a missing relay first, then the body, then the action.
// "nonsense" therefore gets 503 before enrolment and 404 after it, once its "{}" has passed the
// JSON check.
TEST_F(LocalApi, RequestBodiesAndActions) {
  // No relay: the answer comes before the body is looked at, even one that never arrives.
  for (std::string action : {"pull", "wait", "nonsense", ""})
    expectAnswer(api->sendHeader({action}, 100), text(503, "Tandem preview is not configured"), "no relay, " + action);

  enrol();
  struct Case {
    const char* name;
    Call call;
    Answer want;
  } cases[] = {
      {"not JSON", {"pull", "{"}, text(400, "Invalid request")},
      {"empty body", {"publish", ""}, text(400, "Invalid request")},
      {"unknown action", {"nonsense"}, text(404, "404 page not found")},
      {"empty action", {""}, text(404, "404 page not found")},
      {"a path below an action", {"pull/x"}, text(404, "404 page not found")},
      {"wait since -1", {"wait", R"({"since":-1})"}, text(400, "Invalid version")},
      {"wait since as text", {"wait", R"({"since":"1"})"}, text(400, "Invalid version")},
      {"wait on a list", {"wait", "[]"}, text(400, "Invalid version")},
  };
  for (const auto& c : cases) expectAnswer(api->send(c.call), c.want, c.name);
  expectAnswer(api->sendHeader({"publish"}, kRelayAnswerLimit + 1), text(400, "Invalid request"), "over the limit");
  // The single request is the enrolment.
  EXPECT_EQ(relay.received().size(), 1u) << "none of these reached the relay";

  relay.on("/api/desktop/publish", Reply{200, "{}"});
  // The counterpart of the refusal above: a body of exactly the limit must go through whole.
  std::string largest = jsonString(kRelayAnswerLimit, 'x');
  expectAnswer(api->send({"publish", largest}), json(200, "{}"), "exactly the limit");
  EXPECT_EQ(relay.received("/api/desktop/publish").back().body, largest);
}

TEST_F(LocalApi, WaitAnswersTheNextVersion) {
  enrol();
  // With no "since" the wait starts from version 0, so the frame carrying 0 is not news and the
  // answer is 4.
  relay.onSocket(SocketScript{}.send(relaytest::versionFrame(0)).send(relaytest::versionFrame(4)));
  expectAnswer(api->send({"wait", "{}"}), json(200, "{\"version\":4}\n"), "empty body waits after version 0");
  relay.onSocket(SocketScript{}.send(relaytest::versionFrame(6)));
  expectAnswer(api->send({"wait", R"({"since":5})"}), json(200, "{\"version\":6}\n"), "since 5");

  // The socket closes without a version, which sends the wait on to the long poll. The reply there
  // counts only if it is usable: version 8 is passed on, while "later" ends the wait with 502.
  relay.onSocket(SocketScript{}.close());
  relay.on("/api/wait", Reply{200, R"({"version":8})"});
  expectAnswer(api->send({"wait", R"({"since":5})"}), json(200, "{\"version\":8}\n"), "through the long poll");
  relay.on("/api/wait", Reply{200, "later"});
  expectAnswer(api->send({"wait", R"({"since":5})"}), text(502, "Notification interrupted"), "unusable long poll");
}

TEST_F(LocalApi, TheTokenNeverLeavesTheHost) {
  enrol();
  relay.on("/api/desktop/pull", Reply{200, "{}"});
  relay.on("/api/desktop/pair", Reply{200, R"({"code":")" + kCode + R"(","expiresIn":60})"});
  relay.on("/api/desktop/publish", Reply{500, "oops"});
  relay.onSocket(SocketScript{}.close());
  relay.on("/api/wait", Reply{200, "later"});
  std::vector<Answer> answers;
  for (std::string action : {"status", "pull", "pair", "publish", "wait", "devices", "nonsense"})
    answers.push_back(api->send({action}));
  answers.push_back(api->send({"reconnect", R"({"confirmation":"RECONNECT"})"}));
  answers.push_back(api->send({"status", "{}", "GET"}));
  // Index 33 starts the part after the workspace id and its separator. The search uses that part
  // because the pairing link rightly contains the workspace id, and because a match on the whole
  // token would miss its secret part standing alone.
  for (const auto& a : answers) EXPECT_EQ(a.body.find(kToken.substr(33)), std::string::npos) << a.body;
  net::logger::line("marker line of this test");
  auto log = fileBytes(home.root / "Tandem-Bridge.log");
  // Finding this line proves that the log was open and really read; without it the two searches
  // below could pass on an empty string.
  EXPECT_NE(log.find("marker line of this test"), std::string::npos);
  EXPECT_EQ(log.find(kToken.substr(33)), std::string::npos);
  EXPECT_EQ(log.find(kNewToken.substr(33)), std::string::npos);
  auto file = fileBytes(keyPath(home.data()));
  // The reconnect above replaced the key, so the file now belongs to the new token, and it must
  // hold it only in sealed form.
  EXPECT_EQ(file.find(kNewToken.substr(33)), std::string::npos);

  // Where it does go: the bearer header of desktop calls and the second offered subprotocol.
  for (const auto& r : relay.received()) {
    // Everything the relay received is searched except the two headers that are meant to carry the
    // token.
    std::string all = r.target + r.body;
    for (const auto& [name, value] : r.headers)
      if (name != "Authorization" && name != "Sec-WebSocket-Protocol") all += value;
    EXPECT_EQ(all.find(kToken.substr(33)), std::string::npos) << r.target;
  }
}

TEST_F(LocalApi, CancellingTheHostContextEndsEveryRelayCall) {
  enrol();
  auto gate = relay.gate();
  relay.on("/api/desktop/pull", Reply{200, "{}", {}, gate});
  relay.onSocket(SocketScript{}.hold());
  auto waiting = api->sendLater({"wait", R"({"since":1})"});
  auto pulling = api->sendLater({"pull"});
  // Both calls must have reached the relay before the cancel, so that it interrupts calls in
  // flight and not ones still starting.
  ASSERT_TRUE(RelayDouble::eventually(
      [&] { return relay.received("/api/events").size() == 1 && relay.received("/api/desktop/pull").size() == 1; }));
  host->cancel();
  expectAnswer(waiting.get(), text(502, "Notification interrupted"), "wait");
  expectAnswer(pulling.get(), text(502, "Tandem relay unavailable"), "pull");
  EXPECT_TRUE(RelayDouble::eventually([&] { return relay.socketsClosedByClient() == 1; }));
  // A cancelled wait must stop altogether and not go on to the long poll, as it does after an
  // ordinary socket close.
  EXPECT_TRUE(relay.received("/api/wait").empty());
  // The host context ends relay calls, not the server: status needs no relay and keeps answering.
  expectAnswer(api->send({"status"}), json(200, "{\"available\":true,\"configured\":true,\"preview\":false}\n"),
               "the host keeps serving");
  // Opened only after both answers are in, so the pull's 502 cannot have come from the relay's
  // held reply.
  gate->open();
}

TEST_F(LocalApi, APageThatGivesUpEndsItsWait) {
  enrol();
  relay.onSocket(SocketScript{}.hold());
  {
    // The inner block closes the socket without reading an answer, as a page does when it goes
    // away. The server's pending read then fails, which cancels the wait and with it the socket to
    // the relay.
    auto socket = api->connect();
    bhttp::write(socket, ApiServer::request({"wait", R"({"since":1})"}));
    // Leaving the block earlier could drop the connection before the wait had opened its relay
    // socket, and there would be nothing to see closing.
    ASSERT_TRUE(RelayDouble::eventually([&] { return relay.received("/api/events").size() == 1; }));
  }
  EXPECT_TRUE(RelayDouble::eventually([&] { return relay.socketsClosedByClient() == 1; }));
  EXPECT_TRUE(relay.received("/api/wait").empty()) << "no fallback for an abandoned wait";
}

TEST_F(LocalApi, TheMutexSerialisesEnrolmentAndCloseButNotOtherCalls) {
  enrol();
  const std::string configured = "{\"available\":true,\"configured\":true,\"preview\":false}\n";
  // Answered without mu: proof that the server's one thread is free.
  auto answeredAtOnce = [&](const char* when) {
    // Enable without consent is refused after its body is read and before the lock is asked for,
    // so it gets its answer even while another request holds mu.
    expectAnswer(api->send({"enable", "{}"}), text(400, "Explicit consent required"), when);
  };

  // A relay call in flight does not hold mu, and keeps the relay it started with across a reconnect.
  auto pullGate = relay.gate();
  relay.on("/api/desktop/pull", Reply{200, R"({"version":1})", {}, pullGate});
  auto pulling = api->sendLater({"pull"});
  ASSERT_TRUE(RelayDouble::eventually([&] { return relay.received("/api/desktop/pull").size() == 1; }));
  // Status has to take mu, so an answer here shows that the held pull has already let it go.
  expectAnswer(api->send({"status"}), json(200, configured), "status during a pull");

  // A reconnect held at the relay holds mu across the call, without holding the thread.
  auto reconnectGate = relay.gate();
  relay.on("/api/customer/reconnect", Reply{200, enrolmentAnswer(kNewWorkspace, kNewToken), {}, reconnectGate});
  auto reconnecting = api->sendLater({"reconnect", R"({"confirmation":"RECONNECT"})"});
  ASSERT_TRUE(RelayDouble::eventually([&] { return relay.received("/api/customer/reconnect").size() == 1; }));
  auto status = api->sendLater({"status"});
  answeredAtOnce("during the reconnect");
  // A zero wait just asks whether the answer is there yet. The enable call in between has gone all
  // the way through the same server, so the missing status answer points to mu and not to a busy
  // thread.
  EXPECT_EQ(status.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "status waits for mu";
  reconnectGate->open();
  expectAnswer(reconnecting.get(), json(200, "{\"configured\":true}\n"), "reconnect");
  expectAnswer(status.get(), json(200, configured), "status after the reconnect");

  pullGate->open();
  expectAnswer(pulling.get(), json(200, R"({"version":1})"), "pull");
  // The pull took its relay before the reconnect, so it completes with the old token although the
  // manager has since moved to the new one.
  EXPECT_EQ(relay.received("/api/desktop/pull")[0].header("Authorization"), "Bearer " + kToken);

  // Close keeps mu until it has answered.
  auto closeGate = relay.gate();
  relay.on("/api/desktop/close", Reply{200, R"({"closed":true})", {}, closeGate});
  auto closing = api->sendLater({"close", R"({"confirmation":"CLOSE"})"});
  // Once the relay has the request, close is known to be holding mu, so the status sent next must
  // queue behind it.
  ASSERT_TRUE(RelayDouble::eventually([&] { return relay.received("/api/desktop/close").size() == 1; }));
  auto statusDuringClose = api->sendLater({"status"});
  answeredAtOnce("during the close");
  EXPECT_EQ(statusDuringClose.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  closeGate->open();
  expectAnswer(closing.get(), json(200, R"({"closed":true})"), "close");
  expectAnswer(statusDuringClose.get(), json(200, configured), "status after the close");
  // This call began after the reconnect and so carries the new token, unlike the pull above.
  EXPECT_EQ(relay.received("/api/desktop/close")[0].header("Authorization"), "Bearer " + kNewToken);
}

}  // namespace
}  // namespace tandem
