#pragma once
// What the core answers to the host's health check, and the marker the page and the host put on
// every write.

#include <string_view>

namespace core {

inline constexpr std::string_view versionText = "Korvel 8.33";
inline constexpr std::string_view markerHeader = "X-Korvel";
inline constexpr std::string_view markerValue = "8.33";

}  // namespace core
