// The real korvel-core, started as the host starts it, on a free port with a temporary data folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>

#include "base/version.h"
#include "core/core_test_support.h"
#include "core/document_store.h"

namespace core::testing {
namespace {

// Keeps only the permission bits, without the file type. The struct starts zeroed, so a path that
// stat cannot read compares unequal to the modes expected here.
unsigned modeOf(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// The build passes the path of the intro video; the style sheets, logo and icon are looked up
// beside it, so served bytes can be compared with their sources.
const fs::path assetDir = fs::path(KORVEL_CORE_VIDEO).parent_path();

// Uses a folder one level below the temporary one, so the 0700 expected further down is not simply
// the mode of the temporary folder itself.
TEST(CoreProcess, HealthLogAndDataFolder) {
  TempDir dir;
  auto data = dir.path() / "Korvel";
  CoreProcess core(data);
  ASSERT_TRUE(core.healthy());

  auto health = request(core.port(), "GET", "/api/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, korvel::coreVersionText);
  EXPECT_EQ(health.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(health.header("cache-control"), "no-store");

  EXPECT_EQ(modeOf(data), 0700u);
  EXPECT_EQ(modeOf(data / "Startup.log"), 0600u);
  // Each log line needs a date with slashes, a time with seconds, a space and some text. A blank
  // line, or a message broken over two lines, therefore fails.
  std::regex stamped(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .+$)");
  std::istringstream lines(core.log());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    ++count;
  }
  // An empty log would pass the loop above without a single check.
  EXPECT_GE(count, 2);
  EXPECT_NE(core.log().find("listening on http://127.0.0.1:" + std::to_string(core.port())), std::string::npos);
}

// The request helper fills in Host and the secret by itself, as the plain requests in these tests
// show. A case therefore names only the headers it changes or adds.
TEST(CoreProcess, HostOriginAndMarkerOnTheWire) {
  TempDir dir;
  CoreProcess core(dir.path());
  ASSERT_TRUE(core.healthy());
  const std::string self = "127.0.0.1:" + std::to_string(core.port());
  // Stores a known document first, so that a refused write which got through would show.
  ASSERT_EQ(request(core.port(), "PUT", "/api/data", writeHeaders, R"({"kept":true})").status, 204);

  struct Case {
    const char* what;
    std::string method;
    Headers headers;
    int status;
    std::string body;
  };
  const std::string secretRefused = "Missing or invalid X-Korvel-Secret header\n";
  // The accepted write must stay last: it replaces the document that each refused case before it
  // is checked against. The wrong secret has the length of the right one, so comparing lengths
  // alone would not refuse it. The write without the secret is otherwise complete, which leaves
  // the secret as the only reason for its 403.
  const std::vector<Case> cases = {
      {"no secret", "GET", {{"X-Korvel-Secret", ""}}, 403, secretRefused},
      {"another secret", "GET", {{"X-Korvel-Secret", std::string(testSecret.size(), 'x')}}, 403, secretRefused},
      {"a write without the secret", "PUT", {{"X-Korvel-Secret", ""}, {"X-Korvel", korvel::markerValue}, {"Content-Type", "application/json"}}, 403, secretRefused},
      {"other host", "GET", {{"Host", "localhost:" + std::to_string(core.port())}}, 403, "Invalid host\n"},
      {"no host", "GET", {{"Host", ""}}, 403, "Invalid host\n"},
      {"preview origin", "GET", {{"Origin", "http://127.0.0.1:38653"}}, 403, "Invalid origin\n"},
      {"write without marker", "PUT", {{"Content-Type", "application/json"}}, 403, "Missing or invalid X-Korvel header\n"},
      {"write from another origin", "PUT", {{"X-Korvel", korvel::markerValue}, {"Content-Type", "application/json"}, {"Origin", "http://evil.example"}}, 403, "Invalid origin\n"},
      {"the core's own origin", "PUT", {{"X-Korvel", korvel::markerValue}, {"Content-Type", "application/json"}, {"Origin", "http://" + self}}, 204, ""},
  };
  for (const auto& c : cases) {
    // Only writes carry a body, and it differs from the stored document, so a write that slipped
    // through is visible in the next read.
    auto reply = request(core.port(), c.method, "/api/data", c.headers,
                         c.method == "PUT" ? std::optional<std::string_view>(R"({"replaced":true})") : std::nullopt);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.body, c.body) << c.what;
    EXPECT_EQ(reply.header("x-content-type-options"), "nosniff") << c.what;
    if (c.status == 403) {
      // Refused writes change nothing.
      auto stored = request(core.port(), "GET", "/api/data");
      EXPECT_EQ(stored.body, R"({"kept":true})") << c.what;
    }
  }
  // Status 204 alone does not prove that the core's own origin was allowed to write; the stored
  // text does.
  EXPECT_EQ(request(core.port(), "GET", "/api/data").body, R"({"replaced":true})");
}

// Covers unknown paths, wrong methods and the files built into the core. Those files are compared
// with the sources on disk, so an executable built from older assets fails here.
TEST(CoreProcess, RoutesMethodsAndEmbeddedFiles) {
  TempDir dir;
  CoreProcess core(dir.path());
  ASSERT_TRUE(core.healthy());

  auto missing = request(core.port(), "GET", "/index.html");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Not found\n");
  // The marker is sent so that the answer concerns the method; a write without it is refused with
  // 403, as the test above shows.
  auto wrong = request(core.port(), "POST", "/api/data", {{"X-Korvel", korvel::markerValue}}, "");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.header("allow"), "GET, HEAD, PUT");
  // HEAD is not accepted wherever GET is: /api/data lists both, the window stream GET alone.
  auto window = request(core.port(), "HEAD", "/api/window");
  EXPECT_EQ(window.status, 405);
  EXPECT_EQ(window.header("allow"), "GET");

  struct File {
    const char* path;
    const char* type;
    std::string bytes;
  };
  // Rebuilds the expected style sheet from its parts. Without a styles folder it stays empty, and
  // the core is then expected to serve an empty sheet.
  std::string sheet;
  std::vector<fs::path> sheets;
  if (fs::exists(assetDir / "styles"))
    for (auto& e : fs::directory_iterator(assetDir / "styles"))
      if (e.path().extension() == ".css") sheets.push_back(e.path());
  // directory_iterator gives no fixed order, while the order of rules matters in CSS; the parts
  // are joined sorted by path.
  std::sort(sheets.begin(), sheets.end());
  for (auto& s : sheets) {
    auto text = slurp(s);
    sheet += text;
    // Ends each part with a line break: "a{}" followed by "b{}\n" gives "a{}\nb{}\n", but a part
    // that already ends in one gains no blank line.
    if (!text.empty() && text.back() != '\n') sheet += '\n';
  }
  const std::vector<File> files = {
      {"/style.css", "text/css; charset=utf-8", sheet},
      {"/logo.webp", "image/webp", slurp(assetDir / "logo.webp")},
      {"/Korvel.ico", "image/x-icon", slurp(assetDir / "Korvel.ico")},
      {"/api/startup-video", "video/mp4", slurp(assetDir / "intro.mp4")},
  };
  for (const auto& f : files) {
    auto got = request(core.port(), "GET", f.path);
    EXPECT_EQ(got.status, 200) << f.path;
    EXPECT_EQ(got.header("content-type"), f.type) << f.path;
    EXPECT_EQ(got.header("content-length"), std::to_string(f.bytes.size())) << f.path;
    // Compared as a plain truth value, so a mismatch prints the size received and not a whole
    // video.
    EXPECT_TRUE(got.body == f.bytes) << f.path << ": " << got.body.size() << " bytes";
    // HEAD must announce the same length as GET while sending no body.
    auto head = request(core.port(), "HEAD", f.path);
    EXPECT_EQ(head.status, 200) << f.path;
    EXPECT_EQ(head.header("content-length"), std::to_string(f.bytes.size())) << f.path;
    EXPECT_TRUE(head.body.empty()) << f.path;
  }
}

TEST(CoreProcess, PutValidation) {
  TempDir dir;
  CoreProcess core(dir.path());
  ASSERT_TRUE(core.healthy());
  // A store without a document answers "null". The refused cases below rely on this: any other
  // answer means that something was stored.
  EXPECT_EQ(request(core.port(), "GET", "/api/data").body, "null");

  struct Case {
    const char* what;
    Headers headers;
    std::string body;
    int status;
  };
  // Cases with a wrong or absent content type carry valid JSON, and cases with bad JSON carry the
  // right type, so each has one reason to fail. The array holds a valid object inside it, yet the
  // outermost value must be an object itself.
  const std::vector<Case> refused = {
      {"not JSON", writeHeaders, "hello", 400},
      {"empty", writeHeaders, "", 400},
      {"cut short", writeHeaders, R"({"version":1,"tasks":[)", 400},
      {"two documents", writeHeaders, R"({"a":1}{"b":2})", 400},
      {"not an object", writeHeaders, R"([{"version":1}])", 400},
      {"null would erase the workspace", writeHeaders, "null", 400},
      {"wrong content type", {{"X-Korvel", korvel::markerValue}, {"Content-Type", "text/plain"}}, R"({"version":1})", 415},
      {"no content type", {{"X-Korvel", korvel::markerValue}}, R"({"version":1})", 415},
  };
  for (const auto& c : refused) {
    auto reply = request(core.port(), "PUT", "/api/data", c.headers, c.body);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8") << c.what;
    EXPECT_FALSE(reply.body.empty()) << c.what;
    EXPECT_EQ(request(core.port(), "GET", "/api/data").body, "null") << c.what;
  }
  EXPECT_FALSE(fs::exists(dir.path() / documentFileName));  // nothing refused was stored

  // Over the limit: refused from the header alone, before any of the body is read (and without
  // inviting a client that waits for it to send the body).
  auto expecting = writeHeaders;
  expecting.emplace_back("Expect", "100-continue");
  Connection big(core.port());
  // Only the header is sent, announcing one byte more than the limit. A core that waited for the
  // body would never answer here, and one that invited it would show 100 instead of 413.
  ASSERT_TRUE(big.send(requestHead(core.port(), "PUT", "/api/data", expecting, documentLimit + 1)));
  auto tooLarge = parseReply(big.readUntil("\r\n\r\n"));
  EXPECT_EQ(tooLarge.status, 413);
  big.close();

  // A client that waits for "100 Continue" gets it, then stores its document.
  const std::string waited = R"({"version":1,"waited":true})";
  Connection patient(core.port());
  ASSERT_TRUE(patient.send(requestHead(core.port(), "PUT", "/api/data", expecting, waited.size())));
  EXPECT_EQ(patient.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(patient.send(waited));
  // The interim answer "HTTP/1.1 100 Continue" with its two line ends is 25 bytes long. readToEnd
  // returns it again along with the final answer, so it is cut off before parsing.
  EXPECT_EQ(parseReply(patient.readToEnd().substr(25)).status, 204);
  EXPECT_EQ(request(core.port(), "GET", "/api/data").body, waited);

  // The uneven white space is deliberate test data: reading back the same text shows that the
  // document is kept as sent and not written anew from parsed JSON.
  const std::string valid = "{ \"version\": 1,\n  \"tasks\": [ ] }";
  auto stored = request(core.port(), "PUT", "/api/data", writeHeaders, valid);
  EXPECT_EQ(stored.status, 204);
  auto read = request(core.port(), "GET", "/api/data");
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.header("content-type"), "application/json");
  EXPECT_EQ(read.header("cache-control"), "no-store");
  EXPECT_EQ(read.body, valid);
  EXPECT_EQ(modeOf(dir.path() / documentFileName), 0600u);
}

// Together with the refusal of one byte more in PutValidation, this fixes the limit as inclusive.
TEST(CoreProcess, AcceptsADocumentOfExactlyTheLimit) {
#ifndef NDEBUG
  // GTEST_SKIP returns from the test, so in a debug build nothing below it runs.
  GTEST_SKIP() << "256 MiB through an unoptimised build takes minutes; the release build runs this";
#endif
  TempDir dir;
  CoreProcess core(dir.path());
  ASSERT_TRUE(core.healthy());
  std::string largest = R"({"pad":")";
  // The opening takes 8 bytes and the closing quote and brace take 2, so the filler is
  // documentLimit - 10 bytes long and the total comes out at the limit.
  largest.append(documentLimit - largest.size() - 2, 'x');
  largest += "\"}";
  ASSERT_EQ(largest.size(), documentLimit);
  EXPECT_EQ(request(core.port(), "PUT", "/api/data", writeHeaders, largest).status, 204);
  EXPECT_TRUE(slurp(dir.path() / documentFileName) == largest);  // byte for byte as sent
}

TEST(CoreProcess, StoredDocumentFallsBackAndIsNeverReplacedByNull) {
  TempDir dir;
  // The current document is cut off in the middle and the previous one is whole, so the core has
  // to notice the damage and fall back.
  put(dir.path() / documentFileName, R"({"version":1,"tasks":[{"id":)");
  put(dir.path() / previousFileName, R"({"version":1,"tasks":[]})");
  {
    // The block ends this core before the files change again and the next core starts; a data
    // folder admits one core at a time.
    CoreProcess core(dir.path());
    ASSERT_TRUE(core.healthy());
    EXPECT_EQ(request(core.port(), "GET", "/api/data").body, R"({"version":1,"tasks":[]})");
    EXPECT_NE(core.log().find("Korvel-Workspace.json is damaged"), std::string::npos) << core.log();
  }
  put(dir.path() / previousFileName, "also damaged");
  CoreProcess core(dir.path());
  ASSERT_TRUE(core.healthy());
  auto reply = request(core.port(), "GET", "/api/data");
  EXPECT_EQ(reply.status, 500);
  // "null" is the answer of an empty store. Given here, it would pass off a damaged workspace as a
  // new one, which a page could then save over.
  EXPECT_NE(reply.body, "null");
}

// Saves from planner pages carry "X-Korvel-Revision: <page load id> <revision>".
TEST(CoreProcess, SavesWithRevisionsNeverStoreAnOlderDocument) {
  TempDir dir;
  CoreProcess core(dir.path());
  ASSERT_TRUE(core.healthy());
  const std::string loadA = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string loadB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  // Adds the revision to the usual write headers. The lambda works on a copy, so the shared
  // writeHeaders stay without it for the saves that must not carry one.
  auto withRevision = [](const std::string& load, int rev) {
    auto headers = writeHeaders;
    headers.emplace_back("X-Korvel-Revision", load + " " + std::to_string(rev));
    return headers;
  };
  // The text names its sender, so a read shows which save won: load A at revision 3 gives
  // {"version":1,"from":"0f8fad5b","rev":3}.
  auto doc = [](const std::string& load, int rev) {
    return R"({"version":1,"from":")" + load.substr(0, 8) + R"(","rev":)" + std::to_string(rev) + "}";
  };
  auto stored = [&] { return request(core.port(), "GET", "/api/data").body; };

  // One save held with part of its body sent (after the core has looked at its header: it asks
  // for the body), a newer one stored meanwhile, then the rest of the held one.
  const auto older = doc(loadA, 2) + std::string(100000, ' ');
  auto expecting = withRevision(loadA, 2);
  expecting.emplace_back("Expect", "100-continue");
  Connection held(core.port());
  ASSERT_TRUE(held.send(requestHead(core.port(), "PUT", "/api/data", expecting, older.size())));
  ASSERT_EQ(held.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(held.send(std::string_view(older).substr(0, older.size() / 2)));
  // Revision 3 overtakes revision 2 while the latter is still arriving, and must not have to wait
  // for it.
  EXPECT_EQ(request(core.port(), "PUT", "/api/data", withRevision(loadA, 3), doc(loadA, 3)).status, 204);
  ASSERT_TRUE(held.send(std::string_view(older).substr(older.size() / 2)));
  auto late = parseReply(held.readToEnd().substr(25));
  // Revision 2 was acceptable when its header came in, as the 100 answer shows. The refusal now
  // proves that the revision is compared again once the body is complete; a check of the header
  // alone would let the older document replace revision 3.
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(late.header("x-korvel-save"), "superseded");
  EXPECT_EQ(late.header("cache-control"), "no-store");
  EXPECT_EQ(late.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(stored(), doc(loadA, 3));

  // Already refused from its header: 409 at once, without asking for the body.
  Connection again(core.port());
  // The same revision counts as old too: after 3, only 4 or higher is accepted from this load.
  auto repeat = withRevision(loadA, 3);
  repeat.emplace_back("Expect", "100-continue");
  ASSERT_TRUE(again.send(requestHead(core.port(), "PUT", "/api/data", repeat, doc(loadA, 3).size())));
  auto early = parseReply(again.readUntil("\r\n\r\n"));
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(early.header("x-korvel-save"), "superseded");

  // A second page load takes over; the first is refused from then on, whatever its revision.
  EXPECT_EQ(request(core.port(), "PUT", "/api/data", withRevision(loadB, 1), doc(loadB, 1)).status, 204);
  auto overtaken = request(core.port(), "PUT", "/api/data", withRevision(loadA, 4), doc(loadA, 4));
  EXPECT_EQ(overtaken.status, 409);
  // The two refusals have different names: "superseded" means the same load has already saved
  // something as new or newer, "overtaken" that another load has taken over. Revision 4 would have
  // been new enough for load A, so here the load alone decides.
  EXPECT_EQ(overtaken.header("x-korvel-save"), "overtaken");
  EXPECT_EQ(overtaken.header("cache-control"), "no-store");
  EXPECT_EQ(overtaken.body, "Korvel was changed in another window\n");
  EXPECT_EQ(stored(), doc(loadB, 1));
  EXPECT_EQ(request(core.port(), "PUT", "/api/data", withRevision(loadB, 2), doc(loadB, 2)).status, 204);

  // A save without the header (a program, a tool) is stored as before and changes no revision.
  EXPECT_EQ(request(core.port(), "PUT", "/api/data", writeHeaders, R"({"version":1,"tool":true})").status, 204);
  EXPECT_EQ(stored(), R"({"version":1,"tool":true})");
  // The document now comes from the tool, but the last revision of load B is still 2. Sending 2
  // again is therefore refused, and 3 is accepted.
  EXPECT_EQ(request(core.port(), "PUT", "/api/data", withRevision(loadB, 2), doc(loadB, 2)).status, 409);
  EXPECT_EQ(request(core.port(), "PUT", "/api/data", withRevision(loadB, 3), doc(loadB, 3)).status, 204);

  struct Bad {
    const char* what;
    Headers headers;
    int status;
    std::string body;
  };
  // Both values are well formed and newer than the stored revision 3, so the repetition is the
  // only thing wrong.
  auto twice = withRevision(loadB, 7);
  twice.emplace_back("X-Korvel-Revision", loadB + " 8");
  // The number refused is 2^53; the highest one accepted is one less. The last case has two errors
  // and shows the order of the checks: the content type is judged before the revision.
  const std::vector<Bad> bad = {
      {"the load id alone", {{"X-Korvel", korvel::markerValue}, {"Content-Type", "application/json"}, {"X-Korvel-Revision", loadB}},
       400, "X-Korvel-Revision must be \"<page load id> <revision>\"\n"},
      {"upper-case id", {{"X-Korvel", korvel::markerValue}, {"Content-Type", "application/json"},
                         {"X-Korvel-Revision", "7C9E6679-7425-40DE-944B-E07FC1F90AE7 9"}},
       400, "X-Korvel-Revision: the page load id must be a version 4 UUID in lower case\n"},
      {"past 2^53", {{"X-Korvel", korvel::markerValue}, {"Content-Type", "application/json"},
                     {"X-Korvel-Revision", loadB + " 9007199254740992"}},
       400, "X-Korvel-Revision: the revision must be a whole number from 0 to 9007199254740991\n"},
      {"given twice", twice, 400, "X-Korvel-Revision must be given once\n"},
      {"wrong type comes first", {{"X-Korvel", korvel::markerValue}, {"Content-Type", "text/plain"}, {"X-Korvel-Revision", "x"}},
       415, "Content-Type must be application/json\n"},
  };
  for (const auto& b : bad) {
    auto reply = request(core.port(), "PUT", "/api/data", b.headers, doc(loadB, 9));
    EXPECT_EQ(reply.status, b.status) << b.what;
    EXPECT_EQ(reply.body, b.body) << b.what;
    EXPECT_EQ(reply.header("cache-control"), "no-store") << b.what;
  }
  // Each refused save carried the text of revision 9, so a single one stored would show here.
  EXPECT_EQ(stored(), doc(loadB, 3));

  // Reading the document knows nothing of revisions.
  auto read = request(core.port(), "GET", "/api/data", withRevision(loadA, 99));
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.header("x-korvel-save"), "");
}

// The preferences and the claim to play the intro are both kept in the data folder. The first
// block changes them, and the core started after it must find them again.
TEST(CoreProcess, PresentationAndStartupClaim) {
  TempDir dir;
  {
    CoreProcess core(dir.path());
    ASSERT_TRUE(core.healthy());
    auto defaults = request(core.port(), "GET", "/api/presentation");
    EXPECT_EQ(defaults.status, 200);
    EXPECT_EQ(defaults.body, R"({"hasVideo":true,"playStartupSound":true,"showStartup":true})");

    auto off = request(core.port(), "PUT", "/api/presentation", writeHeaders, R"({"showStartup":false})");
    EXPECT_EQ(off.status, 200);
    // A key that is left out keeps its value: only showStartup was sent, and playStartupSound
    // stays true.
    EXPECT_EQ(off.body, R"({"hasVideo":true,"playStartupSound":true,"showStartup":false})");
    auto bad = request(core.port(), "PUT", "/api/presentation", writeHeaders, R"({"playStartupSound":"no"})");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "playStartupSound must be true or false\n");

    auto claim = [&] { return request(core.port(), "POST", "/api/startup-claim", {{"X-Korvel", korvel::markerValue}}).body; };
    EXPECT_EQ(claim(), R"({"play":false})");  // the intro is switched off
    ASSERT_EQ(request(core.port(), "PUT", "/api/presentation", writeHeaders, R"({"showStartup":true})").status, 200);
    // The claim made while the intro was switched off did not use it up. The first claim after
    // switching it on gets true, and the next one false.
    EXPECT_EQ(claim(), R"({"play":true})");
    EXPECT_EQ(claim(), R"({"play":false})");
  }
  // A quick restart keeps both the preferences and the claim.
  CoreProcess core(dir.path());
  ASSERT_TRUE(core.healthy());
  EXPECT_EQ(request(core.port(), "GET", "/api/presentation").body,
            R"({"hasVideo":true,"playStartupSound":true,"showStartup":true})");
  EXPECT_EQ(request(core.port(), "POST", "/api/startup-claim", {{"X-Korvel", korvel::markerValue}}).body, R"({"play":false})");
}

TEST(CoreProcess, ClipboardHtmlThroughTheSessionTool) {
  TempDir dir;
  auto bin = dir.path() / "bin";
  fs::create_directories(bin);
  put(bin / "xclip", "#!/bin/sh\nprintf '<table><tr><td>a\\tb</td></tr></table>'\n");
  // The script must be executable to be run as a program.
  fs::permissions(bin / "xclip", fs::perms::owner_all);
  // The test's folder comes first in PATH, so its xclip is found before an installed one.
  std::string path = "PATH=" + bin.string() + ":" + std::getenv("PATH");
  {
    // With both display variables empty there is no session to ask, and the core answers 204
    // without a body rather than an error.
    CoreProcess core(dir.path() / "none", {"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_TRUE(core.healthy());
    EXPECT_EQ(request(core.port(), "POST", "/api/clipboard-html", {{"X-Korvel", korvel::markerValue}}).status, 204);
  }
  // No display :99 has to exist, since the script ignores its arguments and its environment.
  CoreProcess core(dir.path() / "x11", {"DISPLAY=:99", "WAYLAND_DISPLAY=", path});
  ASSERT_TRUE(core.healthy());
  auto reply = request(core.port(), "POST", "/api/clipboard-html", {{"X-Korvel", korvel::markerValue}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_EQ(reply.body, R"({"html":"<table><tr><td>a\tb</td></tr></table>"})");
}

TEST(CoreProcess, QuitAndSignalsExitWithStatusZero) {
  TempDir dir;
  {
    CoreProcess core(dir.path());
    ASSERT_TRUE(core.healthy());
    // A refused quit must leave the core running, which the health request after it confirms.
    EXPECT_EQ(request(core.port(), "POST", "/api/quit").status, 403);  // no marker: still running
    EXPECT_EQ(request(core.port(), "GET", "/api/health").status, 200);
    auto quit = request(core.port(), "POST", "/api/quit", {{"X-Korvel", korvel::markerValue}, {"Origin", "http://127.0.0.1:" + std::to_string(core.port())}});
    EXPECT_EQ(quit.status, 200);
    EXPECT_TRUE(core.exitedCleanly());
    EXPECT_NE(core.log().find("Quit requested"), std::string::npos);
  }
  // Each round starts a new core on the same folder, so the one before must have let go of it.
  for (int signal : {SIGTERM, SIGINT}) {
    CoreProcess core(dir.path());
    ASSERT_TRUE(core.healthy());
    core.kill(signal);
    EXPECT_TRUE(core.exitedCleanly()) << signal;
  }
}

// A window stream: opened, read until its first comment line.
struct Window {
  Connection connection;
  std::string opened;
  // Returns only once the comment has arrived, so the stream is open before a test goes on.
  // Destroying the object is how the tests close the window.
  explicit Window(unsigned short port) : connection(port) {
    connection.send(requestHead(port, "GET", "/api/window", {{"Accept", "text/event-stream"}}, std::nullopt));
    opened = connection.readUntil(": connected\n\n");
  }
};

TEST(CoreProcess, ClosingTheLastWindowEndsTheCore) {
  TempDir dir;
  // Shortens both timings from 15 seconds, so that waits of 1500 ms lie well past the grace of 200
  // ms.
  CoreProcess core(dir.path(), {"KORVEL_CORE_WINDOW_GRACE_MS=200", "KORVEL_CORE_KEEPALIVE_MS=50"});
  ASSERT_TRUE(core.healthy());
  // Long past the grace, with no window yet, the core keeps running.
  EXPECT_FALSE(core.exited(1500ms));

  auto first = std::make_unique<Window>(core.port());
  auto head = parseReply(first->opened);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "text/event-stream");
  EXPECT_EQ(head.header("cache-control"), "no-store");
  EXPECT_NE(first->opened.find(": connected\n\n"), std::string::npos);
  EXPECT_NE(first->connection.readUntil(": keepalive\n\n").find(": keepalive\n\n"), std::string::npos);

  // One of two windows closes: the other still counts.
  auto second = std::make_unique<Window>(core.port());
  first.reset();
  EXPECT_FALSE(core.exited(1500ms));
  EXPECT_EQ(request(core.port(), "GET", "/api/health").status, 200);

  second.reset();
  EXPECT_TRUE(core.exitedCleanly());
  EXPECT_NE(core.log().find("The planner window closed"), std::string::npos);
}

// Kills the core during large saves, again and again: what is stored afterwards is always one of
// the versions sent, whole.
TEST(CoreProcess, KillDuringPutLosesAtMostThatPut) {
  TempDir dir;
  // Versions differ in length and in filler letter, so a mixture of two matches neither. Version 1
  // has 3149827 times the letter b, version 2 is 4099 letters longer and uses c.
  auto version = [](int n) {
    std::string doc = "{\"version\":" + std::to_string(n) + ",\"pad\":\"";
    doc.append(3 * 1024 * 1024 + n * 4099, static_cast<char>('a' + n % 26));
    return doc + "\"}";
  };
  // The temporary files of atomicWrite; one not seen before means a store is being written.
  auto updateFiles = [&] {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("korvel-update-")) names.insert(e.path().filename());
    return names;
  };

  enum class KillAt { halfBody, bodySent, writing };
  // Each moment comes up twice, so a kill of each kind is also followed by further rounds on the
  // folder it left behind.
  const std::vector<KillAt> kills = {KillAt::halfBody, KillAt::bodySent, KillAt::writing,
                                     KillAt::halfBody, KillAt::bodySent, KillAt::writing};
  // Matches the answer of an empty store, so the check at the top of the first round needs no
  // special case.
  std::string acknowledged = "null";
  std::string inFlight;  // the version whose whole body reached the core before the kill
  int n = 0;
  for (auto killAt : kills) {
    CoreProcess core(dir.path());
    ASSERT_TRUE(core.healthy());
    auto stored = request(core.port(), "GET", "/api/data");
    ASSERT_EQ(stored.status, 200);
    // A save killed after its whole body was sent may or may not have been stored; both are right.
    // After half a body only the acknowledged version is.
    ASSERT_TRUE(stored.body == acknowledged || (!inFlight.empty() && stored.body == inFlight)) << "after " << n;

    // One save that completes...
    acknowledged = version(++n);
    ASSERT_EQ(request(core.port(), "PUT", "/api/data", writeHeaders, acknowledged).status, 204);
    // ...and one that is cut short by SIGKILL.
    auto next = version(++n);
    // Taken after the completed save and just before the next one. Killed rounds may leave
    // temporary files behind, so only a change in the set of names tells that a new store has
    // begun.
    auto before = updateFiles();
    Connection put(core.port());
    ASSERT_TRUE(put.send(requestHead(core.port(), "PUT", "/api/data", writeHeaders, next.size())));
    if (killAt == KillAt::halfBody) {
      put.send(std::string_view(next).substr(0, next.size() / 2));
    } else {
      put.send(next);
      if (killAt == KillAt::writing) {
        auto deadline = Clock::now() + patience;
        // Polls without sleeping, since the temporary file may exist only briefly. The deadline
        // and the check for an exited core keep the loop from running on if it is never seen.
        while (updateFiles() == before && Clock::now() < deadline && !core.exited(0ms)) {
        }
      }
    }
    // SIGKILL cannot be caught, so the core has no chance to finish the write or tidy up.
    core.kill(SIGKILL);
    // The process must be gone before the next round starts a core on the same folder.
    ASSERT_TRUE(core.exited(std::chrono::duration_cast<std::chrono::milliseconds>(patience)));
    put.close();
    inFlight = killAt == KillAt::halfBody ? std::string() : next;
  }
  CoreProcess core(dir.path());
  ASSERT_TRUE(core.healthy());
  auto last = request(core.port(), "GET", "/api/data");
  // The six rounds send twelve versions. The last kill comes after the whole body was sent, so
  // version 11 or version 12 may be stored.
  EXPECT_TRUE(last.body == acknowledged || (!inFlight.empty() && last.body == inFlight));
  auto previous = slurp(dir.path() / previousFileName);
  EXPECT_FALSE(checkDocument(previous)) << "the previous copy is whole too";
}

TEST(CoreProcess, StartsOnlyWithAUsableSecret) {
  // Each input misses one condition. The second is the right secret without its line end, and the
  // one with a space is 33 characters long, so its length is not what makes it fail.
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"the null device", std::nullopt},
      {"input that ends before a line", testSecret},
      {"too short", "0123456789abcdef\n"},
      {"white space inside", "0123456789abcdef 0123456789abcdef\n"},
      {"too long", std::string(300, 'k') + "\n"},
  };
  for (const auto& [what, input] : cases) {
    SCOPED_TRACE(what);
    TempDir dir;
    // The data folder does not exist yet, so finding it afterwards would show that the core had
    // gone too far.
    CoreProcess core(dir.path() / "data", {}, input);
    core.closeInput();  // what was written stays readable
    auto status = core.exited(std::chrono::duration_cast<std::chrono::milliseconds>(patience));
    ASSERT_TRUE(status);
    // Status 2 stands for an unusable secret; a core that finds its data folder taken ends with 1.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2);
    EXPECT_NE(core.errors().find("korvel-core: no secret from the host: "), std::string::npos) << core.errors();
    EXPECT_FALSE(fs::exists(dir.path() / "data")) << "nothing is touched before the secret";
  }
}

TEST(CoreProcess, EndsWithItsHostAndKeepsItsDataFolderToItself) {
  TempDir dir;
  // Held by pointer, so that this core can be destroyed in the middle of the test, before the
  // third one starts.
  auto first = std::make_unique<CoreProcess>(dir.path());
  ASSERT_TRUE(first->healthy());
  ASSERT_EQ(request(first->port(), "PUT", "/api/data", writeHeaders, R"({"first":true})").status, 204);

  // A second core on the same folder refuses to start, and says why, before it touches anything.
  CoreProcess second(dir.path());
  auto status = second.exited(std::chrono::duration_cast<std::chrono::milliseconds>(patience));
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
  const std::string refusal = "Another Korvel core is running on the data folder " + dir.path().string() +
                              "; this one does not start";
  EXPECT_NE(second.errors().find(refusal), std::string::npos) << second.errors();
  // The refusal has to appear in the running core's log as well, where it can be found even if the
  // second core's error output is lost.
  EXPECT_NE(first->log().find(refusal), std::string::npos) << first->log();
  // The running core still answers with its own document, undisturbed by the second start.
  EXPECT_EQ(request(first->port(), "GET", "/api/data").body, R"({"first":true})");

  // The host lets go of the core's input (it ended, whatever the cause): the core ends with it,
  // and the folder is free again.
  first->closeInput();
  EXPECT_TRUE(first->exitedCleanly());
  EXPECT_NE(first->log().find("The host has gone; the core exits"), std::string::npos) << first->log();
  first.reset();
  CoreProcess third(dir.path());
  ASSERT_TRUE(third.healthy()) << third.errors();
  // The document outlives the core that stored it: the third core reads it from the folder.
  EXPECT_EQ(request(third.port(), "GET", "/api/data").body, R"({"first":true})");
}

}  // namespace
}  // namespace core::testing
