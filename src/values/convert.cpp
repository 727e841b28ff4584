// Text forms of scalar values and their parsers (locale-independent).
#include "values/convert.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "values/exceptions.h"

namespace vesk95 {

namespace {

constexpr std::int64_t kUnixDateDelta = 25569;  // 1899-12-30 .. 1970-01-01

// Each byte becomes the code unit of the same value; the narrow parsers use this only to put the
// input into error messages.
std::u16string Widen(std::string_view s) {
  std::u16string r(s.size(), u'\0');
  for (std::size_t i = 0; i < s.size(); ++i) r[i] = static_cast<unsigned char>(s[i]);
  return r;
}

void AppendAscii(std::u16string& out, std::string_view s) {
  for (char c : s) out.push_back(static_cast<unsigned char>(c));
}

std::u16string Ascii16(const std::string& s) {
  std::u16string r;
  AppendAscii(r, s);
  return r;
}

// The text as ASCII bytes; false when it holds a code unit above 127.
bool Narrow(std::u16string_view s, std::string& out) {
  // On a non-ASCII unit, out is left partly filled; callers treat false as invalid input and do
  // not use it.
  out.resize(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] > 127) return false;
    out[i] = static_cast<char>(s[i]);
  }
  return true;
}

// Only space, tab, CR and LF count as blanks, so other control characters make a number invalid.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

[[noreturn]] void InvalidInteger(std::u16string_view text) {
  throw EConvertError(u"'" + std::u16string(text) + u"' is not a valid integer value");
}

[[noreturn]] void InvalidFloat(std::u16string_view text) {
  throw EConvertError(u"'" + std::u16string(text) + u"' is not a valid floating point value");
}

template <class T>
bool ParseIntegerAscii(std::string_view s, T& v) {
  s = TrimBlanks(s);
  // std::from_chars accepts a leading '-' but not '+', so one '+' is removed by hand.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // After stripping, "+-5" would read as -5 and "++5" would pass on another '+'; both are
    // refused.
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return false;
  }
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  // The whole trimmed text must be consumed, so "12a" fails. A value outside T's range gives
  // result_out_of_range and fails too.
  return ec == std::errc() && p == s.data() + s.size();
}

template <class T>
T ParseInteger(std::string_view s) {
  T v{};
  // Only empty text reads as zero. Blank-only text is not empty, trims to nothing and raises.
  if (s.empty()) return v;
  if (!ParseIntegerAscii(s, v)) InvalidInteger(Widen(s));
  return v;
}

template <class T>
T ParseInteger(std::u16string_view s) {
  std::string a;
  T v{};
  if (s.empty()) return v;
  // Any code unit above 127 makes the text invalid before parsing.
  if (!Narrow(s, a) || !ParseIntegerAscii(std::string_view(a), v)) InvalidInteger(s);
  return v;
}

// Decimal number grammar shared by float and currency:
// [+-] digits [. digits] [(e|E) [+-] digits], at least one mantissa digit.
struct DecimalParts {
  bool negative = false;
  std::string digits;  // significant digits without leading zeros
  std::int64_t exp10 = 0;  // value = digits * 10^exp10
};

bool SplitDecimal(std::string_view s, DecimalParts& d) {
  std::size_t i = 0, n = s.size();
  // The sign is recorded and skipped; SplitDecimal accepts '-' as well as '+'.
  if (i < n && (s[i] == '+' || s[i] == '-')) d.negative = s[i++] == '-';
  bool any = false;
  std::int64_t fracDigits = 0;
  for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) {
    any = true;
    // Leading zeros are not stored, but zeros after the first nonzero digit are.
    if (!d.digits.empty() || s[i] != '0') d.digits.push_back(s[i]);
  }
  if (i < n && s[i] == '.') {
    for (++i; i < n && s[i] >= '0' && s[i] <= '9'; ++i) {
      any = true;
      // Every fraction digit, even a skipped leading zero, lowers the exponent. "0.05" gives
      // digits "5", two fraction digits and exp10 -2.
      ++fracDigits;
      if (!d.digits.empty() || s[i] != '0') d.digits.push_back(s[i]);
    }
  }
  // At least one mantissa digit is required, so ".", "e5" and "-" fail.
  if (!any) return false;
  std::int64_t e = 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    // An exponent marker must be followed by at least one digit.
    if (i >= n || s[i] < '0' || s[i] > '9') return false;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i)
      if (e < 100000) e = e * 10 + (s[i] - '0');
    if (eneg) e = -e;
  }
  if (i != n) return false;
  // "1.25e3" gives digits "125", two fraction digits and e = 3, so exp10 = 1 and the value is 125
  // * 10 = 1250.
  d.exp10 = e - fracDigits;
  return true;
}

