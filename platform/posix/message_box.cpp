#include "platform/message_box.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/process.h"

namespace platform {
namespace {

bool displayPresent() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

// True when the dialog program ran and the user closed it (OK, or the window's close button).
bool runDialog(ProcessCommand command) {
  command.searchPath = true;
  auto dialog = Process::start(command);
  if (!dialog) return false;
  auto status = dialog->wait();
  return status.signal == 0 && (status.code == 0 || status.code == 1);
}

void writeStderr(std::string_view title, std::string_view text) {
  std::string line(title);
  line += ": ";
  line += text;
  line += '\n';
  std::string_view left = line;
  while (!left.empty()) {
    ssize_t n = ::write(STDERR_FILENO, left.data(), left.size());
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void showMessage(std::string_view title, std::string_view text) {
  if (displayPresent()) {
    std::string t(title), x(text);
    // --no-markup: the text is shown as written, never read as markup.
    if (runDialog({"zenity", {"--error", "--no-markup", "--title", t, "--text", x}})) return;
    if (runDialog({"kdialog", {"--title", t, "--error", x}})) return;
  }
  writeStderr(title, text);
}

}  // namespace platform
