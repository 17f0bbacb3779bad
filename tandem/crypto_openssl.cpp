/*
 * Implements the hashing, Base64 and random-byte functions on OpenSSL's libcrypto.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "tandem/crypto.h"

namespace tandem::crypto {

std::array<std::uint8_t, 20> sha1(std::string_view bytes) {
  std::array<std::uint8_t, 20> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

std::string base64(std::string_view bytes) {
  // Rounds up to whole groups of three: 4 bytes need 4 * (6 / 3) = 8 characters.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

korvel::Result<std::string> randomBytes(std::size_t count) {
  std::string out(count, '\0');
  // RAND_bytes reports success only as 1, so 0 and -1 both fail; a count of zero returns an empty
  // string without calling it.
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    return korvel::fail("the system's random source failed");
  return out;
}

}  // namespace tandem::crypto