bool ParseFloatAscii(std::string_view s, double& v) {
  s = TrimBlanks(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // After one '+' is removed, a second '+' is refused, matching the integer rule.
  if (s.empty() || s.front() == '+') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (p != s.data() + s.size()) return false;
  if (ec == std::errc()) return true;
  // Syntax errors fail; only out-of-range results are examined further.
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range: an underflow reads as zero, an overflow is rejected.
  DecimalParts d;
  if (!SplitDecimal(s, d)) return false;
  // The value lies between 10^(magnitude-1) and 10^magnitude. A positive magnitude means at least
  // 1, which cannot underflow, so the error was an overflow. "1e-400" gives magnitude -399 and
  // reads as 0; "1e400" gives 401 and is refused.
  const std::int64_t magnitude = d.exp10 + static_cast<std::int64_t>(d.digits.size());
  if (magnitude > 0) return false;
  // An underflowed negative number keeps its sign as -0.0.
  v = d.negative ? -0.0 : 0.0;
  return true;
}

bool ParseCurrencyAscii(std::string_view s, std::int64_t& raw) {
  s = TrimBlanks(s);
  DecimalParts d;
  if (!SplitDecimal(s, d)) return false;
  // Text with only zeros, such as "0.000", is exactly zero.
  if (d.digits.empty()) { raw = 0; return true; }
  // raw counts ten-thousandths. "12.34567" gives digits "1234567", exp10 -5 and shift -1. That
  // keeps 6 digits, acc = 123456, and the dropped '7' rounds up to 123457, that is 12.3457.
  const std::int64_t shift = d.exp10 + 4;  // raw = digits * 10^shift
  const std::int64_t nd = static_cast<std::int64_t>(d.digits.size());
  const std::int64_t keep = shift >= 0 ? nd : nd + shift;  // digits kept before rounding
  // More than 19 integer digits cannot fit an int64, so they are refused before accumulating. This
  // also keeps the 128-bit accumulator small; 19-digit values above the limit are caught below.
  if (keep + (shift > 0 ? shift : 0) > 19) return false;
  unsigned __int128 acc = 0;
  for (std::int64_t k = 0; k < keep; ++k) acc = acc * 10 + static_cast<unsigned>(d.digits[k] - '0');
  if (shift > 0)
    for (std::int64_t k = 0; k < shift; ++k) acc *= 10;
  if (keep < nd) {
    // Round the dropped digits, ties to even.
    const std::int64_t first = keep < 0 ? -1 : keep;  // index of the first dropped digit
    int cmp;  // dropped part compared with one half
    if (keep < 0) {
      // keep < 0 means the digits begin at least one place below the dropped position, so the
      // dropped part is under one half and acc stays 0. "0.000001" reads as 0.
      cmp = -1;  // at least one implied zero before the digits: below one half
    } else {
      const char f = d.digits[first];
      if (f > '5') cmp = 1;
      else if (f < '5') cmp = -1;
      else {
        cmp = 0;
        for (std::int64_t k = first + 1; k < nd; ++k)
          if (d.digits[k] != '0') { cmp = 1; break; }
      }
    }
    // Ties go to even. "0.00015" keeps acc = 1 with a dropped exact half, so acc becomes 2
    // (0.0002). "0.00005" keeps acc = 0 and stays 0.
    if (cmp > 0 || (cmp == 0 && (acc & 1))) acc += 1;
  }
  // A negative value may reach 2^63, so the smallest int64 is accepted while the positive limit is
  // one less.
  const unsigned __int128 limit = d.negative ? (static_cast<unsigned __int128>(1) << 63)
                                             : static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  if (acc > limit) return false;
  // Negation is done in 128 bits so 2^63 becomes the smallest int64 without overflow.
  raw = d.negative ? static_cast<std::int64_t>(-static_cast<__int128>(acc)) : static_cast<std::int64_t>(acc);
  return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end of the year. Eras are
  // 400-year cycles of 146097 days.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The constant re-bases the count; for the first day of 1970, y = 1969, era = 4, yoe = 369, doy
  // = 306 and doe = 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The divisions remove the leap days inside the era before dividing by 365, giving the year of
  // the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Months are counted from March here, so mp 0..9 are March..December and 10..11 are January and
  // February.
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year after the March-based one.
  y += m <= 2;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

void AppendNum(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Unlike TrimBlanks, every code unit up to and including space is trimmed, control characters
// among them.
void TrimWork(std::u16string& w) {
  std::size_t b = 0, e = w.size();
  while (b < e && w[b] <= u' ') ++b;
  while (e > b && w[e - 1] <= u' ') --e;
  if (b != 0 || e != w.size()) w = w.substr(b, e - b);
}

int DateField(std::u16string_view f) {
  std::string a;
  std::int32_t v = 0;
  // A field must be a plain integer after trimming. A sign is accepted, and anything else raises
  // the date format error.
  if (!Narrow(f, a) || !ParseIntegerAscii(std::string_view(a), v)) throw EConvertError("Invalid DateTime format.");
  return v;
}

// Reads one field from the front of the working text (see RtcTextToDateTime).
int TakeField(std::u16string& w, char16_t sep, std::size_t maxLen) {
  // Fields missing from the end of the text read as 0, so a time without milliseconds gets 0
  // there.
  if (w.empty()) return 0;
  const std::size_t p = w.find(sep);
  const std::size_t partLen = p == std::u16string::npos ? w.size() : p;
  std::u16string f;
  // A part longer than maxLen is cut at that width and its separator is not consumed. This lets
  // compact text be read by width: "00010203" with '-' gives "0001", then "02", then "03".
  if (partLen > maxLen) {
    f = w.substr(0, maxLen);
    w.erase(0, maxLen);
  } else {
    f = w.substr(0, partLen);
    // A separator is consumed with its part; without one, the whole remaining text is taken.
    w.erase(0, p == std::u16string::npos ? w.size() : p + 1);
  }
  // Blanks between parts are skipped before the next field is read.
  TrimWork(w);
  return DateField(f);
}

int TakeRest(std::u16string& w, std::size_t maxLen) {
  if (w.empty()) return 0;
  // Only the first maxLen units are read; anything after them is dropped.
  std::u16string f = w.substr(0, maxLen);
  w.clear();
  return DateField(f);
}

TDateTime ParseDateTime(std::u16string_view text) {
  // Empty text is the zero date-time, not an error.
  if (text.empty()) return 0;
  try {
    std::u16string w(text);
    std::int64_t day = 0, ms = 0;
    auto readDate = [&](char16_t sep) {
      const int y = TakeField(w, sep, 4);
      const int m = TakeField(w, sep, 2);
      // The day ends at a 'T' when one remains, otherwise at a space.
      const int d = w.find(u'T') != std::u16string::npos ? TakeField(w, u'T', 2) : TakeField(w, u' ', 2);
      day = static_cast<std::int64_t>(RtcEncodeDate(y, m, d));
    };
    // '-' or '/' anywhere selects a date with that separator. With neither, text holding a 'T' or
    // no ':' is read as a compact date by width. Otherwise it is a time only and the day stays 0.
    if (text.find(u'-') != std::u16string_view::npos) readDate(u'-');
    else if (text.find(u'/') != std::u16string_view::npos) readDate(u'/');
    else if (text.find(u'T') != std::u16string_view::npos || text.find(u':') == std::u16string_view::npos) readDate(u'-');
    if (w.find(u':') != std::u16string::npos) {
      const int h = TakeField(w, u':', 2);
      const int mi = TakeField(w, u':', 2);
      const int s = TakeField(w, u'.', 2);
      int msField;
      // The milliseconds end at a '+' or '-' when present; what follows them is not read.
      if (w.find(u'+') != std::u16string::npos) msField = TakeField(w, u'+', 3);
      else if (w.find(u'-') != std::u16string::npos) msField = TakeField(w, u'-', 3);
      else msField = TakeRest(w, 3);
      // Out-of-range hours, minutes, seconds or milliseconds raise here and are rewrapped below.
      ms = RtcEncodeTimeMs(h, mi, s, msField);
    }
    return RtcJoinDateTime(day, ms, kRtcMSecsPerDay);
  } catch (const Exception& e) {
    throw EConvertError(e.message() + u"\r\nInvalid date format.");
  }
}

bool ParseBoolean(std::u16string_view s) noexcept {
  if (s.empty()) return false;
  // Any text over five units, or with a non-ASCII unit, is true without comparison.
  if (s.size() > 5) return true;
  char up[6] = {};
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c > 127) return true;
    up[i] = static_cast<char>(c >= u'a' && c <= u'z' ? c - 32 : c);
  }
  const std::string_view u(up, s.size());
  // Case-insensitive: "no" and "f" are false, while "off" and "2" are true.
  return !(u == "0" || u == "F" || u == "N" || u == "FALSE" || u == "NO");
}

// Indexed by byte value minus 0x80. Zero entries are never matched, because RtcCharToByte returns
// code units below 256 before searching.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

// ---- Text forms ---------------------------------------------------------------

void AppendRtcInt(std::string& out, std::int64_t v) { AppendNum(out, v); }

void AppendRtcUInt(std::string& out, std::uint64_t v) {
  char buf[24];
  // Twenty-four bytes hold the twenty digits of the largest uint64.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

std::u16string RtcIntToText(std::int64_t v) {
  std::string s;
  AppendRtcInt(s, v);
  return Ascii16(s);
}

std::u16string RtcUIntToText(std::uint64_t v) {
  std::string s;
  AppendRtcUInt(s, v);
  return Ascii16(s);
}

namespace {

// The 15 significant digits of a finite nonzero |v| rounded to nearest (ties to
// even), by exact integer arithmetic: v = m * 2^-s, so v * 10^k = m * 10^k / 2^s.
// Covers 1E-5 <= |v| < 1E15, the values written without an exponent; false for
// the others. digits gets 15 digits and exp the decimal exponent of the first.
bool Round15Fast(double a, char* digits, int& exp) noexcept {
  // The negated comparison also refuses NaN.
  if (!(a >= 1e-5 && a < 1e15)) return false;
  std::uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int biased = static_cast<int>(bits >> 52);
  // The implicit leading bit is restored; subnormals and zero lie outside the accepted range.
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int s = 1075 - biased;  // a = m / 2^s; 3 <= s <= 70 in this range
  static constexpr std::uint64_t kPow10[20] = {1ULL,
                                               10ULL,
                                               100ULL,
                                               1000ULL,
                                               10000ULL,
                                               100000ULL,
                                               1000000ULL,
                                               10000000ULL,
                                               100000000ULL,
                                               1000000000ULL,
                                               10000000000ULL,
                                               100000000000ULL,
                                               1000000000000ULL,
                                               10000000000000ULL,
                                               100000000000000ULL,
                                               1000000000000000ULL,
                                               10000000000000000ULL,
                                               100000000000000000ULL,
                                               1000000000000000000ULL,
                                               10000000000000000000ULL};
  constexpr std::uint64_t kLow = 100000000000000ULL, kHigh = 1000000000000000ULL;
  // floor(log10(2) * (biased - 1023)) is the decimal exponent or one less.
  int e = static_cast<int>(((biased - 1023) * 78913) >> 18) + 1;
  unsigned __int128 scaled = 0;
  std::uint64_t n = 0;
  for (int tries = 0;; ++tries) {
    // At most three tries; an exponent outside the plain range leaves formatting to the fallback.
    if (e > 14 || e < -5 || tries > 2) return false;
    // 14 - e lies in 0..19 because e is in -5..14, and m < 2^53 times at most 10^19 fits in 128
    // bits.
    scaled = static_cast<unsigned __int128>(m) * kPow10[14 - e];
    // whole is a * 10^(14-e) rounded down, which must have exactly 15 digits.
    const unsigned __int128 whole = scaled >> s;
    if (whole >= kHigh) {
      ++e;
      continue;
    }
    n = static_cast<std::uint64_t>(whole);
    if (n < kLow) {
      --e;
      continue;
    }
    break;
  }
  // rest is the dropped fraction scaled by 2^s, and half is one half on that scale; exact ties
  // round to an even last digit.
  const unsigned __int128 rest = scaled & ((static_cast<unsigned __int128>(1) << s) - 1);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (s - 1);
  if (rest > half || (rest == half && (n & 1))) ++n;
  // Rounding 999999999999999 up gives 10^15, so it is written as 10^14 with the exponent raised.
  if (n == kHigh) {
    n = kLow;
    ++e;
  }
  for (int k = 14; k >= 0; --k) {
    digits[k] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  exp = e;
  return true;
}

}  // namespace

char* PutRtcFloat(char* p, double v) noexcept {
  auto put = [&p](std::string_view t) {
    std::memcpy(p, t.data(), t.size());
    p += t.size();
  };
  // The caller's buffer must hold kRtcFloatChars, as the buffer in AppendRtcFloat does.
  if (std::isnan(v)) { put("NAN"); return p; }
  if (std::isinf(v)) { put(v < 0 ? "-INF" : "INF"); return p; }
  // -0.0 compares equal to 0 and is also written as "0".
  if (v == 0) { *p++ = '0'; return p; }
  char digits[16];
  int nd = 15;
  int exp = 0;
  if (v < 0) *p++ = '-';
  // to_chars in scientific form with 14 fraction digits gives 15 significant digits. They are
  // collected with the '.' skipped, and the exponent is read after the 'e' with a '+' skipped.
  if (!Round15Fast(std::fabs(v), digits, exp)) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 14);
    const char* q = buf;
    nd = 0;
    for (; q < r.ptr && *q != 'e'; ++q)
      if (*q != '.') digits[nd++] = *q;
    std::from_chars(*(q + 1) == '+' ? q + 2 : q + 1, r.ptr, exp);
  }
  while (nd > 1 && digits[nd - 1] == '0') --nd;
  // Exponents -5..14 are written plainly, others as mantissa, "E" and exponent. 1234.5 gives
  // "1234.5", 0.00012 gives "0.00012", 1.5e-7 gives "1.5E-7" and 1e20 gives "1E20".
  if (exp >= -5 && exp < 15) {
    if (exp >= 0) {
      // Zeros pad the integer part when the exponent passes the last digit, so 1e14 is "1" and
      // fourteen zeros.
      for (int k = 0; k <= exp; ++k) *p++ = k < nd ? digits[k] : '0';
      if (nd > exp + 1) {
        *p++ = '.';
        put(std::string_view(digits + exp + 1, static_cast<std::size_t>(nd - exp - 1)));
      }
    } else {
      put("0.");
      for (int k = 0; k < -exp - 1; ++k) *p++ = '0';
      put(std::string_view(digits, static_cast<std::size_t>(nd)));
    }
  } else {
    *p++ = digits[0];
    if (nd > 1) {
      *p++ = '.';
      put(std::string_view(digits + 1, static_cast<std::size_t>(nd - 1)));
    }
    *p++ = 'E';
    // A negative exponent gets '-'; a positive one has no '+'.
    p = std::to_chars(p, p + 8, exp).ptr;
  }
  return p;
}

void AppendRtcFloat(std::string& out, double v) {
  char buf[kRtcFloatChars];
  out.append(buf, PutRtcFloat(buf, v));
}

std::u16string RtcFloatToText(double v) {
  std::string s;
  AppendRtcFloat(s, v);
  return Ascii16(s);
}

char* PutRtcCurrency(char* p, Currency v) noexcept {
  // Negation is done in unsigned arithmetic, so the smallest int64 gives its magnitude without
  // overflow.
  const std::uint64_t a = v.raw < 0 ? 0 - static_cast<std::uint64_t>(v.raw) : static_cast<std::uint64_t>(v.raw);
  if (v.raw < 0) *p++ = '-';
  p = std::to_chars(p, p + 20, a / 10000).ptr;
  unsigned frac = static_cast<unsigned>(a % 10000);
  // A whole amount is written without a decimal point.
  if (frac == 0) return p;
  char f[4];
  for (int k = 3; k >= 0; --k) {
    f[k] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  int n = 4;
  while (f[n - 1] == '0') --n;
  *p++ = '.';
  for (int k = 0; k < n; ++k) *p++ = f[k];
  return p;
}

void AppendRtcCurrency(std::string& out, Currency v) {
  char buf[kRtcCurrencyChars];
  out.append(buf, PutRtcCurrency(buf, v));
}

std::u16string RtcCurrencyToText(Currency v) {
  std::string s;
  AppendRtcCurrency(s, v);
  return Ascii16(s);
}

namespace {

// A number below 1000 in decimal without leading zeros.
inline char* PutSmall(char* p, unsigned v) noexcept {
  if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
  if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

}  // namespace

char* PutRtcDateTime(char* p, TDateTime v) noexcept {
  std::int64_t day = 0, ms = 0;
  // Zero and values RtcSplitDateTime refuses both give empty text.
  if (v == 0 || !RtcSplitDateTime(v, kRtcMSecsPerDay, day, ms)) return p;
  // The date is written only for a nonzero day and the time only for nonzero milliseconds. A day
  // with no time gives just the date.
  if (day != 0) {
    std::int64_t y;
    int m, d;
    RtcDecodeDate(day, y, m, d);
    p = std::to_chars(p, p + 21, y).ptr;
    *p++ = '-';
    p = PutSmall(p, static_cast<unsigned>(m));
    *p++ = '-';
    p = PutSmall(p, static_cast<unsigned>(d));
    if (ms == 0) return p;
    *p++ = ' ';
  } else if (ms == 0) {
    return p;
  }
  // Time fields are not zero-padded: 0.5 gives ms 43200000 and the text "12:0:0.0".
  const unsigned t = static_cast<unsigned>(ms);
  p = PutSmall(p, t / 3600000);
  *p++ = ':';
  p = PutSmall(p, t / 60000 % 60);
  *p++ = ':';
  p = PutSmall(p, t / 1000 % 60);
  *p++ = '.';
  return PutSmall(p, t % 1000);
}

void AppendRtcDateTime(std::string& out, TDateTime v) {
  char buf[kRtcDateTimeChars];
  out.append(buf, PutRtcDateTime(buf, v));
}

std::u16string RtcDateTimeToText(TDateTime v) {
  std::string s;
  AppendRtcDateTime(s, v);
  return Ascii16(s);
}

std::u16string RtcBooleanToText(bool v) { return v ? u"T" : u"F"; }

// ---- Parsers ------------------------------------------------------------------

bool RtcTextToBoolean(std::string_view s) noexcept {
  // Text over five bytes is true before anything is copied, so the five-unit buffer is never
  // exceeded.
  if (s.size() > 5) return true;
  char16_t buf[5];
  for (std::size_t i = 0; i < s.size(); ++i) buf[i] = static_cast<unsigned char>(s[i]);
  return ParseBoolean(std::u16string_view(buf, s.size()));
}
bool RtcTextToBoolean(std::u16string_view s) noexcept { return ParseBoolean(s); }

std::int32_t RtcTextToInt32(std::string_view s) { return ParseInteger<std::int32_t>(s); }
std::int32_t RtcTextToInt32(std::u16string_view s) { return ParseInteger<std::int32_t>(s); }
std::int64_t RtcTextToInt64(std::string_view s) { return ParseInteger<std::int64_t>(s); }
std::int64_t RtcTextToInt64(std::u16string_view s) { return ParseInteger<std::int64_t>(s); }

double RtcTextToFloat(std::string_view s) {
  // Empty text reads as 0; blank-only text fails after trimming.
  if (s.empty()) return 0;
  double v = 0;
  if (!ParseFloatAscii(s, v)) InvalidFloat(Widen(s));
  return v;
}

double RtcTextToFloat(std::u16string_view s) {
  if (s.empty()) return 0;
  std::string a;
  double v = 0;
  if (!Narrow(s, a) || !ParseFloatAscii(a, v)) InvalidFloat(s);
  return v;
}

Currency RtcTextToCurrency(std::string_view s) {
  if (s.empty()) return {};
  std::int64_t raw = 0;
  if (!ParseCurrencyAscii(s, raw)) InvalidFloat(Widen(s));
  return Currency{raw};
}

Currency RtcTextToCurrency(std::u16string_view s) {
  if (s.empty()) return {};
  std::string a;
  std::int64_t raw = 0;
  if (!Narrow(s, a) || !ParseCurrencyAscii(a, raw)) InvalidFloat(s);
  return Currency{raw};
}

TDateTime RtcTextToDateTime(std::string_view s) { return ParseDateTime(Widen(s)); }
TDateTime RtcTextToDateTime(std::u16string_view s) { return ParseDateTime(s); }

// ---- Dates --------------------------------------------------------------------

TDateTime RtcEncodeDate(int year, int month, int day) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Years 1..9999 only, and February has 29 days in leap years.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0))
    throw EConvertError("Invalid argument to date encode");
  // DaysFromCivil counts from 1970, and adding kUnixDateDelta moves the count to the TDateTime
  // origin, where the first day of 1970 is 25569.
  return static_cast<TDateTime>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                                kUnixDateDelta);
}

