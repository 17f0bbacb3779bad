#pragma once
// Opening a URL the way the desktop opens links: in the user's default browser.

#include <string_view>

#include "base/error.h"

namespace platform {

// Hands target to the desktop's opener. A target holding a NUL character is refused (invalid
// argument) before anything is called. The error names the opener and its result code.
korvel::Result<void> openWithShell(std::string_view target);

}  // namespace platform
