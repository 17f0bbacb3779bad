/*
 * Checks that a folder lock keeps out a second holder, is separate for each file name, ends on
 * release despite a running child, and reports a missing folder as a failed open.
 */
#include "platform/folder_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/process.h"
#include "platform/test_support.h"

namespace platform {
namespace {

using testing::TempDir;

TEST(FolderLock, OneHolderAtATime) {
  TempDir dir;
  {
    auto first = lockFolder(dir.path(), "held.lock");
    ASSERT_TRUE(first) << first.error().message;
    struct stat st{};
    ASSERT_EQ(::stat((dir / "held.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Each lockFolder call opens the file anew, and flock conflicts between separate opens even in
    // one process.
    auto second = lockFolder(dir.path(), "held.lock");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, EWOULDBLOCK) << second.error().message;
    EXPECT_TRUE(lockFolder(dir.path(), "other.lock")) << "another name is another lock";

    // A child does not inherit the lock, so it cannot keep the folder after its parent let go.
    auto child = Process::start({"/bin/sleep", {"600"}});
    ASSERT_TRUE(child);
    // Overwriting the result destroys the lock it held, which closes the descriptor while the
    // child still sleeps.
    first = korvel::fail("released");
    EXPECT_TRUE(lockFolder(dir.path(), "held.lock")) << "free again once released, child or not";
    child->kill();
    child->wait();
  }
  auto missing = lockFolder(dir / "no-such-folder", "held.lock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + (dir / "no-such-folder" / "held.lock").string() + ": No such file or directory");
}

}  // namespace
}  // namespace platform
