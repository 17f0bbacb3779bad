#include "core/document_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <vector>
#include "platform/test_support.h"

namespace core {
namespace {

namespace fs = std::filesystem;

using platform::testing::TempDir;

using platform::testing::readFile;

void put(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

unsigned modeOf(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Files in the folder whose name starts with prefix.
std::vector<fs::path> named(const fs::path& dir, std::string_view prefix) {
  std::vector<fs::path> found;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(prefix)) found.push_back(e.path());
  return found;
}

// Every file of a folder by name: what a kill at some moment leaves behind.
using Files = std::map<std::string, std::string>;

Files filesIn(const fs::path& dir) {
  Files files;
  for (auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().filename().string()] = readFile(e.path());
  return files;
}

struct Fixture {
  Fixture() = default;
  explicit Fixture(const Files& files) {
    for (auto& [name, bytes] : files) put(dir.path() / name, bytes);
  }
  TempDir dir;
  std::vector<std::string> logged;
  fs::path main() const { return dir.path() / documentFileName; }
  fs::path previous() const { return dir.path() / previousFileName; }
  fs::path mainSum() const { return checksumPath(main()); }
  fs::path previousSum() const { return checksumPath(previous()); }
  std::unique_ptr<DocumentStore> opened() {
    auto store = std::make_unique<DocumentStore>(dir.path(), [this](std::string_view line) { logged.emplace_back(line); });
    store->open();
    return store;
  }
  std::string log() const {
    std::string all;
    for (auto& l : logged) all += l + "\n";
    return all;
  }
};

TEST(CheckDocument, AcceptsOneJsonObjectOnly) {
  struct Case {
    std::string body;
    bool ok;
  };
  std::string deep(200000, '[');  // deeply nested input must be refused, not crash the parser
  std::string nested;             // valid, and deeper than the fast parser goes
  for (int i = 0; i < 2000; ++i) nested += "{\"a\":";
  nested += "1" + std::string(2000, '}');
  const std::vector<Case> cases = {
      {R"({"version":1,"tasks":[]})", true},
      {" \n{}\t", true},
      {R"({"note":"caf\u00e9 \ud83d\ude00","n":-1.5e3})", true},
      {"", false},
      {"   ", false},
      {"not json", false},
      {R"({"version":1)", false},
      {R"({"a":1} {"b":2})", false},
      {R"({"a":1}x)", false},
      {R"({'a':1})", false},
      {"{\"a\":\"\xff\"}", false},  // not UTF-8
      {"[1,2]", false},
      {"null", false},
      {"\"text\"", false},
      {"42", false},
      {deep, false},
      {nested, true},
      {R"({"n":123456789012345678901234567890})", true},  // wider than 64 bits, still JSON
      {std::string("{}\0{\"a\":", 8), false},               // nothing after a NUL goes unread
      {std::string("{\"a\":\"\0\"}", 9), false},
  };
  for (const auto& c : cases) {
    auto why = checkDocument(c.body);
    EXPECT_EQ(!why, c.ok) << c.body.substr(0, 40) << (why ? " -> " + *why : "");
  }
  EXPECT_EQ(*checkDocument(""), "Request body is empty");
  EXPECT_EQ(*checkDocument("[]"), "Workspace document must be a JSON object");
  EXPECT_EQ(checkDocument("{\"a\":").value().rfind("Workspace document is not valid JSON", 0), 0u);
}

TEST(DocumentStore, StartsEmptyThenKeepsEachVersionAndTheOneBefore) {
  Fixture f;
  {
    auto store = f.opened();
    EXPECT_EQ(store->state(), DocumentStore::State::empty);
    EXPECT_EQ(store->bytes(), nullptr);
    ASSERT_TRUE(store->store(R"({"v":1})"));
    ASSERT_TRUE(store->store(R"({"v":2})"));
    ASSERT_TRUE(store->store(R"({ "v" : 3 })"));
    EXPECT_EQ(*store->bytes(), R"({ "v" : 3 })");
  }
  // Stored exactly as received, owner-only, and read back by the next start.
  EXPECT_EQ(readFile(f.main()), R"({ "v" : 3 })");
  EXPECT_EQ(readFile(f.previous()), R"({"v":2})");
  EXPECT_EQ(modeOf(f.main()), 0600u);
  EXPECT_EQ(modeOf(f.previous()), 0600u);
  auto again = f.opened();
  EXPECT_EQ(again->state(), DocumentStore::State::loaded);
  EXPECT_EQ(*again->bytes(), R"({ "v" : 3 })");
  EXPECT_TRUE(f.logged.empty()) << f.log();
  EXPECT_TRUE(named(f.dir.path(), "korvel-update-").empty());
}

// The replaced previous copy is held open until released, so that freeing it waits for the answer:
// at most one such file at a time, and none after the release.
TEST(DocumentStore, HoldsAtMostOneReplacedCopyOpen) {
  auto openFiles = [] {
    std::error_code ec;
    auto n = std::distance(std::filesystem::directory_iterator("/proc/self/fd", ec), {});
    return ec ? -1 : static_cast<long>(n);
  };
  Fixture f;
  auto store = f.opened();
  const auto before = openFiles();
  ASSERT_GE(before, 0);
  for (int v = 0; v < 20; ++v) ASSERT_TRUE(store->store("{\"v\":" + std::to_string(v) + "}"));
  EXPECT_LE(openFiles(), before + 1);
  store->releaseRetired();
  EXPECT_EQ(openFiles(), before);
  EXPECT_EQ(readFile(f.previous()), R"({"v":18})");
}

TEST(DocumentStore, DamagedMainFallsBackToThePreviousCopyAndIsKeptAside) {
  for (std::string damaged : {std::string(R"({"v":3,"tasks":[)"), std::string(), std::string("[]")}) {
    Fixture f;
    put(f.main(), damaged);
    put(f.previous(), R"({"v":2})");

    auto store = f.opened();
    ASSERT_EQ(store->state(), DocumentStore::State::loaded) << damaged;
    EXPECT_EQ(*store->bytes(), R"({"v":2})");
    EXPECT_NE(f.log().find("Korvel-Workspace.json is damaged"), std::string::npos) << f.log();
    EXPECT_NE(f.log().find("previous copy"), std::string::npos) << f.log();
    // Loading changes nothing on disk.
    EXPECT_EQ(readFile(f.main()), damaged);

    // The next save keeps the damaged file aside and does not let it become the previous copy.
    ASSERT_TRUE(store->store(R"({"v":4})"));
    EXPECT_EQ(readFile(f.main()), R"({"v":4})");
    EXPECT_EQ(readFile(f.previous()), R"({"v":2})");
    auto aside = named(f.dir.path(), "Korvel-Workspace.damaged-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), damaged);
  }
}

TEST(DocumentStore, MissingMainUsesThePreviousCopy) {
  Fixture f;
  put(f.previous(), R"({"v":2})");
  auto store = f.opened();
  ASSERT_EQ(store->state(), DocumentStore::State::loaded);
  EXPECT_EQ(*store->bytes(), R"({"v":2})");
  EXPECT_NE(f.log().find("Korvel-Workspace.json is missing"), std::string::npos) << f.log();
}

TEST(DocumentStore, BothDamagedIsReportedNeverServedAsEmpty) {
  Fixture f;
  put(f.main(), "{\"v\":3");
  put(f.previous(), "garbage");
  auto store = f.opened();
  EXPECT_EQ(store->state(), DocumentStore::State::damaged);
  EXPECT_EQ(store->bytes(), nullptr);
  EXPECT_NE(f.log().find("Korvel-Workspace.json is damaged"), std::string::npos) << f.log();
  EXPECT_NE(f.log().find("Korvel-Workspace.previous.json is damaged"), std::string::npos) << f.log();

  // A restart still finds them: nothing was replaced.
  auto again = f.opened();
  EXPECT_EQ(again->state(), DocumentStore::State::damaged);

  // A new document is stored; both damaged files survive under their own names.
  ASSERT_TRUE(again->store(R"({"v":5})"));
  EXPECT_EQ(again->state(), DocumentStore::State::loaded);
  EXPECT_EQ(readFile(f.main()), R"({"v":5})");
  EXPECT_FALSE(fs::exists(f.previous()));
  ASSERT_EQ(named(f.dir.path(), "Korvel-Workspace.damaged-").size(), 1u);
  auto previousAside = named(f.dir.path(), "Korvel-Workspace.previous.damaged-");
  ASSERT_EQ(previousAside.size(), 1u);
  EXPECT_EQ(readFile(previousAside[0]), "garbage");
}

TEST(DocumentStore, AFailedStoreKeepsTheStoredVersion) {
  Fixture f;
  auto store = f.opened();
  ASSERT_TRUE(store->store(R"({"v":1})"));
  auto folder = f.dir.path();
  fs::remove_all(folder);
  auto failed = store->store(R"({"v":2})");
  EXPECT_FALSE(failed);
  EXPECT_EQ(*store->bytes(), R"({"v":1})");
  fs::create_directories(folder);  // for TempDir's clean-up
}

TEST(Checksum, WritesAndReadsItsOneLine) {
  auto sum = checksumOf("abc");
  // The format of files already on disk: a change here would make every stored copy look damaged.
  EXPECT_EQ(checksumText(sum), "xxh3-128 06b05ab6733a618578af5f94892f3950 3\n");
  EXPECT_EQ(parseChecksum(checksumText(sum)), sum);
  auto text = checksumText(sum);
  const std::vector<std::string> unreadable = {
      "",
      text.substr(0, 40),
      "XXH3-128" + text.substr(8),
      "xxh3-128 06B05AB6733A618578AF5F94892F3950 3\n",
      "xxh3-128 06b05ab6733a618578af5f94892f395 3\n",
      text.substr(0, text.size() - 3) + " 03\n",
      text.substr(0, text.size() - 3) + " -3\n",
      text.substr(0, text.size() - 3) + " 3 \n",
      text.substr(0, text.size() - 1) + "\n\n",
  };
  for (const auto& t : unreadable) EXPECT_FALSE(parseChecksum(t)) << t;
  EXPECT_EQ(parseChecksum(text.substr(0, text.size() - 1)), sum);  // the line feed may be missing
}

TEST(DocumentStore, EachStoredCopyHasItsChecksumBesideIt) {
  Fixture f;
  auto store = f.opened();
  ASSERT_TRUE(store->store(R"({"v":1})"));
  ASSERT_TRUE(store->store(R"({"v":2})"));
  EXPECT_EQ(readFile(f.mainSum()), checksumText(checksumOf(R"({"v":2})")));
  EXPECT_EQ(readFile(f.previousSum()), checksumText(checksumOf(R"({"v":1})")));
  EXPECT_EQ(modeOf(f.mainSum()), 0600u);
  EXPECT_EQ(modeOf(f.previousSum()), 0600u);
  // A checksum handed in by the caller (taken with the document check) is the one written.
  auto body = std::string(R"({"v":3})");
  auto checked = inspectDocument(body);
  ASSERT_FALSE(checked.problem);
  ASSERT_TRUE(store->store(body, std::nullopt, checked.checksum));
  EXPECT_EQ(readFile(f.mainSum()), checksumText(checksumOf(body)));

}

// Damage that still parses as JSON, and damage to the checksum file itself: either way the
// previous copy is served, the log says why, and the damaged pair is kept aside untouched.
TEST(DocumentStore, ADocumentThatNoLongerMatchesItsChecksumFallsBack) {
  const std::string v1 = R"({"title":"Plan the month","count":1})";
  const std::string v2 = R"({"title":"Plan the week","count":12345,"done":false,"tags":["home","work"]})";
  auto flip = [](std::string_view at, std::size_t offset, unsigned char mask) {
    return [=](std::string& doc, std::string&) { doc[doc.find(at) + offset] ^= mask; };
  };
  struct Case {
    const char* what;
    std::function<void(std::string& doc, std::string& sum)> damage;
    bool stillParses;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a letter of a text", flip("Plan", 0, 0x20), true, "does not match its checksum"},
      {"a digit", flip("12345", 2, 0x01), true, "does not match its checksum"},
      {"a member name", flip("title", 0, 0x01), true, "does not match its checksum"},
      {"a letter in a list", flip("work", 1, 0x02), true, "does not match its checksum"},
      {"a digit turned into another", flip("12345", 0, 0x08), true, "does not match its checksum"},
      {"a space added at the end", [](std::string& doc, std::string&) { doc += ' '; }, true, "bytes where"},
      {"the last brace", [](std::string& doc, std::string&) { doc.back() ^= 0x01; }, false, "does not match"},
      {"a digit of the checksum", [](std::string&, std::string& sum) { sum[9] = sum[9] == '0' ? '1' : '0'; }, true,
       "does not match its checksum"},
      {"the length in the checksum", [](std::string&, std::string& sum) { sum[sum.size() - 2] ^= 0x01; }, true,
       "bytes where"},
      {"the checksum cut short", [](std::string&, std::string& sum) { sum.resize(20); }, true, "is unreadable"},
      {"the checksum emptied", [](std::string&, std::string& sum) { sum.clear(); }, true, "is unreadable"},
  };
  for (const auto& c : cases) {
    Fixture f;
    {
      auto store = f.opened();
      ASSERT_TRUE(store->store(v1));
      ASSERT_TRUE(store->store(v2));
    }
    auto doc = readFile(f.main());
    auto sum = readFile(f.mainSum());
    c.damage(doc, sum);
    put(f.main(), doc);
    put(f.mainSum(), sum);
    if (c.stillParses) {
      ASSERT_FALSE(checkDocument(doc)) << c.what << ": the damage must leave valid JSON";
    }

    auto store = f.opened();
    ASSERT_EQ(store->state(), DocumentStore::State::loaded) << c.what;
    EXPECT_EQ(*store->bytes(), v1) << c.what;
    EXPECT_NE(f.log().find("Korvel-Workspace.json is damaged ("), std::string::npos) << c.what << "\n" << f.log();
    EXPECT_NE(f.log().find(c.reason), std::string::npos) << c.what << "\n" << f.log();
    EXPECT_NE(f.log().find("loaded the previous copy"), std::string::npos) << c.what << "\n" << f.log();
    EXPECT_EQ(readFile(f.main()), doc) << c.what << ": loading writes nothing";

    ASSERT_TRUE(store->store(R"({"v":3})")) << c.what;
    auto aside = named(f.dir.path(), "Korvel-Workspace.damaged-");
    ASSERT_EQ(aside.size(), 2u) << c.what << ": the document and its checksum";
    std::sort(aside.begin(), aside.end());
    EXPECT_EQ(readFile(aside[0]), doc) << c.what;
    EXPECT_EQ(readFile(aside[1]), sum) << c.what;
    EXPECT_EQ(aside[1].string(), aside[0].string() + ".checksum") << c.what;
    EXPECT_EQ(readFile(f.previous()), v1) << c.what << ": the damaged copy never becomes the previous one";
    f.logged.clear();
    EXPECT_EQ(*f.opened()->bytes(), R"({"v":3})") << c.what;
    EXPECT_TRUE(f.logged.empty()) << c.what << "\n" << f.log();
  }
}

TEST(DocumentStore, BothCopiesDamagedButParsingIsReportedNotServed) {
  Fixture f;
  {
    auto store = f.opened();
    ASSERT_TRUE(store->store(R"({"n":1})"));
    ASSERT_TRUE(store->store(R"({"n":2})"));
  }
  put(f.main(), R"({"n":3})");
  put(f.previous(), R"({"n":0})");
  auto store = f.opened();
  EXPECT_EQ(store->state(), DocumentStore::State::damaged);
  EXPECT_NE(f.log().find("Korvel-Workspace.previous.json is damaged (it does not match its checksum"),
            std::string::npos)
      << f.log();
}

// Files from before checksums were kept load as they are; the first save gives both copies one,
// and from then on damage to either is caught.
TEST(DocumentStore, FilesWithoutChecksumsStillLoadAndGainOne) {
  Fixture f;
  put(f.main(), R"({"old":2})");
  put(f.previous(), R"({"old":1})");
  auto store = f.opened();
  ASSERT_EQ(store->state(), DocumentStore::State::loaded);
  EXPECT_EQ(*store->bytes(), R"({"old":2})");
  EXPECT_NE(f.log().find("Korvel-Workspace.json has no checksum beside it"), std::string::npos) << f.log();

  ASSERT_TRUE(store->store(R"({"new":3})"));
  EXPECT_EQ(readFile(f.previous()), R"({"old":2})");
  EXPECT_EQ(readFile(f.previousSum()), checksumText(checksumOf(R"({"old":2})")));
  EXPECT_EQ(readFile(f.mainSum()), checksumText(checksumOf(R"({"new":3})")));

  put(f.main(), R"({"new":4})");  // damaged, still JSON
  f.logged.clear();
  EXPECT_EQ(*f.opened()->bytes(), R"({"old":2})");
  put(f.previous(), R"({"old":5})");
  EXPECT_EQ(f.opened()->state(), DocumentStore::State::damaged);
}

// A kill can stop a store between any two of its steps. Whatever the folder holds at each of those
// moments, the next start reads the last acknowledged version (or, once its checksum is written,
// the new one, once it is written after its checksum), checked, and has lost no damaged file. Then, from each of those folders, a second
// store is cut short at each of its steps in turn: still never an older version.
TEST(DocumentStore, AKillBetweenAnyTwoStepsOfAStoreLeavesACheckedVersion) {
  // The folder before the store and after each of its steps, by step name; with ahead, the
  // document's file is prepared before the store, as the core does while it checks the body.
  bool ahead = false;
  auto killPoints = [&ahead](DocumentStore& store, const fs::path& dir, std::string body) {
    std::optional<net::PreparedFile> prepared;
    if (ahead) {
      auto file = store.prepare(body);
      EXPECT_TRUE(file);
      if (file) prepared = std::move(*file);
    }
    std::vector<std::pair<std::string, Files>> points{{"start", filesIn(dir)}};
    store.observeSteps([&](std::string_view step) { points.emplace_back(std::string(step), filesIn(dir)); });
    EXPECT_TRUE(store.store(std::move(body), std::nullopt, std::nullopt, std::move(prepared)));
    store.observeSteps(nullptr);
    return points;
  };
  auto holdsBytes = [](const Files& files, const std::string& bytes) {
    return std::any_of(files.begin(), files.end(), [&](auto& f) { return f.second == bytes; });
  };
  struct Scenario {
    const char* what;
    std::function<void(Fixture&)> prepare;  // leaves the folder as the core finds it at start
    std::string acknowledged;               // what that start serves
    std::vector<std::string> steps;
    std::string kept;  // a damaged file that must survive every step, if any
    bool unchecked = false;  // the files come from before checksums were kept
  };
  // Only files written before checksums may be read unchecked, and only until a store has written
  // its first checksum.
  auto beforeChecksum = [](const std::string& step) { return step != "checksum" && step != "document"; };
  const std::string damaged = R"({"v":"2, damaged"})";
  const std::vector<Scenario> scenarios = {
      {"two stored versions",
       [](Fixture& f) {
         auto s = f.opened();
         ASSERT_TRUE(s->store(R"({"v":1})"));
         ASSERT_TRUE(s->store(R"({"v":2})"));
       },
       R"({"v":2})", {"start", "previous copy", "previous checksum", "checksum", "document"}, ""},
      {"files from before checksums",
       [](Fixture& f) {
         put(f.main(), R"({"v":2})");
         put(f.previous(), R"({"v":1})");
       },
       R"({"v":2})", {"start", "previous copy", "previous checksum", "checksum", "document"}, "", true},
      {"a damaged main file",
       [&](Fixture& f) {
         {
           auto s = f.opened();
           ASSERT_TRUE(s->store(R"({"v":1})"));
           ASSERT_TRUE(s->store(R"({"v":2})"));
         }
         put(f.main(), damaged);
       },
       R"({"v":1})", {"start", "damaged copy aside", "damaged checksum aside", "checksum", "document"}, damaged},
  };
  const std::string next = R"({"v":3})";
  const std::string after = R"({"v":4})";
  for (bool prepared : {false, true}) {
    for (const auto& sc : scenarios) {
      ahead = prepared;
      SCOPED_TRACE(prepared ? "with the document's file prepared ahead" : "written by the store");
      Fixture f;
      sc.prepare(f);
      auto store = f.opened();
      ASSERT_EQ(*store->bytes(), sc.acknowledged) << sc.what;
      auto points = killPoints(*store, f.dir.path(), next);
      std::vector<std::string> steps;
      for (auto& [step, files] : points) steps.push_back(step);
      EXPECT_EQ(steps, sc.steps) << sc.what;

      for (auto& [step, files] : points) {
        const std::string where = std::string(sc.what) + ", killed after " + step;
        const auto& expected = step == "document" ? next : sc.acknowledged;
        Fixture restarted(files);
        auto again = restarted.opened();
        ASSERT_EQ(again->state(), DocumentStore::State::loaded) << where << "\n" << restarted.log();
        EXPECT_EQ(*again->bytes(), expected) << where << "\n" << restarted.log();
        EXPECT_TRUE(sc.kept.empty() || holdsBytes(files, sc.kept)) << where;
        const bool mayBeUnchecked = sc.unchecked && beforeChecksum(step);
        EXPECT_TRUE(mayBeUnchecked || restarted.log().find("no checksum") == std::string::npos)
            << where << "\n" << restarted.log();

        // Killed again, at every step of the next store.
        auto second = killPoints(*again, restarted.dir.path(), after);
        for (auto& [step2, files2] : second) {
          Fixture twice(files2);
          auto third = twice.opened();
          ASSERT_EQ(third->state(), DocumentStore::State::loaded) << where << ", then after " << step2;
          EXPECT_EQ(*third->bytes(), step2 == "document" ? after : expected)
              << where << ", then after " << step2 << "\n" << twice.log();
          EXPECT_TRUE(sc.kept.empty() || holdsBytes(files2, sc.kept)) << where << ", then after " << step2;
          EXPECT_TRUE((mayBeUnchecked && beforeChecksum(step2)) || twice.log().find("no checksum") == std::string::npos)
              << where << ", then after " << step2 << "\n" << twice.log();
        }
      }
    }
  }
}

// The checksum is written but the document is not (a full disk, say): the answer is a failure, the
// version served stays the one before, and the main file, which no longer matches its checksum,
// never becomes the previous copy.
TEST(DocumentStore, AFailedDocumentWriteKeepsTheAcknowledgedVersion) {
  Fixture f;
  auto store = f.opened();
  ASSERT_TRUE(store->store(R"({"v":1})"));
  ASSERT_TRUE(store->store(R"({"v":2})"));
  store->observeSteps([&](std::string_view step) {
    if (step != "checksum") return;
    fs::remove(f.main());
    fs::create_directory(f.main());  // nothing can be moved over a folder
  });
  EXPECT_FALSE(store->store(R"({"v":3})"));
  store->observeSteps(nullptr);
  fs::remove(f.main());
  put(f.main(), R"({"v":2})");  // as a write that failed before its rename leaves it
  EXPECT_EQ(*store->bytes(), R"({"v":2})");
  EXPECT_EQ(readFile(f.mainSum()), checksumText(checksumOf(R"({"v":3})")));
  {
    Fixture killedNow(filesIn(f.dir.path()));
    EXPECT_EQ(*killedNow.opened()->bytes(), R"({"v":2})");
    EXPECT_NE(killedNow.log().find("a save was cut short"), std::string::npos) << killedNow.log();
  }
  ASSERT_TRUE(store->store(R"({"v":4})"));
  EXPECT_EQ(readFile(f.previous()), R"({"v":2})");
  EXPECT_EQ(readFile(f.previousSum()), checksumText(checksumOf(R"({"v":2})")));
  f.logged.clear();
  EXPECT_EQ(*f.opened()->bytes(), R"({"v":4})");
  EXPECT_TRUE(f.logged.empty()) << f.log();
  EXPECT_TRUE(named(f.dir.path(), "Korvel-Workspace.damaged-").empty());
}

const std::string loadA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string loadB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

TEST(DocumentStore, RevisionsAreJudgedUnderTheStoreAndCountedOnlyWhenStored) {
  Fixture f;
  auto store = f.opened();
  auto doc = [](int n) { return "{\"n\":" + std::to_string(n) + "}"; };
  EXPECT_EQ(*store->store(doc(2), Revision{loadA, 2}), Verdict::accept);
  EXPECT_EQ(store->admits({loadA, 1}), Verdict::superseded);
  EXPECT_EQ(*store->store(doc(1), Revision{loadA, 1}), Verdict::superseded);
  EXPECT_EQ(readFile(f.main()), doc(2)) << "a refused save writes nothing";
  EXPECT_EQ(readFile(f.previous()), "") << "nor rotates the copies";
  auto ahead = store->prepare(doc(1));
  ASSERT_TRUE(ahead);
  EXPECT_EQ(*store->store(doc(1), Revision{loadA, 1}, std::nullopt, std::move(*ahead)), Verdict::superseded);
  EXPECT_EQ(readFile(f.main()), doc(2));
  EXPECT_TRUE(named(f.dir.path(), "korvel-update-").empty()) << "nor leaves the file written ahead";

  // A save without a revision is stored and changes no revision.
  EXPECT_EQ(*store->store(doc(100)), Verdict::accept);
  EXPECT_EQ(store->admits({loadA, 2}), Verdict::superseded);
  EXPECT_EQ(store->admits({loadA, 3}), Verdict::accept);

  // A failed write counts for nothing: neither a higher revision nor a take-over.
  auto folder = f.dir.path();
  fs::rename(folder, folder.string() + ".away");
  EXPECT_FALSE(store->store(doc(9), Revision{loadA, 9}));
  EXPECT_FALSE(store->store(doc(1), Revision{loadB, 1}));
  fs::rename(folder.string() + ".away", folder);
  EXPECT_EQ(*store->store(doc(3), Revision{loadA, 3}), Verdict::accept);

  EXPECT_EQ(*store->store(doc(4), Revision{loadB, 1}), Verdict::accept);
  EXPECT_EQ(store->admits({loadA, 50}), Verdict::overtaken);
  EXPECT_EQ(*store->store(doc(5), Revision{loadA, 50}), Verdict::overtaken);
  EXPECT_EQ(*store->bytes(), doc(4));
}

// Saves of one page load racing on several threads, in any order: the one stored last is always
// the newest, because each is judged and counted under the store lock in the order they take it.
TEST(DocumentStore, RacingSavesNeverStoreAnOlderRevisionOverANewer) {
  Fixture f;
  auto store = f.opened();
  constexpr int saves = 48;
  std::vector<int> revs(saves);
  for (int i = 0; i < saves; ++i) revs[i] = i + 1;
  std::shuffle(revs.begin(), revs.end(), std::mt19937(7));
  std::vector<int> stored;  // in the order they reached the disk
  std::mutex storedMu;
  store->observeSteps([&](std::string_view step) {
    if (step != "document") return;
    std::lock_guard lock(storedMu);
    stored.push_back(std::stoi(readFile(f.main()).substr(5)));
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < saves; i += 4) {
        auto result = store->store("{\"n\":" + std::to_string(revs[i]) + "}", Revision{loadA, std::uint64_t(revs[i])});
        EXPECT_TRUE(result);
      }
    });
  for (auto& t : threads) t.join();
  ASSERT_FALSE(stored.empty());
  EXPECT_TRUE(std::is_sorted(stored.begin(), stored.end()) &&
              std::adjacent_find(stored.begin(), stored.end()) == stored.end());
  EXPECT_EQ(stored.back(), saves);
  EXPECT_EQ(readFile(f.main()), "{\"n\":" + std::to_string(saves) + "}");
}

}  // namespace
}  // namespace core
