#pragma once
// The hashing, Base64 and random-number facilities the Tandem bridge needs, behind one small
// interface so that a Windows build can use the system's own providers instead of OpenSSL.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tandem::crypto {

std::array<std::uint8_t, 20> sha1(std::string_view bytes);

// Standard Base64 (RFC 4648 section 4) with padding.
std::string base64(std::string_view bytes);

// Bytes from the system's cryptographic random source; fails rather than return weak bytes.
korvel::Result<std::string> randomBytes(std::size_t count);

}  // namespace tandem::crypto
