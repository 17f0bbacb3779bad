/*
 * Exercises protectWith and unprotectWith on key files in a temporary folder, with made-up
 * bindings in place of the real uid and machine. The fixture's scope() stands for one user on one
 * machine; other arguments change the key file or the binding, and text sealed before must then
 * stay shut. The last test covers currentSealing, which it steers through XDG_CONFIG_HOME.
 */
#include "platform/protected_storage.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "platform/test_support.h"

namespace platform::posix {
namespace {

namespace fs = std::filesystem;

class ProtectedStorage : public ::testing::Test {
 protected:

  // The uid here is only text for the binding and needn't match the process; the key file's owner
  // is checked against the effective uid.
  Sealing scope(const std::string& user = "alice", const std::string& machine = "m1") const {
    return Sealing{dir / user / "korvel" / "protected-storage.key", "uid=1000;machine=" + machine};
  }

  platform::testing::TempDir folder{"korvel-protect"};
  fs::path dir = folder.path();
};

TEST_F(ProtectedStorage, RoundTripCreatesAnOwnerOnlyKeyOnce) {
  auto sealed = protectWith(scope(), "{\"token\":\"secret-token\"}");
  ASSERT_TRUE(sealed) << sealed.error().message;
  EXPECT_EQ(sealed->find("secret-token"), std::string::npos);

  struct stat st {};
  ASSERT_EQ(::stat(scope().keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(scope().keyFile.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second seal reuses the key: both open, and sealing twice never gives the same bytes.
  auto again = protectWith(scope(), "other");
  ASSERT_TRUE(again);
  EXPECT_NE(*sealed, *again);
  auto opened = unprotectWith(scope(), *sealed);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*opened, "{\"token\":\"secret-token\"}");
  EXPECT_EQ(unprotectWith(scope(), *again).value_or(""), "other");
}

TEST_F(ProtectedStorage, SealedBytesOpenNowhereElse) {
  auto sealed = protectWith(scope(), "credential");
  ASSERT_TRUE(sealed);
  // Gives bob a key of his own, so his row below fails on the wrong key and not on a missing file.
  // carol stays without one.
  ASSERT_TRUE(protectWith(scope("bob"), "bob's own"));

  std::string flippedCipher = *sealed;
  // Byte 16, after 4 of magic and 12 of nonce, is the first of the cipher text; byte 5 below lies
  // in the nonce and the last byte in the tag.
  flippedCipher[4 + 12] ^= 1;
  std::string flippedTag = *sealed;
  flippedTag.back() ^= 0x80;
  std::string flippedNonce = *sealed;
  flippedNonce[5] ^= 1;
  std::string badMagic = *sealed;
  badMagic[0] = 'X';

  // "credential" has 10 bytes and seals to 42. Cut to 41 it passes the length check and fails on
  // the tag; 20 bytes fall short of the 32 needed.
  struct Case {
    const char* name;
    Sealing sealing;
    std::string bytes;
  } cases[] = {
      {"another user's key", scope("bob"), *sealed},
      {"another machine", scope("alice", "m2"), *sealed},
      {"another uid", Sealing{scope().keyFile, "uid=1001;machine=m1"}, *sealed},
      {"a user without a key", scope("carol"), *sealed},
      {"cipher text changed", scope(), flippedCipher},
      {"tag changed", scope(), flippedTag},
      {"nonce changed", scope(), flippedNonce},
      {"unknown format", scope(), badMagic},
      {"truncated", scope(), sealed->substr(0, sealed->size() - 1)},
      {"header only", scope(), sealed->substr(0, 20)},
      {"empty", scope(), ""},
  };
  for (const auto& c : cases) {
    auto opened = unprotectWith(c.sealing, c.bytes);
    EXPECT_FALSE(opened) << c.name;
  }
  EXPECT_FALSE(fs::exists(scope("carol").keyFile)) << "opening never creates a key";
}

TEST_F(ProtectedStorage, DamagedUserKeyIsRefusedAndKept) {
  auto file = scope().keyFile;
  fs::create_directories(file.parent_path());
  // Five bytes, not 32. The temporary stream closes at the end of the statement, so the text is in
  // the file before sealing starts.
  std::ofstream(file) << "short";
  EXPECT_FALSE(protectWith(scope(), "x"));
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "short");
}

TEST(ProtectedStorageScope, FollowsTheConfigurationFolder) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied, because setenv may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/korvel-xdg", 1);
  auto s = currentSealing();
  EXPECT_EQ(s.keyFile, fs::path("/tmp/korvel-xdg/korvel/protected-storage.key"));
  EXPECT_EQ(s.binding.rfind("uid=" + std::to_string(::geteuid()) + ";machine=", 0), 0u);
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  EXPECT_NE(currentSealing().keyFile.string().rfind("relative", 0), 0u);
  if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace platform::posix
