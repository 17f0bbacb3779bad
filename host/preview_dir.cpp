#include "host/preview_dir.h"

#include "platform/data_folder.h"

namespace host {

net::Result<std::filesystem::path> previewDir() {
  auto base = platform::dataFolderBase();
  if (!base) return net::fail(base.error());
  return *base / "Korvel";
}

}  // namespace host
