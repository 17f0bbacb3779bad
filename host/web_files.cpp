/*
 * Offers the files compiled into the executable as a server::FileSet, finding them by exact name
 * in a linear scan; an unknown name gives nullopt.
 */
#include "host/web_files.h"

#include "server/preview_handler.h"

namespace host {
namespace {

class EmbeddedFileSet final : public server::FileSet {
 public:
  std::optional<std::string_view> read(std::string_view name) const override {
    for (const auto& f : embeddedFiles())
      if (f.name == name) return f.bytes;
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<const server::FileSet> embeddedWebFiles() { return std::make_shared<EmbeddedFileSet>(); }

}  // namespace host
