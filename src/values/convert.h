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
// empty text for 0. Values are rounded to the millisecond by RtcSplitDateTime
// (a time rounding up to 24:00 is 0:00 of the following day). Values before
// 1899-12-30 are written as their date and time of day, "1899-12-29 6:0:0.0"
// for -1.25, which RtcTextToDateTime reads back as the same value. Values beyond
// 1e10 days, NaN and infinities give the empty text.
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
// A TDateTime is the day number (days since 1899-12-30) plus the fraction of the
// day. Before 1899-12-30 the day number is negative and the time of day is
// subtracted, so the whole part (toward zero) is always the day and the absolute
// fraction the time of day: -1.25 is 1899-12-29 06:00. A negative value with
// whole part 0 is a time on 1899-12-30 (-0.5 is the same instant as 0.5).
// RtcSplitDateTime and RtcJoinDateTime are the only code that takes a TDateTime
// apart or puts one together; every other conversion (text forms, parsers, the
// database layer) goes through them.

inline constexpr std::int64_t kRtcMSecsPerDay = 86400000;
inline constexpr std::int64_t kRtcFirstDay = -693593;  // 0001-01-01
inline constexpr std::int64_t kRtcLastDay = 2958465;   // 9999-12-31

// The day number of v and its time of day counted in 1/unitsPerDay steps,
// rounded to the nearest step (0 <= time < unitsPerDay). A time that rounds up
// to the end of its day becomes 0:00 of the following day, which is day + 1
// also before 1899-12-30 (1899-12-29 23:59:59.9999 at millisecond steps is
// 1899-12-30 0:00, day 0); on 9999-12-31, the last day, it becomes the last
// step of that day. False, leaving day and time alone, for NaN, infinities and
// values beyond 1e10 days.
bool RtcSplitDateTime(TDateTime v, std::int64_t unitsPerDay, std::int64_t& day, std::int64_t& time) noexcept;
// The value of a day number and a time of day (0 <= time < unitsPerDay) in
// 1/unitsPerDay steps. Splitting the result with the same steps gives day and
// time back for every day from 0001-01-01 to 9999-12-31 at steps down to
// 1/10000 s.
TDateTime RtcJoinDateTime(std::int64_t day, std::int64_t time, std::int64_t unitsPerDay) noexcept;

// The civil date (proleptic Gregorian) of a day number.
void RtcDecodeDate(std::int64_t day, std::int64_t& year, int& month, int& dayOfMonth) noexcept;

// Day number (days since 1899-12-30) of a valid date of the years 1 to 9999;
// EConvertError "Invalid argument to date encode" otherwise.
TDateTime RtcEncodeDate(int year, int month, int day);
// Fraction of a day; EConvertError "Invalid argument to time encode" unless
// hour < 24, minute < 60, second < 60, millisecond < 1000.
TDateTime RtcEncodeTime(int hour, int minute, int second, int millisecond);
// The same time of day in milliseconds, with the same check.
std::int64_t RtcEncodeTimeMs(int hour, int minute, int second, int millisecond);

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
