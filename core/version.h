#pragma once
// What the core answers to the host's health check, the marker the page and the host put on every
// write, and the header that carries the host's secret.

#include <string_view>

#include "base/version.h"

namespace core {

inline constexpr std::string_view versionText = korvel::coreVersionText;
inline constexpr std::string_view markerHeader = "X-Korvel";
inline constexpr std::string_view markerValue = korvel::markerValue;
// The host hands the core a secret at its start and puts it on every request it sends the core.
inline constexpr std::string_view secretHeader = "X-Korvel-Secret";

}  // namespace core
