#include "core/document_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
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

struct Fixture {
  TempDir dir;
  std::vector<std::string> logged;
  fs::path main() const { return dir.path() / documentFileName; }
  fs::path previous() const { return dir.path() / previousFileName; }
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

}  // namespace
}  // namespace core
