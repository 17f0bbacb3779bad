/*
 * Runs recoverCore and verifyCore on images made on the spot: a 20-byte shell script is compressed
 * with zlib and hashed with OpenSSL, and the two results are passed on as a CoreImage. Each
 * recovery works in a temporary data folder of its own, where the tests then look at contents,
 * permission bits, inode and modification time. Refused images are told apart by their exact error
 * text, and a refusal must leave the folder's core as it was, absent or old.
 */
#include "host/core_recovery.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zlib.h>

#include "host/preview_dir.h"
#include "platform/test_support.h"

namespace host {
namespace {

using platform::testing::readFile;
using platform::testing::TempDir;
using platform::testing::writeFile;

// Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of its own. A single
// deflate call with Z_FINISH is enough, because the output buffer is at least as large as
// deflateBound's worst case.
std::string gzip(std::string_view bytes) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, bytes.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  // Without the cut, the unused rest of the buffer would follow the stream as zero bytes.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Gives the 64 lower-case digits that CoreImage asks for. Each snprintf writes two digits and a
// terminator that the next one overwrites; the last terminator lands in hex[64].
std::string sha256(std::string_view bytes) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// The order of the members matters: gz and digest are computed from core, so core has to be
// initialized first. view() hands out string_views into this object, which must outlive their use.
struct Image {
  std::string core = "#!/bin/sh\necho core\n";
  std::string gz = gzip(core);
  std::string digest = sha256(core);
  CoreImage view() const { return {gz, digest}; }
};

// The inode shows a file that was replaced by another, the modification time one that was
// rewritten in place.
struct FileId {
  ino_t inode;
  timespec mtime;
};

FileId identify(const std::filesystem::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return {st.st_ino, st.st_mtim};
}

TEST(CoreRecovery, VerifyCoreComparesTheDigestText) {
  Image image;
  EXPECT_TRUE(verifyCore(image.core, image.digest));
  EXPECT_FALSE(verifyCore(image.core + " ", image.digest));
  // The same digest in capitals is refused: the comparison is of text, not of the value the digits
  // spell.
  std::string upper = image.digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_FALSE(verifyCore(image.core, upper));
}

TEST(CoreRecovery, WritesAMissingCoreRunnableByTheOwnerOnly) {
  TempDir data;
  Image image;
  auto path = recoverCore(data.path(), image.view());
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, runtimeFolder(data.path()) / "Korvel");
  EXPECT_EQ(readFile(*path), image.core);
  struct stat st{};
  ::stat(path->c_str(), &st);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::stat(runtimeFolder(data.path()).c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(CoreRecovery, IntactCoreIsLeftAloneAndDamagedOnesReplaced) {
  Image image;
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> damage;  // nullptr: leave intact
    unsigned mode = 0700;
  };
  // The first three damages change the bytes: 'b' becomes 'c' at index 3, 10 of 20 bytes remain,
  // or none do. The last case keeps the bytes and changes only the mode, so a matching digest
  // alone does not make a file intact.
  const Case cases[] = {
      {"intact", nullptr},
      {"altered", [](const std::string& s) { auto t = s; t[3] ^= 1; return t; }},
      {"truncated", [](const std::string& s) { return s.substr(0, s.size() / 2); }},
      {"empty", [](const std::string&) { return std::string(); }},
      {"longer", [](const std::string& s) { return s + "x"; }},
      {"not runnable", [](const std::string& s) { return s; }, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    auto first = recoverCore(data.path(), image.view());
    ASSERT_TRUE(first);
    if (c.damage) writeFile(*first, c.damage(image.core), c.mode);
    // Taken after the damage, so that only what the second recovery does can show as a difference.
    auto before = identify(*first);

    auto again = recoverCore(data.path(), image.view());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(readFile(*again), image.core);
    struct stat st{};
    ::stat(again->c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto after = identify(*again);
    bool untouched = before.inode == after.inode && before.mtime.tv_sec == after.mtime.tv_sec &&
                     before.mtime.tv_nsec == after.mtime.tv_nsec;
    // A replacement arrives through a new file moved over the old one, never by rewriting it.
    EXPECT_EQ(untouched, c.damage == nullptr);
    // The old file still holds its inode while the new one is being written, so the two numbers
    // must differ.
    if (c.damage) {
      EXPECT_NE(before.inode, after.inode);
    }
    for (auto& entry : std::filesystem::directory_iterator(runtimeFolder(data.path())))
      EXPECT_EQ(entry.path().filename(), "Korvel");  // no temporary file left
  }
}

TEST(CoreRecovery, BadImagesFail) {
  Image good;
  // One byte over the limit, and its case carries the correct digest, so only the size can be the
  // reason for the refusal.
  std::string big(coreSizeLimit + 1, '\0');
  std::string atLimit(coreSizeLimit, '\0');
  std::string corrupt = good.gz;
  // The middle lies beyond the 10-byte gzip header, so the stream still opens and the damage shows
  // only in the data.
  corrupt[corrupt.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    std::string gz, digest;
    std::string error;  // empty: accepted
  };
  // Only a bad header has a message of its own; the later failures share integrityFailure. Cutting
  // 12 bytes removes the 8-byte gzip trailer and the last 4 bytes of compressed data.
  const Case cases[] = {
      {"not gzip", "plain bytes, no gzip header", good.digest, "gzip: invalid header"},
      {"wrong digest", good.gz, sha256("other"), std::string(integrityFailure)},
      {"corrupt stream", corrupt, good.digest, std::string(integrityFailure)},
      {"truncated stream", good.gz.substr(0, good.gz.size() - 12), good.digest, std::string(integrityFailure)},
      {"over the size limit", gzip(big), sha256(big), std::string(integrityFailure)},
      {"at the size limit", gzip(atLimit), sha256(atLimit), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    auto path = recoverCore(data.path(), {c.gz, c.digest});
    if (c.error.empty()) {
      EXPECT_TRUE(path);
      continue;
    }
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message, c.error);
    EXPECT_FALSE(std::filesystem::exists(coreFilePath(data.path())));
  }
}

TEST(CoreRecovery, AFailedRecoveryKeepsTheOldFile) {
  TempDir data;
  Image image;
  ASSERT_TRUE(recoverCore(data.path(), image.view()));
  // "old" does not match the digest, so the next call has to turn to the image, whose own digest
  // is wrong.
  writeFile(coreFilePath(data.path()), "old", 0700);
  auto failed = recoverCore(data.path(), {image.gz, sha256("something else")});
  ASSERT_FALSE(failed);
  EXPECT_EQ(readFile(coreFilePath(data.path())), "old");
}

TEST(CoreRecovery, RuntimeFolderThatCannotBeMadeGivesTheSystemError) {
  TempDir data;
  writeFile(runtimeFolder(data.path()), "a file in the way");
  // The temporary Image lives until the end of this full expression, so its views hold for the
  // call.
  auto path = recoverCore(data.path(), Image{}.view());
  ASSERT_FALSE(path);
  EXPECT_NE(path.error().message.find("Not a directory"), std::string::npos) << path.error().message;
}

}  // namespace
}  // namespace host
