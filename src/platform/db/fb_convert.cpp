// Date, time and number conversions of the database layer.
#include "platform/db/fb_convert.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "values/convert.h"

namespace vesk95::fbi {

// Moves the day count from the ISC epoch to the TDateTime epoch by subtracting kIscDateOffset, at
// time 0 (date 15018 becomes day 0).
TDateTime FromIscDate(std::int32_t date) { return RtcJoinDateTime(date - kIscDateOffset, 0, kIscTimeUnitsPerDay); }

TDateTime FromIscTime(std::uint32_t time) {
  // Clamping to kIscLastTimeOfDay keeps a late TIME from rounding into day 1.
  return RtcJoinDateTime(0, std::min(time, kIscLastTimeOfDay), kIscTimeUnitsPerDay);
}

TDateTime FromIscTimestamp(std::int32_t date, std::uint32_t time) {
  // Clamps the units to less than one full day.
  const std::uint32_t units = std::min<std::uint32_t>(time, kIscTimeUnitsPerDay - 1);
  return RtcJoinDateTime(date - kIscDateOffset, units, kIscTimeUnitsPerDay);
}

bool ToIscTimestamp(TDateTime value, std::int32_t& date, std::uint32_t& time) {
  std::int64_t day = 0, units = 0;
  // A failed split returns false at once; the day check then rejects dates outside
  // kRtcFirstDay..kRtcLastDay.
  if (!RtcSplitDateTime(value, kIscTimeUnitsPerDay, day, units)) return false;
  if (day < kRtcFirstDay || day > kRtcLastDay) return false;
  // Day 0 stores as 15018.
  date = static_cast<std::int32_t>(day + kIscDateOffset);
  time = static_cast<std::uint32_t>(units);
  return true;
}

std::string IscDateText(std::int32_t date) {
  std::int64_t y;
  int m, d;
  RtcDecodeDate(date - kIscDateOffset, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(y), m, d);
  return buf;
}

std::string IscTimeText(std::uint32_t time) {
  // For 450000015 units this gives 45000 seconds and fraction 15, shown as "12:30:00.0015".
  const unsigned seconds = time / 10000, fraction = time % 10000;
  char buf[32];
  if (fraction == 0)
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%04u", seconds / 3600, seconds / 60 % 60, seconds % 60, fraction);
  return buf;
}

std::string ScaledText(std::int64_t value, int scale) {
  if (scale >= 0) {
    std::string text = std::to_string(value);
    // A positive scale appends zeros (12 with scale 2 gives "1200"); zero stays "0".
    if (value != 0) text.append(static_cast<std::size_t>(scale), '0');
    return text;
  }
  const bool negative = value < 0;
  // Negating in unsigned arithmetic keeps INT64_MIN from overflowing.
  const unsigned long long magnitude =
      negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  std::string digits = std::to_string(magnitude);
  const std::size_t decimals = static_cast<std::size_t>(-scale);
  // Left-pads so a digit precedes the point: 5 with scale -2 becomes "005", then "0.05".
  if (digits.size() <= decimals) digits.insert(0, decimals - digits.size() + 1, '0');
  digits.insert(digits.size() - decimals, 1, '.');
  return negative ? "-" + digits : digits;
}

std::string DoubleText(double value) {
  char buf[64];
  // The shortest round-trip text; a failed conversion yields an empty string.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

}  // namespace vesk95::fbi
