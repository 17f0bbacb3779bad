#pragma once
// Where the per-user data folder lives and how its folders are made.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace platform {

// The folder under which the application keeps its per-user data folder. LOCALAPPDATA wins when it
// is set and not empty (tests point it at a temporary folder); otherwise the system's own per-user
// data location. Fails with the system's wording when there is none.
korvel::Result<std::filesystem::path> dataFolderBase();

// The file name of the core executable inside the runtime folder.
std::string_view coreFileName();

// Creates folder and any missing parents, each new folder readable by its owner only. Folders that
// already exist keep their permissions.
korvel::Result<void> createOwnerOnlyFolders(const std::filesystem::path& folder);

}  // namespace platform
