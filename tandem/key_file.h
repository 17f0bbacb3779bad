#pragma once
// The key file "Tandem-Enrollment.dpapi" in the data folder: the key's compact JSON, protected for
// the current user, and nothing else. Created only by a successful enrolment and never deleted.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tandem {

inline constexpr std::size_t kCredentialLimit = 65536;

std::filesystem::path keyPath(const std::filesystem::path& dataDir);

// Protects (protect true) or opens the key bytes for the current user. Both the input and the
// output must hold 1 to 65536 bytes: "Invalid Tandem credential" before the call, "Invalid
// protected credential" after it.
korvel::Result<std::string> cryptKey(std::string_view bytes, bool protect);

// The file's bytes, or nullopt when it does not exist. Reads at most one byte past the credential
// limit, so an oversized file fails in cryptKey without being read whole.
korvel::Result<std::optional<std::string>> readKeyFile(const std::filesystem::path& dataDir);

// Replaces the file in one step (mode 0600); on failure the previous file is unchanged.
korvel::Result<void> writeKeyFile(const std::filesystem::path& dataDir, std::string_view protectedBytes);

}  // namespace tandem