std::int64_t RtcEncodeTimeMs(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 || millisecond < 0 ||
      millisecond >= 1000)
    throw EConvertError("Invalid argument to time encode");
  // Milliseconds since midnight; 1:02:03.004 gives 3723004.
  return ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
}

TDateTime RtcEncodeTime(int hour, int minute, int second, int millisecond) {
  return RtcJoinDateTime(0, RtcEncodeTimeMs(hour, minute, second, millisecond), kRtcMSecsPerDay);
}

bool RtcSplitDateTime(TDateTime v, std::int64_t unitsPerDay, std::int64_t& day, std::int64_t& time) noexcept {
  // NaN and magnitudes above 1e10 are refused.
  if (!(std::fabs(v) <= 1.0e10)) return false;
  const double whole = std::trunc(v);
  // v - whole is exact; its magnitude is the time of day on either side of day 0.
  std::int64_t t = std::llround(std::fabs(v - whole) * static_cast<double>(unitsPerDay));
  std::int64_t d = static_cast<std::int64_t>(whole);
  // Rounding can reach a full day, which is carried into the day number.
  if (t >= unitsPerDay) {
    if (d == kRtcLastDay) {
      t = unitsPerDay - 1;  // the calendar ends here
    } else {
      // 24:00 is 0:00 of the following day; before 1899-12-30 that day is nearer to 0.
      t = 0;
      ++d;
    }
  }
  day = d;
  time = t;
  return true;
}

