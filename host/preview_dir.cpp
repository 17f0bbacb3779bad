#include "host/preview_dir.h"

#include "platform/data_folder.h"

namespace host {

korvel::Result<std::filesystem::path> previewDir() {
  auto base = platform::dataFolderBase();
  if (!base) return korvel::fail(base.error());
  // Absolute, because the core runs in the runtime folder and is handed this path.
  std::error_code ec;
  auto folder = std::filesystem::absolute(*base / "Korvel", ec);
  if (ec) return korvel::fail("locate " + (*base / "Korvel").string() + ": " + ec.message(), ec.value());
  return folder;
}

}  // namespace host
