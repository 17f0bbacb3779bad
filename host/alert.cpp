/*
 * Logs the message before showing it, so the line precedes the wait.
 */
#include "host/alert.h"

#include "host/versions.h"
#include "net/logger.h"
#include "platform/message_box.h"

namespace host {

void alert(std::string_view message) {
  net::logger::line(message);
  platform::showMessage(hostVersion, message);
}

}  // namespace host
