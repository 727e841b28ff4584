// The low-level layer of the native encoding: the output buffer, the character
// set rule, the item writers and the item readers (grammar in code.h).
#include "values/code.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <new>
#include <limits>

#include "base/exception.h"
#include "base/text.h"

#include "values/exceptions.h"

namespace vesk95 {

namespace {

inline std::size_t DecimalDigits(std::uint64_t v) noexcept {
  std::size_t n = 1;
  for (;;) {
    if (v < 10) return n;
    if (v < 100) return n + 1;
    if (v < 1000) return n + 2;
    if (v < 10000) return n + 3;
    v /= 10000;
    n += 4;
  }
}

constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// v in decimal at p, two digits per step from the end; returns the end.
inline char* PutDecimal(char* p, std::uint64_t v) noexcept {
  char* const end = p + DecimalDigits(v);
  char* q = end;
  while (v >= 100) {
    const unsigned r = static_cast<unsigned>(v % 100);
    v /= 100;
    q -= 2;
    std::memcpy(q, kDigitPairs + 2 * r, 2);
  }
  if (v >= 10) {
    q -= 2;
    std::memcpy(q, kDigitPairs + 2 * v, 2);
  } else {
    *--q = static_cast<char>('0' + v);
  }
  return end;
}

// Tags are one to four ASCII letters; the copy is by fixed sizes so that it
// compiles to plain moves.
inline char* PutTag(char* p, std::string_view tag) noexcept {
  const char* t = tag.data();
  switch (tag.size()) {
    case 1:
      p[0] = t[0];
      break;
    case 2:
      std::memcpy(p, t, 2);
      break;
    case 4:
      std::memcpy(p, t, 4);
      break;
    default:
      std::memcpy(p, t, tag.size());
      break;
  }
  p += tag.size();
  *p++ = '=';
  return p;
}

// Copies the n bytes at s to p: small pieces by fixed sizes, larger by memcpy.
inline void CopySmall(char* p, const char* s, std::size_t n) noexcept {
  if (n <= 16) {
    if (n >= 8) {
      std::memcpy(p, s, 8);
      std::memcpy(p + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(p, s, 4);
      std::memcpy(p + n - 4, s + n - 4, 4);
    } else {
      for (std::size_t i = 0; i < n; ++i) p[i] = s[i];
    }
    return;
  }
  std::memcpy(p, s, n);
}

// UTF-8 of text at p (room for 3 bytes per unit); a lone surrogate is U+FFFD.
char* PutUtf8At(char* p, std::u16string_view text) noexcept {
  const char16_t* s = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // The ASCII units that start the next eight, all at once (the window is
    // narrowed whole; what follows the first other unit is written over),
    // then one unit that is not ASCII: text mixing ASCII with accented
    // letters has short ASCII runs, and one branch per run beats one per unit.
    if (i + 8 <= n) {
      std::uint64_t w[2];
      std::memcpy(w, s + i, 16);
      const std::uint64_t h0 = w[0] & 0xFF80FF80FF80FF80ULL, h1 = w[1] & 0xFF80FF80FF80FF80ULL;
      for (int k = 0; k < 8; ++k) p[k] = static_cast<char>(s[i + k]);
      if ((h0 | h1) == 0) {
        p += 8;
        i += 8;
        continue;
      }
      const std::size_t ascii = h0 ? static_cast<std::size_t>(std::countr_zero(h0)) / 16
                                  : 4 + static_cast<std::size_t>(std::countr_zero(h1)) / 16;
      p += ascii;
      i += ascii;
    }
    std::uint32_t c = s[i++];
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
      continue;
    }
    if (c < 0x800) {
      p[0] = static_cast<char>(0xC0 | (c >> 6));
      p[1] = static_cast<char>(0x80 | (c & 0x3F));
      p += 2;
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) [[unlikely]] {
      if (c <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i] - 0xDC00);
        ++i;
        p[0] = static_cast<char>(0xF0 | (c >> 18));
        p[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        p[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        p[3] = static_cast<char>(0x80 | (c & 0x3F));
        p += 4;
        continue;
      }
      c = 0xFFFD;
    }
    p[0] = static_cast<char>(0xE0 | (c >> 12));
    p[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    p[2] = static_cast<char>(0x80 | (c & 0x3F));
    p += 3;
  }
  return p;
}

inline bool HasColon(std::u16string_view s) noexcept {
  return std::find(s.begin(), s.end(), u':') != s.end();
}

// Writes a counted item's length, quote and UTF-8 content at p; the content is
// first placed after the fewest digits its length can have and moved right in
// the rare case the length needs more.
char* PutLengthAndUtf8(char* p, std::u16string_view text) noexcept {
  const std::size_t d0 = DecimalDigits(text.size());
  char* c = p + d0 + 1;
  char* e = PutUtf8At(c, text);
  const std::size_t len = static_cast<std::size_t>(e - c);
  const std::size_t d = DecimalDigits(len);
  if (d > d0) {
    std::memmove(c + (d - d0), c, len);
    c += d - d0;
    e += d - d0;
  }
  PutDecimal(p, len);
  c[-1] = '"';
  return e;
}

}  // namespace

// ---- TRtcHugeString ----

namespace {

// The storage a thread's last code left behind, kept for its next one (up to
// a bound, so one huge result does not pin its memory for good).
constexpr std::size_t kKeptStorage = std::size_t{16} << 20;

struct KeptStorage {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  ~KeptStorage() { std::free(buffer); }
};

thread_local KeptStorage tKept;

}  // namespace

void TRtcHugeString::Grow(std::size_t n) {
  const std::size_t used = Size();
  const std::size_t capacity = static_cast<std::size_t>(FEnd - FBegin);
  if (!FBegin && tKept.buffer && tKept.capacity >= n) {
    FBegin = FCur = tKept.buffer;
    FEnd = FBegin + tKept.capacity;
    tKept.buffer = nullptr;
    tKept.capacity = 0;
    return;
  }
  std::size_t want = std::max<std::size_t>(capacity * 2, 4096);
  if (want < used + n) want = used + n;
  char* p = static_cast<char*>(std::realloc(FBegin, want));
  if (!p) throw std::bad_alloc();
  FBegin = p;
  FCur = p + used;
  FEnd = p + want;
}

void TRtcHugeString::Release() noexcept {
  if (!FBegin) return;
  const std::size_t capacity = static_cast<std::size_t>(FEnd - FBegin);
  if (capacity <= kKeptStorage && capacity > tKept.capacity) {
    std::free(tKept.buffer);
    tKept.buffer = FBegin;
    tKept.capacity = capacity;
  } else {
    std::free(FBegin);
  }
  FBegin = FCur = FEnd = nullptr;
}

void TRtcHugeString::Add(const TRtcHugeString& other) {
  const std::size_t base = Size();
  Add(other.Bytes());
  for (const auto& [pos, u] : other.FWide) FWide.emplace_back(base + pos, u);
}

std::u16string TRtcHugeString::Get() const {
  std::u16string out = RtcBytesToString(reinterpret_cast<const std::uint8_t*>(FBegin), Size());
  for (const auto& [pos, u] : FWide) out[pos] = u;
  return out;
}

RtcByteArray TRtcHugeString::GetBytes() const {
  const auto* b = reinterpret_cast<const std::uint8_t*>(FBegin);
  return RtcByteArray(b, b + Size());
}

// ---- TRtcCodeData ----

std::size_t TRtcCodeData::find(std::string_view s, std::size_t from, std::size_t to) const noexcept {
  if (to > FSize) to = FSize;
  if (s.empty() || from >= to || to - from < s.size()) return npos;
  const std::size_t last = to - s.size();
  std::size_t i = from;
  while (i <= last) {
    i = find(s[0], i);
    if (i == npos || i > last) return npos;
    if (equals(i, s)) return i;
    ++i;
  }
  return npos;
}

std::u16string TRtcCodeData::text(std::size_t pos, std::size_t len) const {
  if (FUnits) return std::u16string(FUnits + pos, len);
  return RtcBytesToString(reinterpret_cast<const std::uint8_t*>(FBytes) + pos, len);
}

namespace code {

[[noreturn]] void Fail(std::u16string message) { throw ERtcInfo(std::move(message)); }
[[noreturn]] void Fail(std::string_view message) { throw ERtcInfo(message); }

// ---- writers ----

void PutUtf8(TRtcHugeString& out, std::u16string_view text) {
  out.Commit(PutUtf8At(out.Reserve(3 * text.size()), text));
}

void PutNull(TRtcHugeString& out) {
  char* p = out.Reserve(3);
  std::memcpy(p, "X=;", 3);
  out.Commit(p + 3);
}

void PutPlain(TRtcHugeString& out, std::string_view tag, std::string_view content) {
  char* p = out.Reserve(tag.size() + content.size() + 2);
  p = PutTag(p, tag);
  CopySmall(p, content.data(), content.size());
  p += content.size();
  *p++ = ';';
  out.Commit(p);
}

void PutInt(TRtcHugeString& out, std::string_view tag, std::int64_t v) {
  char* p = out.Reserve(tag.size() + 23);
  p = PutTag(p, tag);
  if (v < 0) {
    *p++ = '-';
    p = PutDecimal(p, 0 - static_cast<std::uint64_t>(v));
  } else if (v != 0) {
    p = PutDecimal(p, static_cast<std::uint64_t>(v));
  }
  *p++ = ';';
  out.Commit(p);
}

void PutUInt(TRtcHugeString& out, std::string_view tag, std::uint64_t v) {
  char* p = out.Reserve(tag.size() + 23);
  p = PutTag(p, tag);
  if (v != 0) p = PutDecimal(p, v);
  *p++ = ';';
  out.Commit(p);
}

void PutCount(TRtcHugeString& out, std::string_view tag, std::size_t n) {
  char* p = out.Reserve(tag.size() + 23);
  p = PutTag(p, tag);
  p = PutDecimal(p, n);
  *p++ = ';';
  out.Commit(p);
}

void PutBoolean(TRtcHugeString& out, bool v) {
  char* p = out.Reserve(4);
  std::memcpy(p, "B=T;", 4);
  if (!v) p[2] = ';';
  out.Commit(p + (v ? 4 : 3));
}

namespace {

// A plain item with a one-letter tag whose content put(p) writes at p in at
// most Room chars, straight into the code.
template <std::size_t Room, class Put>
void PutFormatted(TRtcHugeString& out, char tag, Put&& put) {
  char* p = out.Reserve(Room + 3);
  p[0] = tag;
  p[1] = '=';
  p = put(p + 2);
  *p++ = ';';
  out.Commit(p);
}

}  // namespace

void PutFloat(TRtcHugeString& out, double v) {
  if (v == 0)
    PutPlain(out, "F", {});
  else
    PutFormatted<kRtcFloatChars>(out, 'F', [v](char* p) { return PutRtcFloat(p, v); });
}

void PutCurrency(TRtcHugeString& out, Currency v) {
  if (v.raw == 0)
    PutPlain(out, "C", {});
  else
    PutFormatted<kRtcCurrencyChars>(out, 'C', [v](char* p) { return PutRtcCurrency(p, v); });
}

void PutDateTime(TRtcHugeString& out, TDateTime v) {
  if (v == 0)
    PutPlain(out, "D", {});
  else
    PutFormatted<kRtcDateTimeChars>(out, 'D', [v](char* p) { return PutRtcDateTime(p, v); });
}

void PutPlainUtf8(TRtcHugeString& out, std::string_view tag, std::u16string_view text) {
  char* p = out.Reserve(tag.size() + 3 * text.size() + 2);
  p = PutTag(p, tag);
  p = PutUtf8At(p, text);
  *p++ = ';';
  out.Commit(p);
}

void PutCountedUtf8(TRtcHugeString& out, std::string_view tag, std::u16string_view text) {
  char* p = out.Reserve(tag.size() + 3 * text.size() + 24);
  p = PutTag(p, tag);
  if (!text.empty()) {
    p = PutLengthAndUtf8(p, text);
    *p++ = '"';
  }
  *p++ = ';';
  out.Commit(p);
}

void PutCountedUnits(TRtcHugeString& out, std::string_view tag, std::u16string_view text) {
  const std::size_t n = text.size();
  char* p = out.Reserve(tag.size() + n + 24);
  p = PutTag(p, tag);
  if (n != 0) {
    p = PutDecimal(p, n);
    *p++ = '"';
    for (std::size_t i = 0; i < n; ++i) {
      const char16_t u = text[i];
      if (u < 256) [[likely]] {
        p[i] = static_cast<char>(u);
      } else {
        p[i] = static_cast<char>(RtcCharToByte(u));
        out.NoteWide(out.Offset(p + i), u);
      }
    }
    p += n;
    *p++ = '"';
  }
  *p++ = ';';
  out.Commit(p);
}

void PutCountedBytePairs(TRtcHugeString& out, std::string_view tag, std::u16string_view text) {
  const std::size_t n = text.size();
  char* p = out.Reserve(tag.size() + 2 * n + 24);
  p = PutTag(p, tag);
  if (n != 0) {
    p = PutDecimal(p, 2 * n);
    *p++ = '"';
    for (char16_t u : text) {
      *p++ = static_cast<char>(u & 0xFF);
      *p++ = static_cast<char>(u >> 8);
    }
    *p++ = '"';
  }
  *p++ = ';';
  out.Commit(p);
}

void PutCountedBytes(TRtcHugeString& out, std::string_view tag, const void* data, std::size_t n) {
  char* p = out.Reserve(tag.size() + n + 24);
  p = PutTag(p, tag);
  if (n != 0) {
    p = PutDecimal(p, n);
    *p++ = '"';
    std::memcpy(p, data, n);
    p += n;
    *p++ = '"';
  }
  *p++ = ';';
  out.Commit(p);
}

void PutCountedCode(TRtcHugeString& out, std::string_view tag, const TRtcHugeString& content) {
  const std::size_t n = content.Size();
  if (n == 0) {
    PutCountedBytes(out, tag, nullptr, 0);
    return;
  }
  char* p = out.Reserve(tag.size() + 23);
  p = PutTag(p, tag);
  p = PutDecimal(p, n);
  *p++ = '"';
  out.Commit(p);
  out.Add(content);
  out.Add(std::string_view("\";"));
}

void PutName(TRtcHugeString& out, std::u16string_view name) {
  char* p = out.Reserve(3 * name.size() + 24);
  if (name.empty()) {
    *p++ = ':';
    *p++ = ':';
  } else if (!HasColon(name)) {
    p = PutUtf8At(p, name);
    *p++ = ':';
  } else {
    *p++ = ':';
    p = PutLengthAndUtf8(p, name);
    *p++ = '"';
    *p++ = ':';
  }
  out.Commit(p);
}

// ---- readers ----

namespace {

// Steps shared by the plain and counted items: position, "=", tag.
std::size_t CheckTag(const TRtcCodeData& d, int at, std::string_view tag, std::size_t need) {
  if (at < 0) Fail("Starting position < 0 !?");
  const std::size_t a = static_cast<std::size_t>(at);
  if (a >= d.size()) Fail("No more data. Starting position beyond end-of-String.");
  const std::size_t eq = a + tag.size();
  if (eq + need >= d.size()) Fail("Not enough data to include type info.");
  if (d[eq] != '=') Fail("End Mark not found.");
  if (!d.equals(a, tag)) Fail("Expected object type specifier not found.");
  return eq;
}

// The length between from and the double quote at q, checked to fit the text
// with the two marks after the content.
std::size_t ReadLength(const TRtcCodeData& d, std::size_t from, std::size_t q) {
  std::int64_t len = 0;
  if (!ParseDecimal(d, Span{from, q - from}, std::numeric_limits<std::int32_t>::min(),
                    std::numeric_limits<std::int32_t>::max(), len))
    Fail("Length value missing.");
  if (len < 0 || q + static_cast<std::size_t>(len) + 2 >= d.size()) Fail("Not enough data.");
  return static_cast<std::size_t>(len);
}

}  // namespace

Span ReadPlain(const TRtcCodeData& d, int& at, std::string_view tag) {
  return ReadPlainAfterTag(d, at, CheckTag(d, at, tag, 0));
}

Span ReadPlainAfterTag(const TRtcCodeData& d, int& at, std::size_t eq) {
  const std::size_t semi = d.find(';', eq + 1);
  if (semi == TRtcCodeData::npos) Fail("END-MARK missing.");
  at = static_cast<int>(semi + 1);
  return Span{eq + 1, semi - eq - 1};
}

Span ReadCounted(const TRtcCodeData& d, int& at, std::string_view tag) {
  return ReadCountedAfterTag(d, at, CheckTag(d, at, tag, 1));
}

Span ReadCountedAfterTag(const TRtcCodeData& d, int& at, std::size_t eq) {
  if (eq + 1 >= d.size()) Fail("Not enough data to include type info.");
  if (d[eq + 1] == ';') {
    at = static_cast<int>(eq + 2);
    return Span{eq + 1, 0};
  }
  const std::size_t q = d.find('"', eq + 1);
  if (q == TRtcCodeData::npos) Fail("String START-MARK missing.");
  const std::size_t len = ReadLength(d, eq + 1, q);
  if (d[q + len + 1] != '"') Fail("String END-MARK missing.");
  if (d[q + len + 2] != ';') Fail("COMMAND END-MARK missing.");
  at = static_cast<int>(q + len + 3);
  return Span{q + 1, len};
}

std::u16string ReadName(const TRtcCodeData& d, int& at) {
  const std::size_t a = static_cast<std::size_t>(at);
  if (a >= d.size() || d[a] != ':') {
    const std::size_t colon = d.find(':', a);
    if (colon == TRtcCodeData::npos) Fail("NAME END-MARK missing.");
    at = static_cast<int>(colon + 1);
    return Utf8Content(d, Span{a, colon - a});
  }
  if (a + 1 < d.size() && d[a + 1] == ':') {
    at = static_cast<int>(a + 2);
    return std::u16string();
  }
  const std::size_t q = d.find('"', a + 1);
  if (q == TRtcCodeData::npos) Fail("String START-MARK missing.");
  const std::size_t len = ReadLength(d, a + 1, q);
  if (d[q + len + 1] != '"') Fail("String END-MARK missing.");
  if (d[q + len + 2] != ':') Fail("NAME END-MARK missing.");
  at = static_cast<int>(q + len + 3);
  return Utf8Content(d, Span{q + 1, len});
}

Span ReadUpTo(const TRtcCodeData& d, int& at, char c, const char* msg) {
  const std::size_t a = static_cast<std::size_t>(at);
  const std::size_t e = d.find(c, a);
  if (e == TRtcCodeData::npos) Fail(std::string_view(msg));
  at = static_cast<int>(e + 1);
  return Span{a, e - a};
}

// ---- content ----

namespace {

// The character starting at s[i] that the fast forms of DecodeUtf8 do not
// take: a four-byte sequence, or an ill-formed one, which becomes one U+FFFD
// with its continuation bytes skipped.
// Returns where reading and writing go on (by value, so that the caller's
// positions can stay in registers).
struct Utf8Step {
  std::size_t i;
  char16_t* o;
};

[[gnu::noinline]] Utf8Step DecodeOther(const unsigned char* s, std::size_t n, std::size_t i, char16_t* o) noexcept {
  const std::uint8_t b = s[i];
  std::size_t len = 0;
  std::uint32_t c = 0, min = 0;
  if ((b & 0xE0) == 0xC0) { len = 2; c = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { len = 3; c = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { len = 4; c = b & 0x07; min = 0x10000; }
  bool ok = len > 0 && i + len <= n;
  for (std::size_t k = 1; ok && k < len; ++k) {
    const std::uint8_t t = s[i + k];
    if ((t & 0xC0) != 0x80) ok = false;
    else c = (c << 6) | (t & 0x3F);
  }
  if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
  if (!ok) {
    *o++ = 0xFFFD;
    ++i;
    while (i < n && (s[i] & 0xC0) == 0x80) ++i;
    return {i, o};
  }
  if (c >= 0x10000) {
    c -= 0x10000;
    *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
    *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else {
    *o++ = static_cast<char16_t>(c);
  }
  return {i + len, o};
}

// UTF-8 to UTF-16 by the rules of AppendUtf16 (an ill-formed sequence becomes
// one U+FFFD and its continuation bytes are skipped), written at first, which
// has room for n units (the text never has more units than the UTF-8 has
// bytes); returns the number of units.
std::size_t DecodeUtf8To(char16_t* const first, const unsigned char* s, std::size_t n) noexcept {
  char16_t* o = first;
  std::size_t i = 0;
  while (i < n) {
    // The ASCII bytes that start the next eight, all at once (the window is
    // widened whole; what follows the first other byte is written over), then
    // one character that is not ASCII: one branch per ASCII run, not per byte.
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      const std::uint64_t high = w & 0x8080808080808080ULL;
      for (int k = 0; k < 8; ++k) o[k] = s[i + k];
      if (high == 0) {
        o += 8;
        i += 8;
        continue;
      }
      const std::size_t ascii = static_cast<std::size_t>(std::countr_zero(high)) / 8;
      o += ascii;
      i += ascii;
    } else if (s[i] < 0x80) {
      *o++ = s[i++];
      continue;
    }
    const std::uint8_t b = s[i];
    if (b >= 0xC2 && b < 0xE0 && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
      *o++ = static_cast<char16_t>(((b & 0x1F) << 6) | (s[i + 1] & 0x3F));
      i += 2;
      continue;
    }
    if ((b & 0xF0) == 0xE0 && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80) {
      const std::uint32_t c = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
        *o++ = static_cast<char16_t>(c);
        i += 3;
        continue;
      }
    }
    const Utf8Step next = DecodeOther(s, n, i, o);
    i = next.i;
    o = next.o;
  }
  return static_cast<std::size_t>(o - first);
}

// Short texts, the common case, are decoded on the stack and appended at
// their exact size: the text's own buffer is allocated once, no larger than
// it needs, and not written twice.
void DecodeUtf8(std::u16string& out, const unsigned char* s, std::size_t n) {
  constexpr std::size_t kShort = 256;
  if (n <= kShort) {
    char16_t units[kShort];
    out.append(units, DecodeUtf8To(units, s, n));
    return;
  }
  const std::size_t base = out.size();
  out.resize(base + n);
  out.resize(base + DecodeUtf8To(out.data() + base, s, n));
}

}  // namespace

void AppendUtf8Content(const TRtcCodeData& d, Span s, std::u16string& out) {
  if (!d.wide()) {
    DecodeUtf8(out, reinterpret_cast<const unsigned char*>(d.bytes()) + s.pos, s.len);
    return;
  }
  std::string bytes;
  AppendBytesContent(d, s, bytes);
  DecodeUtf8(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::u16string Utf8Content(const TRtcCodeData& d, Span s) {
  std::u16string out;
  AppendUtf8Content(d, s, out);
  return out;
}

std::size_t Utf8ContentTo(const TRtcCodeData& d, Span s, char16_t* out) {
  if (!d.wide()) return DecodeUtf8To(out, reinterpret_cast<const unsigned char*>(d.bytes()) + s.pos, s.len);
  std::string bytes;
  AppendBytesContent(d, s, bytes);
  return DecodeUtf8To(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::size_t UnitsContentTo(const TRtcCodeData& d, Span s, char16_t* out) noexcept {
  if (d.wide()) {
    std::copy_n(d.units() + s.pos, s.len, out);
  } else {
    const auto* b = reinterpret_cast<const std::uint8_t*>(d.bytes()) + s.pos;
    for (std::size_t i = 0; i < s.len; ++i) out[i] = b[i];
  }
  return s.len;
}

std::u16string UnitsContent(const TRtcCodeData& d, Span s) { return d.text(s.pos, s.len); }

std::size_t BytePairsContentTo(const TRtcCodeData& d, Span s, char16_t* out) noexcept {
  const std::size_t n = s.len / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t lo = d.wide() ? RtcCharToByte(d[s.pos + 2 * i]) : static_cast<std::uint8_t>(d[s.pos + 2 * i]);
    const std::uint8_t hi =
        d.wide() ? RtcCharToByte(d[s.pos + 2 * i + 1]) : static_cast<std::uint8_t>(d[s.pos + 2 * i + 1]);
    out[i] = static_cast<char16_t>(lo | (hi << 8));
  }
  return n;
}

std::u16string BytePairsContent(const TRtcCodeData& d, Span s) {
  std::u16string out(s.len / 2, u'\0');
  BytePairsContentTo(d, s, out.data());
  return out;
}

void AppendBytesContent(const TRtcCodeData& d, Span s, std::string& out) {
  if (!d.wide()) {
    out.append(d.bytes() + s.pos, s.len);
    return;
  }
  const std::size_t base = out.size();
  out.resize(base + s.len);
  for (std::size_t i = 0; i < s.len; ++i) out[base + i] = static_cast<char>(RtcCharToByte(d[s.pos + i]));
}

void AppendBytesContent(const TRtcCodeData& d, Span s, std::vector<std::uint8_t>& out) {
  if (!d.wide()) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(d.bytes() + s.pos);
    out.insert(out.end(), b, b + s.len);
    return;
  }
  out.reserve(out.size() + s.len);
  for (std::size_t i = 0; i < s.len; ++i) out.push_back(RtcCharToByte(d[s.pos + i]));
}

namespace {

template <class Unit>
bool ParseDecimalUnits(const Unit* s, std::size_t n, std::int64_t lo, std::int64_t hi, std::int64_t& v) noexcept {
  v = 0;
  if (n == 0) return true;
  std::size_t i = 0;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    ++i;
  }
  if (i == n || n - i > 19) return false;
  std::uint64_t r = 0;
  for (; i < n; ++i) {
    const unsigned c = s[i];
    if (c < '0' || c > '9') return false;
    r = r * 10 + (c - '0');
  }
  // 19 digits fit in 64 bits unsigned; the range check below bounds the rest.
  if (neg) {
    if (r > static_cast<std::uint64_t>(-(lo + 1)) + 1) return false;
    v = r == 0 ? 0 : -static_cast<std::int64_t>(r - 1) - 1;
  } else {
    if (r > static_cast<std::uint64_t>(hi)) return false;
    v = static_cast<std::int64_t>(r);
  }
  return true;
}

}  // namespace

bool ParseDecimal(const TRtcCodeData& d, Span s, std::int64_t lo, std::int64_t hi, std::int64_t& v) noexcept {
  if (d.wide()) return ParseDecimalUnits(d.units() + s.pos, s.len, lo, hi, v);
  return ParseDecimalUnits(reinterpret_cast<const unsigned char*>(d.bytes()) + s.pos, s.len, lo, hi, v);
}

}  // namespace code
}  // namespace vesk95
