/*
 * Draws random bytes from OpenSSL and writes them as hexadecimal ids or URL-safe Base64 secrets,
 * and hashes secrets so that a presented one can be checked against a stored digest. A failure of
 * the random source is passed up as an error, so no id or secret is made from unfilled bytes.
 */
#include "relay/secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace relay::secrets {
namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

korvel::Result<std::string> random(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return korvel::fail("the random source failed");
  return out;
}

}  // namespace

korvel::Result<std::string> newId() {
  auto bytes = random(16);
  if (!bytes) return korvel::fail(bytes.error());
  return hex(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
}

korvel::Result<std::string> newSecret(std::string_view id) {
  auto bytes = random(48);
  if (!bytes) return korvel::fail(bytes.error());
  // The 48 bytes are drawn once and split into 32 and 16, giving the 43 and 22 characters.
  std::string_view b(*bytes);
  return std::string(id) + "_" + base64url(b.substr(0, 32)) + "_" + base64url(b.substr(32));
}

std::string digest(std::string_view secret) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(secret.data(), secret.size(), out, &n, EVP_sha256(), nullptr);
  return hex(out, n);
}

bool matches(std::string_view presented, std::string_view storedDigest) {
  auto mine = digest(presented);
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree first.
  if (storedDigest.size() != mine.size()) return false;
  return CRYPTO_memcmp(mine.data(), storedDigest.data(), mine.size()) == 0;
}

std::string base64url(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  // One or two bytes left over give two or three characters. The single byte "a" (0x61) gives the
  // indexes 24 and 16, hence "YQ".
  if (bytes.size() - i == 1) {
    unsigned v = at(i) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
  }
  return out;
}

}  // namespace relay::secrets
