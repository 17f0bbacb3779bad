#pragma once
// An exclusive claim on a folder for as long as one process runs: a lock on a file inside it that
// the system releases when the holder ends, however it ends.

#include <filesystem>
#include <memory>

#include "base/error.h"

namespace platform {

class FolderLock {
 public:
  FolderLock() = default;
  struct Held;
  explicit FolderLock(std::shared_ptr<Held> held) : held_(std::move(held)) {}

 private:
  std::shared_ptr<Held> held_;  // released with the last copy
};

// Locks the file name inside folder (creating it, owner-only, when missing) without waiting. When
// another process holds it the error's code is EWOULDBLOCK (Windows: ERROR_LOCK_VIOLATION through
// LockFileEx); other failures carry the system's wording. The lock is not inherited by children.
korvel::Result<FolderLock> lockFolder(const std::filesystem::path& folder, const std::filesystem::path& name);

}  // namespace platform
