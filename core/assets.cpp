/*
 * Hands out files linked into the executable as string views. Each accessor passes its own pair of
 * begin and end symbols to one helper; nothing is copied.
 */
#include "core/assets.h"

extern "C" {
// Declared as arrays, so each name is itself the address; a pointer declaration would read the
// file's first bytes as one.
extern const char korvel_core_style_begin[], korvel_core_style_end[];
extern const char korvel_core_logo_begin[], korvel_core_logo_end[];
extern const char korvel_core_icon_begin[], korvel_core_icon_end[];
extern const char korvel_core_glyphs_begin[], korvel_core_glyphs_end[];
extern const char korvel_core_glyphs_bold_begin[], korvel_core_glyphs_bold_end[];
extern const char korvel_core_video_begin[], korvel_core_video_end[];
}

namespace core::assets {
namespace {

// The length comes from subtraction, so zero bytes inside a binary file do not cut it short.
std::string_view between(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::string_view styleSheet() { return between(korvel_core_style_begin, korvel_core_style_end); }
std::string_view logo() { return between(korvel_core_logo_begin, korvel_core_logo_end); }
std::string_view icon() { return between(korvel_core_icon_begin, korvel_core_icon_end); }
std::string_view glyphs() { return between(korvel_core_glyphs_begin, korvel_core_glyphs_end); }
std::string_view glyphsBold() { return between(korvel_core_glyphs_bold_begin, korvel_core_glyphs_bold_end); }
std::string_view introVideo() { return between(korvel_core_video_begin, korvel_core_video_end); }

}  // namespace core::assets
