#include "platform/animation_setting.h"

#include <chrono>
#include <string_view>

#include "platform/posix/tool_output.h"

namespace platform {

bool windowAnimationsEnabled() {
  // gsettings answers from the user's dconf database, or from the schema's default without one;
  // it takes some milliseconds, and the limit only guards against a session bus that hangs.
  auto read = posix::runTool({"gsettings", "get", "org.gnome.desktop.interface", "enable-animations"},
                             std::chrono::milliseconds(1500), 256);
  if (!read || !read->exitedZero) return true;
  std::string_view answer = read->output;
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == ' ')) answer.remove_suffix(1);
  return answer != "false";
}

}  // namespace platform