// The mirror of RtcSplitDateTime: for a negative day the time is subtracted, so day -1 with a
// quarter day gives -1.25.
TDateTime RtcJoinDateTime(std::int64_t day, std::int64_t time, std::int64_t unitsPerDay) noexcept {
  const double fraction = static_cast<double>(time) / static_cast<double>(unitsPerDay);
  const double d = static_cast<double>(day);
  return day < 0 ? d - fraction : d + fraction;
}

void RtcDecodeDate(std::int64_t day, std::int64_t& year, int& month, int& dayOfMonth) noexcept {
  unsigned m, d;
  CivilFromDays(day - kUnixDateDelta, year, m, d);
  month = static_cast<int>(m);
  dayOfMonth = static_cast<int>(d);
}

// ---- Exception text -----------------------------------------------------------

std::u16string RtcExceptionText(std::int64_t code, std::u16string_view message) {
  // Code 5 with message "x" gives "#5:x".
  if (code == 0) return std::u16string(message);
  std::u16string r = u"#" + RtcIntToText(code) + u":";
  r.append(message);
  return r;
}

// Text is kept whole as the message with code 0 in these cases: no leading '#', ':' right after
// '#', or a code part with anything but signs and digits. "#12" with no colon gives code 12 and an
// empty message.
void RtcSplitExceptionText(std::u16string_view text, std::int64_t& code, std::u16string& message) {
  code = 0;
  if (text.empty()) { message.clear(); return; }
  if (text.front() != u'#') { message.assign(text); return; }
  const std::size_t colon = text.find(u':');
  std::u16string_view codeText;
  std::u16string_view rest;
  if (colon == std::u16string_view::npos) {
    codeText = text.substr(1);
    if (codeText.empty()) { message.assign(text); return; }
  } else if (colon == 1) {
    message.assign(text);
    return;
  } else {
    codeText = text.substr(1, colon - 1);
    rest = text.substr(colon + 1);
  }
  for (char16_t c : codeText)
    if (c != u'+' && c != u'-' && (c < u'0' || c > u'9')) { message.assign(text); return; }
  std::string a;
  std::int32_t v = 0;
  // Only signs and digits remain, so narrowing cannot fail here. A code ParseIntegerAscii refuses,
  // such as "1-2", becomes 0 while the message after the colon is still taken.
  Narrow(codeText, a);
  code = ParseIntegerAscii(std::string_view(a), v) ? v : 0;
  message.assign(rest);
}

