// Conversions between Firebird's date and time encodings and TDateTime, and the
// text forms the layer gives dates and numbers.
#pragma once

#include <cstdint>
#include <string>

#include "values/variant.h"

namespace vesk95::fbi {

// ISC_DATE counts days from 1858-11-17 (TDateTime from 1899-12-30); ISC_TIME
// counts 1/10000 s from midnight. The TDateTime side is taken apart and put
// together by RtcSplitDateTime / RtcJoinDateTime (values/convert.h) only.
inline constexpr std::int32_t kIscDateOffset = 15018;
inline constexpr std::int64_t kIscTimeUnitsPerDay = 864000000;
// 23:59:59.999: the latest time of day a TIME reads as. A later one would show
// as the next day once rounded to the value model's milliseconds.
inline constexpr std::uint32_t kIscLastTimeOfDay = 863999990;

// Database to value. A DATE or TIMESTAMP keeps its 1/10000 s and its day (its
// text form rounds to the millisecond and may then show 0:00 of the next day).
// A TIME is a time of day on day 0; times after 23:59:59.999 read as
// 23:59:59.999, so it never becomes a date. No value moves by 1 ms or more.
TDateTime FromIscDate(std::int32_t date);
TDateTime FromIscTime(std::uint32_t time);
TDateTime FromIscTimestamp(std::int32_t date, std::uint32_t time);
// Value to database, rounded to 1/10000 s (a value within 1/20000 s of the
// next midnight is that midnight). False for NaN, infinities and values outside
// 0001-01-01 .. 9999-12-31.
bool ToIscTimestamp(TDateTime value, std::int32_t& date, std::uint32_t& time);

// "yyyy-mm-dd", "hh:nn:ss[.zzzz]", "yyyy-mm-dd hh:nn:ss[.zzzz]".
std::string IscDateText(std::int32_t date);
std::string IscTimeText(std::uint32_t time);

// A scaled integer as decimal text ("-12.50" for -1250 with scale -2).
std::string ScaledText(std::int64_t value, int scale);
std::string DoubleText(double value);

}  // namespace vesk95::fbi
