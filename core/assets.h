#pragma once
// The files the core serves from inside itself, so the executable needs nothing beside it.

#include <string_view>

namespace core::assets {

std::string_view styleSheet();  // the page's style sheet, "/style.css"
std::string_view logo();        // "/logo.webp"
std::string_view icon();        // "/Korvel.ico", 16, 32, 48 and 256 px
// "/glyphs.woff2" and "/glyphs-bold.woff2": the symbols the page draws (make-glyphs.sh)
std::string_view glyphs();
std::string_view glyphsBold();
std::string_view introVideo();  // "/api/startup-video", the host's intro

}  // namespace core::assets
