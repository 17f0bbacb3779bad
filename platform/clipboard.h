#pragma once
// The desktop clipboard's HTML, for pastes where the browser's own copy of the clipboard lost a
// table. On Linux it is read with the session's clipboard tool: wl-paste under Wayland, xclip
// under X11, each run directly (no shell) with a time limit and a byte limit.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"

namespace platform {

struct ClipboardLimits {
  std::chrono::milliseconds time{2000};
  std::size_t bytes = 32 * 1024 * 1024;
};

// The clipboard's text/html, or nullopt when it holds none (or nothing at all) or when there is no
// display to ask. An error means the clipboard could not be read: the tool is missing or does not
// start, takes longer than the time limit, or writes more than the byte limit.
korvel::Result<std::optional<std::string>> clipboardHtml(const ClipboardLimits& limits = {});

}  // namespace platform
