/*
 * Exercises file replacement in real temporary folders: a write done in one call, a prepared file
 * moved into place later, and a writer fed piece by piece that ends as a prepared file. The write
 * cases check what the target holds and count the entries of its folder, because a leftover
 * temporary shows up only in that count. The remaining cases cover the path check of replaceFile,
 * and the log's time format, line endings and file mode.
 */
#include "net/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "net/logger.h"
#include "platform/replace_file.h"
#include "platform/test_support.h"

namespace net {
namespace {

namespace fs = std::filesystem;

using platform::testing::TempDir;

using platform::testing::readFile;

// Counts files and folders directly inside dir; the walk is not recursive, so a subfolder counts
// as one.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicWrite, ReplacesWholeAndKeepsMode) {
  TempDir dir;
  auto target = dir.path() / "Korvel";
  ASSERT_TRUE(atomicWrite(target, "old", 0600));
  // Length and mode both differ from the first write, so a result that kept the old mode or only
  // part of the bytes would fail below.
  ASSERT_TRUE(atomicWrite(target, std::string(100000, 'x'), 0700));
  EXPECT_EQ(readFile(target), std::string(100000, 'x'));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // st_mode also carries the file type; the mask leaves the nine permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the core file keeps its run bit";
  EXPECT_EQ(entries(dir.path()), 1u) << "no temporary file is left behind";
}

TEST(AtomicWrite, FailureLeavesOldFileAndNoTemporary) {
  TempDir dir;
  auto target = dir.path() / "doc";
  ASSERT_TRUE(atomicWrite(target, "kept"));
  fs::create_directory(dir.path() / "blocker");
  auto result = atomicWrite(dir.path() / "blocker", "new");  // cannot rename a file over a folder
  EXPECT_FALSE(result);
  EXPECT_EQ(readFile(target), "kept");
  // The two entries are doc and the blocker folder; a temporary left by the failed write would
  // make three.
  EXPECT_EQ(entries(dir.path()), 2u);
  EXPECT_FALSE(atomicWrite(dir.path() / "missing" / "doc", "x")) << "a folder that does not exist";
}

TEST(AtomicWrite, APreparedFileChangesNothingUntilItReplacesItsTarget) {
  TempDir dir;
  auto target = dir.path() / "doc";
  ASSERT_TRUE(atomicWrite(target, "old"));
  {
    auto dropped = PreparedFile::write(target, "never used");
    ASSERT_TRUE(dropped);
    EXPECT_EQ(entries(dir.path()), 2u) << "written beside the target";
    EXPECT_EQ(readFile(target), "old");
  }
  EXPECT_EQ(entries(dir.path()), 1u) << "a prepared file that is dropped takes its temporary along";
  EXPECT_EQ(readFile(target), "old");

  auto used = PreparedFile::write(target, "new", 0600);
  ASSERT_TRUE(used);
  // The moved-from object lives on to the end of the test, so replacing must work through the new
  // owner alone.
  auto moved = std::move(*used);
  ASSERT_TRUE(moved.replaceTarget());
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(entries(dir.path()), 1u);
  EXPECT_FALSE(moved.replaceTarget()) << "once only";
  EXPECT_FALSE(PreparedFile::write(dir.path() / "missing" / "doc", "x"));
}

TEST(AtomicWrite, AFileWrittenAsItArrivesHoldsEveryPieceInOrder) {
  TempDir dir;
  auto target = dir.path() / "doc";
  ASSERT_TRUE(atomicWrite(target, "old"));
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += std::to_string(i) + ",";
  {
    auto dropped = FileWriter::begin(target);
    ASSERT_TRUE(dropped);
    dropped->append(std::string_view(bytes).substr(0, 100));
  }
  EXPECT_EQ(entries(dir.path()), 1u) << "a writer dropped unfinished takes its temporary along";

  auto writer = FileWriter::begin(target);
  ASSERT_TRUE(writer);
  // The text is 13,890 bytes long: 17 pieces of 777 and a last one of 681, where substr stops at
  // the end.
  for (std::size_t at = 0; at < bytes.size(); at += 777) writer->append(std::string_view(bytes).substr(at, 777));
  auto prepared = writer->finish();
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_EQ(readFile(target), "old") << "nothing changes until the file replaces its target";
  ASSERT_TRUE(prepared->replaceTarget());
  EXPECT_EQ(readFile(target), bytes);
  EXPECT_EQ(entries(dir.path()), 1u);
  EXPECT_FALSE(writer->finish()) << "once only";
}

TEST(ReplaceFile, RefusesNulBeforeTouchingAnything) {
  TempDir dir;
  auto src = dir.path() / "a";
  ASSERT_TRUE(atomicWrite(src, "a"));
  // Built as a std::string because a C string ends at the NUL: a system call given this path would
  // see only the part up to "b".
  std::string bad = (dir.path() / "b").string();
  bad.push_back('\0');
  bad += "c";
  auto result = platform::replaceFile(src, fs::path(bad));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, EINVAL);
  EXPECT_TRUE(fs::exists(src));
}

TEST(Logger, StampIsSlashedDateAndColonTime) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 mean January 2026.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  // A negative value has mktime work out whether daylight saving applies.
  t.tm_isdst = -1;
  EXPECT_EQ(logger::stamp(std::mktime(&t)), "2026/01/02 03:04:05");
}

TEST(Logger, AppendsWholeLinesOwnerOnly) {
  TempDir dir;
  auto file = dir.path() / "Tandem-Bridge.log";
  { std::ofstream(file) << "earlier\n"; }
  ASSERT_TRUE(logger::openFile(file));
  logger::line("first");
  // This line brings its own newline and the first does not; each must end with exactly one, hence
  // the search for a doubled newline below.
  logger::line("second\n");
  logger::closeFile();
  auto text = readFile(file);
  // rfind from position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(text.rfind("earlier\n", 0), 0u);
  EXPECT_NE(text.find(" first\n"), std::string::npos);
  EXPECT_NE(text.find(" second\n"), std::string::npos);
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace net
