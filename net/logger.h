#pragma once
// The process-wide line logger. Every line is "YYYY/MM/DD HH:MM:SS message\n" in local time and is
// written whole under one lock, so lines from several threads never interleave. Until a file is
// opened (or when opening fails) lines go to standard error.

#include <filesystem>
#include <string_view>

namespace net::logger {

// Opens (creating when missing, mode 0600) the file for appending. Returns false on failure, in
// which case logging continues on standard error.
bool openFile(const std::filesystem::path& path);
void closeFile();

void line(std::string_view message);

// The timestamp prefix for a given local time, without the trailing space; exposed for tests.
std::string stamp(std::time_t when);

}  // namespace net::logger
