/*
 * Builds an Error from an errno value.
 */
#include "base/error.h"

#include <cstring>

namespace korvel {

Error Error::fromErrno(int err, std::string_view what) {
  std::string text(what);
  // An empty what leaves strerror's text alone.
  if (!text.empty()) text += ": ";
  text += std::strerror(err);
  return Error{std::move(text), err};
}

}  // namespace korvel
