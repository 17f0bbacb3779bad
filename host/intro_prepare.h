#pragma once
// The decision whether this start plays the intro, and the download of its video: the core's
// startup preferences, then its startup claim, then the video into a temporary file, all within
// one deadline. Every way of not playing is silent.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace host {

inline constexpr std::chrono::seconds introPrepareLimit{4};  // the three answers and the video body
inline constexpr std::size_t introVideoMin = 12;
inline constexpr std::size_t introVideoMax = 134217728;

struct IntroOptions {
  bool showStartup = false;
  bool playStartupSound = false;
  bool hasVideo = false;
};

// The presentation answer: one JSON object whose keys are matched in any letter case; a missing
// key reads as false, other keys are ignored. nullopt for anything else: not an object, a value
// that is not a boolean, or two spellings of one key that disagree.
std::optional<IntroOptions> decodeIntroOptions(std::string_view body);
// The claim answer, {"play": <boolean>}, read the same way.
std::optional<bool> decodeClaim(std::string_view body);

// The video to play: a file in the temporary folder ("Korvel-intro-<n>.mp4") that now belongs to
// the caller, which deletes it; and whether to play it with sound.
struct IntroVideo {
  std::filesystem::path file;  // empty: no intro
  bool sound = false;
};

// Asks the core through the front door at previewOrigin. Returns no file unless the preferences
// want the intro and say there is a video, the claim grants this start, and the whole video, 12 to
// 134217728 bytes, arrived within 4 s of the call; a file begun and then refused is deleted.
IntroVideo prepareIntro(std::string_view previewOrigin);

}  // namespace host
