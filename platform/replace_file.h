#pragma once
// Moves source over target in one step that survives a crash: afterwards target names either the
// old file or the complete new one. A path holding a NUL character is refused before any system
// call (invalid argument).

#include <filesystem>

#include "base/error.h"

namespace platform {

korvel::Result<void> replaceFile(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace platform
