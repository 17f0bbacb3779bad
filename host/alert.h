#pragma once
// Fatal errors of the host: a log line and a modal message box titled "Korvel <version>".

#include <string_view>

#include "base/error.h"

namespace host {

// Logs the message, shows it, and returns once the user has dismissed it.
void alert(std::string_view message);
inline void alert(const korvel::Error& error) { alert(error.message); }

}  // namespace host
