/*
 * Runs the file helpers on real files, with a temporary folder for each test so that none depends
 * on what another left behind.
 */
#include "core/stored_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include "platform/test_support.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using platform::testing::TempDir;

TEST(StoredFile, ReadsWholeFilesWithinTheLimit) {
  TempDir dir;
  auto file = dir.path() / "f";
  // The * opens the Result and leaves the optional, which is empty here; a failed Result would be
  // a different outcome.
  EXPECT_FALSE(*readStoredFile(file, 10));  // missing is not an error
  std::ofstream(file) << "0123456789";
  // Ten bytes under a limit of 10 pass, and the same file under 9 fails, which fixes the limit as
  // inclusive.
  EXPECT_EQ(**readStoredFile(file, 10), "0123456789");
  auto tooLarge = readStoredFile(file, 9);
  ASSERT_FALSE(tooLarge);
  EXPECT_NE(tooLarge.error().message.find("larger than 9 bytes"), std::string::npos);
  EXPECT_FALSE(readStoredFile(dir.path(), 10));  // a folder cannot be read as a file
}

TEST(StoredFile, DataFolderBecomesOwnerOnly) {
  TempDir dir;
  auto folder = dir.path() / "a" / "Korvel";
  ASSERT_TRUE(prepareDataFolder(folder));
  // Widens the existing folder, so the second call has to narrow it again, not merely create it.
  fs::permissions(folder, fs::perms::all);
  ASSERT_TRUE(prepareDataFolder(folder));
  struct stat st{};
  ::stat(folder.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(StoredFile, AsideNamesNeverOverwrite) {
  TempDir dir;
  auto main = dir.path() / "Korvel-Workspace.json";
  auto first = asideName(main, "damaged");
  EXPECT_EQ(first.parent_path(), dir.path());
  EXPECT_TRUE(first.filename().string().starts_with("Korvel-Workspace.damaged-"));
  EXPECT_EQ(first.extension(), ".json");
  // Occupies the first name. The next call must then differ, by "-2" within the same second or by
  // a later stamp.
  std::ofstream(first) << "x";
  auto second = asideName(main, "damaged");
  EXPECT_NE(second, first);
  EXPECT_FALSE(fs::exists(second));
}

TEST(StoredFile, OnlyOldLeftoversOfInterruptedWritesAreRemoved) {
  TempDir dir;
  auto old = dir.path() / "korvel-update-123";
  auto fresh = dir.path() / "korvel-update-456";
  auto other = dir.path() / "Korvel-Workspace.json";
  for (auto& p : {old, fresh, other}) std::ofstream(p) << "x";
  auto longAgo = fs::file_time_type::clock::now() - 1h;
  fs::last_write_time(old, longAgo);
  // As old as the leftover, so only its name protects it from removal.
  fs::last_write_time(other, longAgo);

  auto removed = removeStaleUpdates(dir.path(), std::chrono::minutes(10));
  EXPECT_EQ(removed, std::vector<std::string>{"korvel-update-123"});
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(fresh));  // may be a write in progress
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
}  // namespace core
