#pragma once
// The files the core serves from inside itself, so the executable needs nothing beside it.

#include <string_view>

namespace core::assets {

std::string_view styleSheet();  // the page's style sheet, "/style.css"
std::string_view logo();        // "/logo.webp"
std::string_view icon();        // "/Korvel.ico", 16, 32, 48 and 256 px
std::string_view introVideo();  // "/api/startup-video", the host's intro

}  // namespace core::assets
