#pragma once
// The fixed texts and numbers the host is known by.

#include <string_view>

#include "base/version.h"

namespace host {

inline constexpr std::string_view hostVersion = korvel::versionText;
inline constexpr std::string_view coreVersion = korvel::coreVersionText;
// The marker header the host and the page send to the core.
inline constexpr std::string_view markerHeader = "X-Korvel";
inline constexpr std::string_view markerValue = korvel::markerValue;
// The header that carries the secret the host hands its core at the core's start.
inline constexpr std::string_view secretHeader = "X-Korvel-Secret";
inline constexpr unsigned short previewPort = 38653;
inline constexpr std::string_view previewOrigin = "http://127.0.0.1:38653";

}  // namespace host
