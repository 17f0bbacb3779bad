#pragma once
// Whole-file replacement: the target holds either its old bytes or exactly the new ones, never a
// mixture, even when the process dies mid-write. Used for the core file, the Tandem key file and
// every document the core stores.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace net {

// Writes bytes to "korvel-update-<random>" beside target (created exclusively, with mode), flushes
// it to disk, closes it and moves it over target with platform::replaceFile. The temporary name is
// removed on every path. On failure the old target is untouched.
korvel::Result<void> atomicWrite(const std::filesystem::path& target, std::string_view bytes,
                         unsigned mode = 0600);

}  // namespace net