// ---- 8-bit text -----------------------------------------------------------------

std::uint8_t RtcCharToByte(char16_t c) noexcept {
  // Units below 256 map to the same byte, units found in the table map to 0x80 plus their index,
  // and all others become '?'.
  if (c < 256) return static_cast<std::uint8_t>(c);
  for (int k = 0; k < 32; ++k)
    if (kCp1252High[k] == c) return static_cast<std::uint8_t>(0x80 + k);
  return '?';
}

RtcByteArray RtcStringToBytes(std::u16string_view s) {
  RtcByteArray r(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) r[i] = RtcCharToByte(s[i]);
  return r;
}

// Each code unit gives one byte, so a surrogate pair becomes two bytes.
void AppendRtcStringBytes(std::string& out, std::u16string_view s) {
  const std::size_t base = out.size();
  out.resize(base + s.size());
  for (std::size_t i = 0; i < s.size(); ++i) out[base + i] = static_cast<char>(RtcCharToByte(s[i]));
}

std::u16string RtcBytesToString(const std::uint8_t* bytes, std::size_t count) {
  std::u16string r(count, u'\0');
  // Each byte becomes the code unit of the same value; the table of RtcCharToByte is not
  // consulted.
  for (std::size_t i = 0; i < count; ++i) r[i] = bytes[i];
  return r;
}

}  // namespace vesk95
