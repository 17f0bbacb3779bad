#pragma once
// The data folder and the names inside it.

#include <filesystem>

#include "base/error.h"

namespace host {

// The data folder: the platform's data folder base joined with "Korvel", made absolute (a relative
// base counts from the current folder). Creates nothing.
korvel::Result<std::filesystem::path> previewDir();

inline std::filesystem::path logPath(const std::filesystem::path& dataFolder) {
  return dataFolder / "Tandem-Bridge.log";
}
inline std::filesystem::path browserProfilePath(const std::filesystem::path& dataFolder) {
  return dataFolder / "Browser-Commercial";
}
// The core's working directory, holding the core file.
inline std::filesystem::path runtimeFolder(const std::filesystem::path& dataFolder) {
  return dataFolder / "TandemRuntime";
}

}  // namespace host
