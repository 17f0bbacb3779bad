#pragma once
// The modal error message of the host: fatal start-up errors and a browser that cannot be opened.

#include <string_view>

namespace platform {

// Shows text under title as an error message and returns once the user has dismissed it. Without
// a desktop to show it on, the message goes to standard error and the call returns at once.
void showMessage(std::string_view title, std::string_view text);

}  // namespace platform
