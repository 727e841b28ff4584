// Text forms of the scalar values and the parsers that read them back, shared by
// the value readers and writers and by the native encoding; byte arrays; the
// exception text; the one-byte character mapping used for 8-bit strings.
//
// Every number form uses "." as decimal point and no thousands separators, and
// every parser is independent of the process locale. Parsers taking
// std::string_view read one byte per character (the encoding's wire text);
// those taking std::u16string_view read UTF-16 code units. A rejected text
// raises EConvertError; an empty text reads as 0 (false for Booleans).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "values/variant.h"

namespace vesk95 {

using RtcByteArray = std::vector<std::uint8_t>;

// ---- Text forms ---------------------------------------------------------------
// Append* append the ASCII form to a byte buffer; the others return it as text.

// Decimal digits, "-" in front when negative.
void AppendRtcInt(std::string& out, std::int64_t v);
void AppendRtcUInt(std::string& out, std::uint64_t v);
std::u16string RtcIntToText(std::int64_t v);
std::u16string RtcUIntToText(std::uint64_t v);

// General format, 15 significant digits, no trailing zeros; exponent form
// ("1.5E-6", "1E20") below 0.00001 or from 15 integer digits on; zero is "0";
// NaN and infinities are "NAN", "INF", "-INF".
void AppendRtcFloat(std::string& out, double v);
// The same text written at p (room for kRtcFloatChars); returns its end.
inline constexpr std::size_t kRtcFloatChars = 32;
char* PutRtcFloat(char* p, double v) noexcept;
std::u16string RtcFloatToText(double v);

// At most 4 decimals, no trailing zeros ("12.5", "-0.0001", "7").
void AppendRtcCurrency(std::string& out, Currency v);
// The same text written at p (room for kRtcCurrencyChars); returns its end.
inline constexpr std::size_t kRtcCurrencyChars = 24;
char* PutRtcCurrency(char* p, Currency v) noexcept;
std::u16string RtcCurrencyToText(Currency v);

// "year-month-day hour:minute:second.millisecond" without leading zeros; the date
// alone when there is no time of day, the time alone when the day is 0, and the
// empty text for 0. Values are rounded to the millisecond. Negative values
// (before 1899-12-30) use the whole part as the (negative) day and the absolute
// fraction as the time of day.
void AppendRtcDateTime(std::string& out, TDateTime v);
// The same text written at p (room for kRtcDateTimeChars); returns its end.
inline constexpr std::size_t kRtcDateTimeChars = 48;
char* PutRtcDateTime(char* p, TDateTime v) noexcept;
std::u16string RtcDateTimeToText(TDateTime v);

// "T" or "F".
std::u16string RtcBooleanToText(bool v);

// ---- Parsers ------------------------------------------------------------------

// False for "", "0", "F", "N", "FALSE", "NO" (ASCII letters in any case), true otherwise.
bool RtcTextToBoolean(std::string_view s) noexcept;
bool RtcTextToBoolean(std::u16string_view s) noexcept;

// Optional "+" or "-", then decimal digits (blanks around are ignored); the
// empty text is 0. Out of range and any other text: EConvertError
// "'<text>' is not a valid integer value".
std::int32_t RtcTextToInt32(std::string_view s);
std::int32_t RtcTextToInt32(std::u16string_view s);
std::int64_t RtcTextToInt64(std::string_view s);
std::int64_t RtcTextToInt64(std::u16string_view s);

// Decimal number with optional sign, fraction and exponent, or INF/NAN (blanks
// around are ignored, the empty text is 0); correctly rounded; an underflow
// reads as 0 and an overflow is rejected. Rejected: EConvertError "'<text>' is not a valid floating point value".
double RtcTextToFloat(std::string_view s);
double RtcTextToFloat(std::u16string_view s);

// The same grammar read exactly as a count of ten-thousandths, rounded to 4
// decimals with ties to even. Rejected or out of range: EConvertError
// "'<text>' is not a valid floating point value".
Currency RtcTextToCurrency(std::string_view s);
Currency RtcTextToCurrency(std::u16string_view s);

// The date-time field parser (dates with "-" or "/", compact dates, "T" between
// date and time, times with ":" and "." and an ignored zone after "+" or "-").
// Failures: EConvertError "<reason>\r\nInvalid date format.".
TDateTime RtcTextToDateTime(std::string_view s);
TDateTime RtcTextToDateTime(std::u16string_view s);

// ---- Dates --------------------------------------------------------------------

// Day number (days since 1899-12-30) of a valid date of the years 1 to 9999;
// EConvertError "Invalid argument to date encode" otherwise.
TDateTime RtcEncodeDate(int year, int month, int day);
// Fraction of a day; EConvertError "Invalid argument to time encode" unless
// hour < 24, minute < 60, second < 60, millisecond < 1000.
TDateTime RtcEncodeTime(int hour, int minute, int second, int millisecond);

// ---- Exception text -----------------------------------------------------------

// The message alone when code is 0, else "#" + code + ":" + message.
std::u16string RtcExceptionText(std::int64_t code, std::u16string_view message);
// Splits an exception text into code and message (the inverse of RtcExceptionText).
void RtcSplitExceptionText(std::u16string_view text, std::int64_t& code, std::u16string& message);

// ---- 8-bit text -----------------------------------------------------------------

// One byte for one code unit: 0..255 as themselves, other units by the
// Windows-1252 code page where it has them (the euro sign is 0x80), "?" otherwise.
std::uint8_t RtcCharToByte(char16_t c) noexcept;
RtcByteArray RtcStringToBytes(std::u16string_view s);
void AppendRtcStringBytes(std::string& out, std::u16string_view s);
// One code unit for one byte, no code page.
std::u16string RtcBytesToString(const std::uint8_t* bytes, std::size_t count);
inline std::u16string RtcBytesToString(const RtcByteArray& bytes) {
  return RtcBytesToString(bytes.data(), bytes.size());
}

}  // namespace vesk95
