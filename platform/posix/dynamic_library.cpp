#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace platform {

void* DynamicLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

std::optional<DynamicLibrary> loadSystemLibrary(const std::string& name) {
  // Local, so that nothing of it can stand in for a function of the same name elsewhere; never
  // closed (see the header).
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::nullopt;
  return DynamicLibrary(handle);
}

}  // namespace platform
