/*
 * Seals texts with AES-256-GCM so that they open again for the same user on the same machine.
 * protectForUser and unprotectForUser take the key file path and the uid-and-machine binding from
 * currentSealing and pass them to protectWith and unprotectWith. Both read the user key from its
 * file, derive the encryption key from it with HKDF and run the cipher; sealing creates a missing
 * key file, opening doesn't. A sealed blob is magic, nonce, cipher text and tag, in that order,
 * and both sides must keep to that layout.
 */
#include "platform/protected_storage.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace platform {
namespace posix {
namespace {

constexpr std::string_view kMagic = "KVP1";  // format and version of a sealed blob
constexpr std::size_t kKeySize = 32;
// 4 bytes of magic, 12 of nonce and 16 of tag add 32 to the text, so a 10-byte text gives a
// 42-byte blob.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using korvel::Error;
using korvel::fail;
using korvel::Result;

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.pop_back();
  return s;
}

// Takes the first of the two files whose first line isn't blank. With neither, the result is empty
// and the binding tells users apart by uid alone.
std::string machineId() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    if (in && std::getline(in, id) && !trim(id).empty()) return trim(id);
  }
  return {};
}

// A relative or empty XDG_CONFIG_HOME or HOME is passed over, down to the password entry. An empty
// result makes currentSealing leave keyFile empty, which protectWith and unprotectWith refuse.
std::filesystem::path configBase() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && *home == '/') return std::filesystem::path(home) / ".config";
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return std::filesystem::path(pw->pw_dir) / ".config";
  return {};
}

Result<std::string> readUserKey(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno(errno, "protected storage key " + file.string()));
  struct stat st {};
  // One byte more than a key, so that a file that is too long shows: a 33-byte file reads 33 and
  // fails the comparison with 32.
  std::string key(kKeySize + 1, '\0');
  ssize_t n = -1;
  // Checked on the open descriptor, so the file examined is the one read even if the name changes
  // meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) n = ::read(fd, key.data(), key.size());
  ::close(fd);
  // Another user's key, a link or a damaged key never seals or opens anything.
  if (n != static_cast<ssize_t>(kKeySize)) return fail("protected storage key " + file.string() + " is not usable");
  key.resize(kKeySize);
  return key;
}

Result<void> makeFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return {};
  auto parent = folder.parent_path();
  // Parents are made first. The root is its own parent and a one-part relative path has an empty
  // one; both stop the recursion.
  if (!parent.empty() && parent != folder) {
    auto made = makeFolder(parent);
    if (!made) return made;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(Error::fromErrno(errno, "create " + folder.string()));
  return {};
}

// Creates the key exactly once: it is written under a temporary name and linked into place, so two
// processes starting together agree on one key and an existing key is never replaced (that would
// make everything sealed under it unreadable).
Result<std::string> createUserKey(const std::filesystem::path& file) {
  auto made = makeFolder(file.parent_path());
  if (!made) return fail(made.error());
  std::string key(kKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1)
    return fail("protected storage: the random source failed");

  std::string suffix(8, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(suffix.data()), static_cast<int>(suffix.size()));
  std::string hex;
  // Two hex digits a byte: 0xa7 gives 'a' from the high four bits and '7' from the low, so 8 bytes
  // make 16 characters.
  for (unsigned char c : suffix) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  auto temp = file.parent_path() / (".protected-storage-" + hex);

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Error::fromErrno(errno, "create " + temp.string()));
  // Flushed before it gets its final name, so that a crash can't leave that name on a key whose
  // bytes never reached the disk.
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  int err = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(temp.c_str());
    return fail(Error::fromErrno(err, "write " + temp.string()));
  }
  // link fails on a name that exists, where rename would replace it. If two processes race, the
  // later one gets EEXIST, drops its own key and reads the other's.
  int linked = ::link(temp.c_str(), file.c_str());
  err = errno;
  ::unlink(temp.c_str());
  if (linked != 0 && err != EEXIST) return fail(Error::fromErrno(err, "create " + file.string()));
  return readUserKey(file);  // ours, or the one another process linked first
}

