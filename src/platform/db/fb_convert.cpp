// Date, time and number conversions of the database layer.
#include "platform/db/fb_convert.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vesk95::fbi {

TDateTime FromIscDate(std::int32_t date) { return static_cast<double>(date - kIscDateOffset); }

TDateTime FromIscTime(std::uint32_t time) { return static_cast<double>(time) / kTimeUnitsPerDay; }

TDateTime FromIscTimestamp(std::int32_t date, std::uint32_t time) {
  // Before 1899-12-30 the fraction still counts forward into the day.
  const double days = FromIscDate(date);
  const double fraction = FromIscTime(time);
  return days < 0 ? days - fraction : days + fraction;
}

void ToIscTimestamp(TDateTime value, std::int32_t& date, std::uint32_t& time) {
  double days = std::trunc(value);
  long long units = std::llround(std::fabs(value - days) * kTimeUnitsPerDay);
  if (units >= static_cast<long long>(kTimeUnitsPerDay)) {
    units -= static_cast<long long>(kTimeUnitsPerDay);
    days += value < 0 ? -1 : 1;
  }
  date = static_cast<std::int32_t>(days) + kIscDateOffset;
  time = static_cast<std::uint32_t>(units);
}

std::string IscDateText(std::int32_t date) {
  // Days since 1858-11-17 to the civil date (proleptic Gregorian).
  const long long z = static_cast<long long>(date) + 678881;  // days since 0000-03-01
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", y, m, d);
  return buf;
}

std::string IscTimeText(std::uint32_t time) {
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
    if (value != 0) text.append(static_cast<std::size_t>(scale), '0');
    return text;
  }
  const bool negative = value < 0;
  const unsigned long long magnitude =
      negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  std::string digits = std::to_string(magnitude);
  const std::size_t decimals = static_cast<std::size_t>(-scale);
  if (digits.size() <= decimals) digits.insert(0, decimals - digits.size() + 1, '0');
  digits.insert(digits.size() - decimals, 1, '.');
  return negative ? "-" + digits : digits;
}

std::string DoubleText(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

}  // namespace vesk95::fbi
