/*
 * Joins optional context with the system's message and keeps the number as code.
 */
#include "net/error.h"

#include <cstring>

namespace net {

Error Error::fromErrno(int err, std::string_view what) {
  std::string text(what);
  if (!text.empty()) text += ": ";
  text += std::strerror(err);
  return Error{std::move(text), err};
}

}  // namespace net