struct KdfDeleter {
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

// The user key never encrypts directly: the key used is derived from it and the user-and-machine
// binding, so the same key file under another uid or machine id derives a different key.
Result<std::string> sealingKey(const Sealing& sealing, const std::string& userKey) {
  std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return fail("protected storage: HKDF unavailable");
  std::unique_ptr<EVP_KDF_CTX, KdfDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return fail("protected storage: HKDF unavailable");
  // The key is derived from this too: a changed salt or binding format makes blobs sealed before
  // unreadable.
  static const char salt[] = "korvel protected storage v1";
  std::string info = sealing.binding;
  char digest[] = "SHA256";
  // The parameters hold pointers, not copies, so digest, info and userKey must outlive the derive
  // call.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(userKey.data()), userKey.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt), sizeof salt - 1),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end()};
  std::string out(kKeySize, '\0');
  if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params) != 1)
    return fail("protected storage: key derivation failed");
  return out;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

Sealing currentSealing() {
  auto base = configBase();
  return Sealing{base.empty() ? std::filesystem::path{} : base / "korvel" / "protected-storage.key",
                 "uid=" + std::to_string(::geteuid()) + ";machine=" + machineId()};
}

Result<std::string> protectWith(const Sealing& sealing, std::string_view plain) {
  if (sealing.keyFile.empty()) return fail("protected storage: no configuration folder for the key");
  auto userKey = readUserKey(sealing.keyFile);
  if (!userKey && userKey.error().code == ENOENT) userKey = createUserKey(sealing.keyFile);
  if (!userKey) return fail(userKey.error());
  auto key = sealingKey(sealing, *userKey);
  if (!key) return fail(key.error());

  std::string out(kMagic);
  // One sealing derives the same key at each call, and GCM breaks down when a nonce repeats under
  // a key, so each seal draws a new one.
  std::string nonce(kNonceSize, '\0');
  if (RAND_bytes(bytes(nonce), static_cast<int>(nonce.size())) != 1) return fail("protected storage: the random source failed");
  out += nonce;

  std::unique_ptr<EVP_CIPHER_CTX, KdfDeleter> ctx(EVP_CIPHER_CTX_new());
  std::string cipher(plain.size(), '\0');
  std::string tag(kTagSize, '\0');
  int n = 0, tail = 0;
  // The update without an output buffer feeds the magic in as additional data: not encrypted, but
  // covered by the tag. GCM keeps the length of the text, so cipher needs no room for padding. The
  // tag can be fetched only after the final call.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(*key), bytes(nonce)) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes(kMagic), static_cast<int>(kMagic.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), bytes(cipher), &n, bytes(plain), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), bytes(cipher) + n, &tail) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag.data()) == 1;
  if (!ok) return fail("protected storage: encryption failed");
  out += cipher;
  out += tag;
  return out;
}

Result<std::string> unprotectWith(const Sealing& sealing, std::string_view sealed) {
  // At least 4 + 12 + 16 = 32 bytes, the size of a sealed empty text. The cipher length worked out
  // below would wrap around on less.
  if (sealed.size() < kMagic.size() + kNonceSize + kTagSize || sealed.substr(0, kMagic.size()) != kMagic)
    return fail("protected storage: the data is damaged");
  if (sealing.keyFile.empty()) return fail("protected storage: no configuration folder for the key");
  auto userKey = readUserKey(sealing.keyFile);
  if (!userKey) return fail(userKey.error());
  auto key = sealingKey(sealing, *userKey);
  if (!key) return fail(key.error());

  auto nonce = sealed.substr(kMagic.size(), kNonceSize);
  // In a 42-byte blob the cipher text is bytes 16 to 25 and the tag bytes 26 to 41.
  auto cipher = sealed.substr(kMagic.size() + kNonceSize, sealed.size() - kMagic.size() - kNonceSize - kTagSize);
  std::string tag(sealed.substr(sealed.size() - kTagSize));
  std::string plain(cipher.size(), '\0');
  std::unique_ptr<EVP_CIPHER_CTX, KdfDeleter> ctx(EVP_CIPHER_CTX_new());
  int n = 0, tail = 0;
  // Decrypted text is in plain before the tag has been compared; the final call does that, and on
  // a mismatch plain is dropped unreturned.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(*key), bytes(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes(kMagic), static_cast<int>(kMagic.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), bytes(plain), &n, bytes(cipher), static_cast<int>(cipher.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + n, &tail) == 1;
  if (!ok) return fail("protected storage: the data cannot be opened by this user on this machine");
  return plain;
}

}  // namespace posix

korvel::Result<std::string> protectForUser(std::string_view plain) {
  return posix::protectWith(posix::currentSealing(), plain);
}

korvel::Result<std::string> unprotectForUser(std::string_view sealed) {
  return posix::unprotectWith(posix::currentSealing(), sealed);
}

}  // namespace platform
