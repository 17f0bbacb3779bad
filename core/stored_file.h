#pragma once
// Small file helpers for what the core keeps in its data folder.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace core {

// What keeps a stored copy honest: a 128-bit XXH3 hash and the length of its bytes. It lives beside
// the copy in "<name>.checksum" as one line, "xxh3-128 <32 lower-case hex digits> <byte count>\n".
// It guards against damage, not against someone who can write the folder (they can write the
// checksum too), so a fast non-cryptographic hash is the right kind.
struct Checksum {
  std::array<unsigned char, 16> digest{};  // XXH3-128 in its canonical (big-endian) form
  std::uint64_t size = 0;
  bool operator==(const Checksum&) const = default;
};

inline constexpr std::string_view checksumSuffix = ".checksum";

Checksum checksumOf(std::string_view bytes);
std::string checksumText(const Checksum& sum);
// The line exactly as checksumText writes it (the final line feed may be missing), else nullopt.
std::optional<Checksum> parseChecksum(std::string_view text);
// "<path>.checksum"
std::filesystem::path checksumPath(const std::filesystem::path& stored);

// Creates the folder with any missing parents and makes it owner-only (0700).
korvel::Result<void> prepareDataFolder(const std::filesystem::path& folder);

// The whole file, or nullopt when it does not exist. A file larger than limit is an error, as is
// any failure to read it.
korvel::Result<std::optional<std::string>> readStoredFile(const std::filesystem::path& path, std::uint64_t limit);

// A name beside path that does not exist yet: "<stem>.<tag>-YYYYMMDD-HHMMSS<ext>", with "-2",
// "-3"... added when needed. Used to keep a damaged file instead of overwriting it.
std::filesystem::path asideName(const std::filesystem::path& path, std::string_view tag);

// Removes what atomicWrite leaves behind when a process dies in the middle of a write: the
// "korvel-update-*" files in folder last changed more than age ago. Younger ones may belong to a
// write in progress (the host writes into the same folder). Returns the names removed.
std::vector<std::string> removeStaleUpdates(const std::filesystem::path& folder, std::chrono::seconds age);

}  // namespace core
