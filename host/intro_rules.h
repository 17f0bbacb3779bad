#pragma once
// The intro's rules of size, time and fade, as plain functions of their inputs.

#include <chrono>
#include <optional>

#include "platform/intro_stage.h"

namespace host {

inline constexpr std::chrono::seconds introReadyLimit{4};     // for the video to become ready
inline constexpr std::chrono::seconds introPlayLimit{12};     // of playback at most
inline constexpr std::chrono::milliseconds introFadeLength{750};
inline constexpr std::chrono::milliseconds introFadeLimit{1100};  // the end, even without playback's
inline constexpr std::chrono::milliseconds introTurn{10};     // the longest wait of one turn

// The window for a monitor at a given DPI: 960 by 540 scaled by the least of max(1.5, dpi / 96),
// 80 % of the monitor's width over 960 and 78 % of its height over 540, centred on the monitor.
platform::ScreenRect introGeometry(const platform::ScreenRect& monitor, int dpi);

// The window's opacity a time after the fade began: 255 falling along a smoothstep to 0 at 750 ms.
int fadeOpacity(std::chrono::nanoseconds sinceFadeBegan);

// A time the player reports, trusted only from zero to 60 s: anything else (or nothing) reads as
// zero, "unknown".
std::chrono::nanoseconds mediaTime(std::optional<std::chrono::nanoseconds> reported);

// Whether the fade begins, with both times from mediaTime: once playback is done, or once what is
// left of a known duration is at most the lesser of its half and the fade's length.
bool fadeBegins(bool playbackDone, std::chrono::nanoseconds duration, std::chrono::nanoseconds position);

}  // namespace host
