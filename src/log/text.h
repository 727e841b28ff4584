// UTF-8 <-> UTF-16 conversion used at the system's edges (database, log, files).
// Invalid input never fails: an ill-formed UTF-8 sequence becomes U+FFFD, and a
// lone UTF-16 surrogate is written as the UTF-8 of U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace vesk95 {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view text);
// Appends the UTF-8 of text to out (no allocation per character).
void AppendUtf8(std::string& out, std::u16string_view text);
// Appends the UTF-16 of utf8 to out.
void AppendUtf16(std::u16string& out, std::string_view utf8);

}  // namespace vesk95
