/*
 * Checks how the environment decides the Korvel folder, and which permissions new folders get on
 * the way to it. The first test compares previewDir's answer with a table of variable settings;
 * the second makes real folders and reads their modes back.
 */
#include "host/preview_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/test_support.h"
#include "platform/data_folder.h"

namespace host {
namespace {

using platform::testing::ScopedEnv;
using platform::testing::TempDir;

TEST(PreviewDir, BaseFollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> local, xdg, home;
    std::optional<std::string> expected;  // nullopt: an error
  };
  // LOCALAPPDATA comes before XDG_DATA_HOME, and that before HOME; an empty value counts as
  // missing. A relative LOCALAPPDATA is resolved against the current directory, while a relative
  // XDG_DATA_HOME is passed over.
  const Case cases[] = {
      {"/l", "/x", "/h", "/l/Korvel"},
      {"", "/x", "/h", "/x/Korvel"},
      {std::nullopt, "/x", "/h", "/x/Korvel"},
      {std::nullopt, "", "/h", "/h/.local/share/Korvel"},
      {std::nullopt, "relative", "/h", "/h/.local/share/Korvel"},  // not a valid XDG path
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"relative", "/x", "/h", (std::filesystem::current_path() / "relative" / "Korvel").string()},
  };
  for (const auto& c : cases) {
    ScopedEnv local("LOCALAPPDATA", c.local), xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
    auto dir = previewDir();
    SCOPED_TRACE(c.expected.value_or("error"));
    ASSERT_EQ(dir.has_value(), c.expected.has_value());
    if (dir) {
      EXPECT_EQ(dir->string(), *c.expected);
    } else {
      EXPECT_FALSE(dir.error().message.empty());
    }
  }
}

TEST(PreviewDir, FoldersAreMadeOwnerOnlyAndExistingOnesKept) {
  TempDir tmp;
  ::umask(022);
  ::chmod(tmp.path().c_str(), 0755);
  // With umask 022 a plain mkdir would leave 0755, so finding 0700 below shows that the mode was
  // asked for.
  auto target = tmp / "a" / "b" / "Korvel";
  ASSERT_TRUE(platform::createOwnerOnlyFolders(target));
  for (auto p : {tmp / "a", tmp / "a" / "b", target}) {
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  struct stat st{};
  ::stat(tmp.path().c_str(), &st);
  // The parent that existed before keeps its 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(platform::createOwnerOnlyFolders(target));  // already there

  platform::testing::writeFile(tmp / "file", "x");
  // A regular file stands where a parent folder is needed.
  auto blocked = platform::createOwnerOnlyFolders(tmp / "file" / "Korvel");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message.find("Not a directory"), std::string::npos) << blocked.error().message;
}

}  // namespace
}  // namespace host
