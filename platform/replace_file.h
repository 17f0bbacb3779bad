#pragma once
// Moves source over target in one step that survives a crash: afterwards target names either the
// old file or the complete new one. A path holding a NUL character is refused before any system
// call (invalid argument).

#include <filesystem>

#include "base/error.h"

namespace platform {

// Whether the source's bytes still have to be flushed to the disk first (flushed: its writer did
// that, and nothing has written to it since).
enum class SourceState { unflushed, flushed };

// Fails, after the move, when the folder's entry could not be flushed: the move may then not survive
// a crash.
korvel::Result<void> replaceFile(const std::filesystem::path& source, const std::filesystem::path& target,
                                 SourceState state = SourceState::unflushed);

}  // namespace platform
