#pragma once
// The built page files compiled into the host, as the front door's file set.

#include <memory>
#include <span>
#include <string_view>

namespace server {
class FileSet;
}

namespace host {

struct EmbeddedFile {
  std::string_view name;  // "web/index.html"
  std::string_view bytes;
};

// The files compiled into this executable.
std::span<const EmbeddedFile> embeddedFiles();

std::shared_ptr<const server::FileSet> embeddedWebFiles();

}  // namespace host
