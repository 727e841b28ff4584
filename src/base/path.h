// Paths from and to UTF-8 text. Every file name the system reads from settings,
// the database or a client is UTF-8; on Windows a narrow path would be read in
// the ANSI code page instead, so conversions between text and paths go through
// these two functions (wide paths reach Win32 from the result). Thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk95 {

std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace vesk95
