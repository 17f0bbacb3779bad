#include "platform/clipboard.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/posix/tool_output.h"

namespace platform {
namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The tool for this session; Wayland first, since an X server there is only a compatibility layer.
std::vector<std::string> clipboardCommand() {
  if (isSet("WAYLAND_DISPLAY")) return {"wl-paste", "--no-newline", "--type", "text/html"};
  if (isSet("DISPLAY")) return {"xclip", "-selection", "clipboard", "-t", "text/html", "-o"};
  return {};
}

}  // namespace

korvel::Result<std::optional<std::string>> clipboardHtml(const ClipboardLimits& limits) {
  auto command = clipboardCommand();
  if (command.empty()) return std::optional<std::string>{};
  auto ran = posix::runTool(command, limits.time, limits.bytes);
  if (!ran) return korvel::fail(ran.error());
  // Both tools fail when the clipboard offers no HTML (or nothing): that is "none", not an error.
  if (!ran->exitedZero || ran->output.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(ran->output)};
}

}  // namespace platform
