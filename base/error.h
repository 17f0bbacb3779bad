#pragma once
// Errors are values: every fallible call returns Result<T>, never throws across a module boundary.

#include <expected>
#include <string>
#include <string_view>

namespace korvel {

struct Error {
  std::string message;
  int code = 0;  // errno or a platform code when one exists, else 0

  static Error make(std::string message, int code = 0) { return Error{std::move(message), code}; }
  // "<what>: <strerror(err)>", the wording the platform itself would use.
  static Error fromErrno(int err, std::string_view what);
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return fail("bad thing");`
inline std::unexpected<Error> fail(std::string message, int code = 0) {
  return std::unexpected(Error::make(std::move(message), code));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace korvel
