// UTF-8 <-> UTF-16 conversion.
#include "base/text.h"

#include <cstdint>

namespace vesk95 {

void AppendUtf8(std::string& out, std::u16string_view text) {
  // Reserves one byte per code unit, the least the output can need; code units of two bytes or
  // more grow the string further as they are pushed.
  out.reserve(out.size() + text.size());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t c = text[i];
    // Each code unit below 0x80 is ASCII and becomes exactly one byte.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // A high surrogate directly followed by a low one joins into one code point: D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i then skips the low half.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    // Two bytes up to 0x7FF, three up to 0xFFFF, four above that; the pair formula tops out at
    // 0x10000 + (0x3FF << 10) + 0x3FF = 0x10FFFF.
    if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

void AppendUtf16(std::u16string& out, std::string_view s) {
  // Reserves one unit per byte, which is enough: each sequence of 1, 2 or 3 bytes gives one unit,
  // and one of 4 bytes gives two.
  out.reserve(out.size() + s.size());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = static_cast<std::uint8_t>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    // The lead byte fixes the length, its payload bits and the smallest code point that length may
    // encode; a stray continuation byte or 0xF8..0xFF leaves len at 0 and fails.
    int len = 0;
    std::uint32_t c = 0, min = 0;
    if ((b & 0xE0) == 0xC0) { len = 2; c = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { len = 3; c = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { len = 4; c = b & 0x07; min = 0x10000; }
    // A sequence cut short by the end of the input fails here, before any byte past n is read.
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      const std::uint8_t t = static_cast<std::uint8_t>(s[i + k]);
      if ((t & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (t & 0x3F);
    }
    // Rejects overlong forms (C0 80 gives c = 0, below min 0x80), values above 0x10FFFF and
    // encoded surrogates.
    if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    // A failed sequence yields one U+FFFD and resumes at the next byte that is not a continuation
    // byte, so E2 82 41 gives U+FFFD then 'A'.
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      // skip the continuation bytes of the broken sequence
      while (i < n && (static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80) ++i;
      continue;
    }
    // A supplementary code point splits into a pair: 0x1F600 - 0x10000 = 0xF600 gives 0xD800 +
    // 0x3D and 0xDC00 + 0x200.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += len;
  }
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  AppendUtf16(out, utf8);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  AppendUtf8(out, text);
  return out;
}

namespace {

template <typename Str, typename View>
Str UpperCase(View text) {
  // Copies the text, then folds each code unit in place; the length never changes.
  Str out(text);
  for (auto& c : out) c = AsciiUpper(c);
  return out;
}

template <typename View>
bool SameText(View a, View b) noexcept {
  // Folding maps one unit to one unit, so texts of different lengths can never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

}  // namespace

std::u16string AsciiUpperCase(std::u16string_view text) { return UpperCase<std::u16string>(text); }
std::string AsciiUpperCase(std::string_view text) { return UpperCase<std::string>(text); }
bool SameTextAscii(std::u16string_view a, std::u16string_view b) noexcept { return SameText(a, b); }
bool SameTextAscii(std::string_view a, std::string_view b) noexcept { return SameText(a, b); }

}  // namespace vesk95
