/*
 * Checks the size limits, the sealing round trip and the file handling of the stored key against a
 * real temporary folder. The fixture points XDG_CONFIG_HOME into that folder, so the protection
 * works on throwaway state. Sealing and file access are tested apart, which is why plain text such
 * as "sealed bytes" can stand in the file.
 */
#include "tandem/key_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/test_support.h"

namespace tandem {
namespace {

namespace fs = std::filesystem;

class KeyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "data");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  fs::path data() const { return dir / "data"; }
  platform::testing::TempDir folder{"korvel-keyfile"};
  // Initialised from folder, so it must stay declared after it.
  fs::path dir = folder.path();
};

TEST_F(KeyFile, CryptKeyChecksSizesBeforeAndAfter) {
  struct Case {
    std::size_t size;
    bool protect;
  } refusedBefore[] = {{0, true}, {0, false}, {65537, true}, {65537, false}};
  for (const auto& c : refusedBefore) {
    auto out = cryptKey(std::string(c.size, 'k'), c.protect);
    ASSERT_FALSE(out) << c.size;
    EXPECT_EQ(out.error().message, "Invalid Tandem credential") << c.size << (c.protect ? " protect" : " open");
  }
  // The size check must come before the protection call, which would otherwise have left something
  // in this folder.
  EXPECT_FALSE(fs::exists(dir / "config")) << "refused before the protection was asked for";

  // Sealing adds a header, nonce and tag, so the largest input no longer fits afterwards.
  auto tooBig = cryptKey(std::string(65536, 'k'), true);
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error().message, "Invalid protected credential");

  auto sealed = cryptKey("{\"token\":\"t\"}", true);
  ASSERT_TRUE(sealed) << sealed.error().message;
  EXPECT_EQ(cryptKey(*sealed, false).value_or(""), "{\"token\":\"t\"}");
  std::string damaged = *sealed;
  // Flipping a single bit in the middle must be enough to make opening fail.
  damaged[damaged.size() / 2] ^= 0x40;
  EXPECT_FALSE(cryptKey(damaged, false));
}

TEST_F(KeyFile, ReadsBoundedAndWritesOwnerOnly) {
  auto missing = readKeyFile(data());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(writeKeyFile(data(), "sealed bytes"));
  struct stat st {};
  ASSERT_EQ(::stat(keyPath(data()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(keyPath(data()).filename(), "Tandem-Enrollment.dpapi");
  EXPECT_EQ(readKeyFile(data())->value_or(""), "sealed bytes");

  std::ofstream(keyPath(data()), std::ios::binary) << std::string(200000, 'x');
  auto big = readKeyFile(data());
  ASSERT_TRUE(big && big->has_value());
  EXPECT_EQ((*big)->size(), 65537u) << "read stops just past the limit";
  EXPECT_EQ(cryptKey(**big, false).error().message, "Invalid Tandem credential");

  // On Linux a directory opens read-only but read then fails with EISDIR, so this takes the read
  // error path and not the ENOENT one.
  fs::remove(keyPath(data()));
  fs::create_directory(keyPath(data()));
  EXPECT_FALSE(readKeyFile(data())) << "a key path that cannot be read is a failure, not a missing key";
}

}  // namespace
}  // namespace tandem
