#pragma once
// Libraries looked up at run time, for facilities a machine may lack (the intro's media player and
// window system): a missing library or function is an ordinary answer, never a failed start.
//
// A library, once opened, stays loaded for the life of the process: what such libraries set up
// (a type system, worker threads) must not lose its code. Handles are therefore plain values.

#include <functional>
#include <optional>
#include <string>

namespace platform {

class DynamicLibrary {
 public:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}

  // The address of the function or object called name, in the library or the libraries it needs;
  // null when there is none.
  void* symbol(const char* name) const;

  // Points fn at the function called name; false (fn null) when the library lacks it.
  template <class F>
  bool bind(F*& fn, const char* name) const {
    fn = reinterpret_cast<F*>(symbol(name));
    return fn != nullptr;
  }

 private:
  void* handle_;
};

// Opens a library by its file name ("libX11.so.6"), or nullopt when the machine does not have it.
// Tests pass one that refuses some names, to play a machine without them.
using LibraryLoader = std::function<std::optional<DynamicLibrary>(const std::string& name)>;

// The system's own loader (dlopen; LoadLibraryW on Windows).
std::optional<DynamicLibrary> loadSystemLibrary(const std::string& name);
inline LibraryLoader systemLibraries() { return loadSystemLibrary; }

}  // namespace platform
