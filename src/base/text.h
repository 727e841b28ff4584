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

// ASCII case folding, the rule for every name a client sends: "a".."z" become
// "A".."Z" and every other code unit stays as it is.
constexpr char16_t AsciiUpper(char16_t c) noexcept {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}
constexpr char AsciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
std::u16string AsciiUpperCase(std::u16string_view text);
std::string AsciiUpperCase(std::string_view text);
bool SameTextAscii(std::u16string_view a, std::u16string_view b) noexcept;
bool SameTextAscii(std::string_view a, std::string_view b) noexcept;

}  // namespace vesk95
