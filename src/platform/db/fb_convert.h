// Conversions between Firebird's date and time encodings and TDateTime, and the
// text forms the layer gives dates and numbers.
#pragma once

#include <cstdint>
#include <string>

#include "values/variant.h"

namespace vesk95::fbi {

// ISC_DATE counts days from 1858-11-17; TDateTime from 1899-12-30.
inline constexpr std::int32_t kIscDateOffset = 15018;
inline constexpr double kTimeUnitsPerDay = 864000000.0;  // ISC_TIME: 1/10000 s

TDateTime FromIscDate(std::int32_t date);
TDateTime FromIscTime(std::uint32_t time);
TDateTime FromIscTimestamp(std::int32_t date, std::uint32_t time);
void ToIscTimestamp(TDateTime value, std::int32_t& date, std::uint32_t& time);

// "yyyy-mm-dd", "hh:nn:ss[.zzzz]", "yyyy-mm-dd hh:nn:ss[.zzzz]".
std::string IscDateText(std::int32_t date);
std::string IscTimeText(std::uint32_t time);

// A scaled integer as decimal text ("-12.50" for -1250 with scale -2).
std::string ScaledText(std::int64_t value, int scale);
std::string DoubleText(double value);

}  // namespace vesk95::fbi
