#include "platform/shell_open.h"

#include <cerrno>
#include <string>

#include "platform/process.h"

namespace platform {

korvel::Result<void> openWithShell(std::string_view target) {
  if (target.find('\0') != std::string_view::npos) return korvel::fail(korvel::Error::make("invalid argument", EINVAL));
  auto opener = Process::start({"xdg-open", {std::string(target)}, {}, true});
  if (!opener)
    return korvel::fail("Could not open the default browser (xdg-open: " + opener.error().message + ")",
                        opener.error().code);
  // xdg-open normally hands the URL over and ends at once; without a desktop session it may run
  // the browser itself and stay until that closes. Still running after a while means it worked.
  auto status = opener->waitFor(std::chrono::seconds(10));
  if (!status) {
    opener->release();
    return {};
  }
  if (status->success()) return {};
  if (status->signal != 0) return korvel::fail("Could not open the default browser (xdg-open " + status->text() + ")");
  return korvel::fail("Could not open the default browser (xdg-open code " + std::to_string(status->code) + ")",
                      status->code);
}

}  // namespace platform
