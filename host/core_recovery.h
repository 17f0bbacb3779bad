#pragma once
// The core file in the runtime folder: checked at every start and written out of the core image the
// host carries whenever it is missing or does not match.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace host {

// The most the decompressed core may hold.
inline constexpr std::size_t coreSizeLimit = 13000000;

// A gzip stream of the core executable and the SHA-256 of its decompressed bytes (64 lower-case
// hexadecimal digits).
struct CoreImage {
  std::string_view gzip;
  std::string_view sha256;
  // Sanitizer builds carry an instrumented core several times the size of the product's.
  std::size_t sizeLimit = coreSizeLimit;
};

// The image compiled into this executable.
CoreImage embeddedCoreImage();

inline constexpr std::string_view integrityFailure = "Embedded original core failed integrity check";

// True when bytes hash to the expected digest.
bool verifyCore(std::string_view bytes, std::string_view expectedSha256);

std::filesystem::path coreFilePath(const std::filesystem::path& dataFolder);

// Returns the path of a verified core file, writing it (atomically, runnable by the owner) out of
// image first when the file on disk is missing or differs. An intact file is not touched.
korvel::Result<std::filesystem::path> recoverCore(const std::filesystem::path& dataFolder, const CoreImage& image);

}  // namespace host
