#pragma once
// Ids and secrets of the relay, drawn from OpenSSL's cryptographic random source, and the digests
// storage keeps instead of them. Pure apart from the random source; no Boost.

#include <string>
#include <string_view>

#include "base/error.h"

namespace relay::secrets {

// 16 random bytes as 32 lower-case hexadecimal digits: a workspace id or a device id.
korvel::Result<std::string> newId();

// A secret of the token form for an id: id + "_" + 43 URL-safe Base64 characters (32 random bytes)
// + "_" + 22 (16 random bytes). Desktop tokens, pairing codes and phone credentials alike.
korvel::Result<std::string> newSecret(std::string_view id);

// SHA-256 as 64 lower-case hexadecimal digits.
std::string digest(std::string_view secret);

// Whether the presented secret's digest equals the stored one, in time that depends only on the
// lengths; an empty stored digest (a revoked or closed credential) matches nothing.
bool matches(std::string_view presented, std::string_view storedDigest);

// URL-safe Base64 without padding (RFC 4648 section 5).
std::string base64url(std::string_view bytes);

}  // namespace relay::secrets
