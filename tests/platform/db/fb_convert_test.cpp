// Date and time conversion between the database encodings and TDateTime, and
// the text form a converted value travels in: a seeded sweep over instants from
// 0001-01-01 to 9999-12-31 at 1/10000 s, dense around midnights and around
// 1899-12-30, checked against the standard library's civil calendar.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "platform/db/fb_convert.h"
#include "values/convert.h"

namespace vesk95 {
namespace {

namespace chr = std::chrono;

constexpr std::int32_t kFirstIscDate = -678575;  // 0001-01-01
constexpr std::int32_t kLastIscDate = 2973483;   // 9999-12-31
constexpr std::int64_t kUnits = 864000000;       // 1/10000 s per day

// The day number of an ISC date, through the civil calendar (independent of the code under test).
std::int64_t DayOf(std::int32_t iscDate) {
  const chr::sys_days mjdEpoch = chr::year{1858} / 11 / 17;
  const chr::sys_days epoch = chr::year{1899} / 12 / 30;
  return (mjdEpoch + chr::days{iscDate} - epoch).count();
}

// The date-time text form ("y-m-d h:m:s.ms", no leading zeros; date alone at
// 0:00, time alone on day 0, empty for both) of a day and a millisecond of it.
std::string TextOf(std::int64_t day, std::int64_t ms) {
  std::string text;
  if (day != 0) {
    const chr::year_month_day ymd{chr::sys_days{chr::year{1899} / 12 / 30} + chr::days{day}};
    text = std::to_string(static_cast<int>(ymd.year())) + "-" + std::to_string(static_cast<unsigned>(ymd.month())) +
           "-" + std::to_string(static_cast<unsigned>(ymd.day()));
    if (ms == 0) return text;
    text += ' ';
  } else if (ms == 0) {
    return text;
  }
  return text + std::to_string(ms / 3600000) + ":" + std::to_string(ms / 60000 % 60) + ":" +
         std::to_string(ms / 1000 % 60) + "." + std::to_string(ms % 1000);
}

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The instant of a TDateTime in 1/10000 s from 1899-12-30, from the
// definition (whole part the day, absolute fraction the time of day).
long double UnitsOf(TDateTime v) {
  const long double whole = std::trunc(static_cast<long double>(v));
  return whole * kUnits + std::fabs(static_cast<long double>(v) - whole) * kUnits;
}

// The text the client is shown for a day and a time of day in 1/10000 s,
// rounded down to the millisecond: the next midnight at 24:00, except on the
// calendar's last day.
std::string ShownText(std::int64_t day, std::int64_t units) {
  std::int64_t ms = units / 10;
  if (ms == kRtcMSecsPerDay) {
    if (day == kRtcLastDay) return TextOf(day, ms - 1);
    return TextOf(day + 1, 0);
  }
  return TextOf(day, ms);
}

struct Instant {
  std::int32_t date;
  std::uint32_t time;
};

std::string Where(const Instant& in) { return "date " + std::to_string(in.date) + " time " + std::to_string(in.time); }

// Uniform over the whole range, or near 1899-12-30; the time uniform or within
// 2 ms of a midnight.
Instant RandomInstant(std::mt19937_64& rng) {
  std::uniform_int_distribution<std::int32_t> anyDate(kFirstIscDate, kLastIscDate), nearZero(15015, 15021);
  std::uniform_int_distribution<std::uint32_t> anyTime(0, kUnits - 1), nearMidnight(0, 39);
  Instant i;
  i.date = rng() % 2 ? anyDate(rng) : nearZero(rng);
  if (rng() % 2) {
    i.time = anyTime(rng);
  } else {
    const std::uint32_t k = nearMidnight(rng);
    i.time = k < 20 ? k : static_cast<std::uint32_t>(kUnits - 40 + k);
  }
  return i;
}

// ---- Database to value and back ---------------------------------------------------

TEST(DateConversion, DatabaseValuesKeepTheirDayAndInstantAndWriteBackUnchanged) {
  std::mt19937_64 rng(20240229);
  for (int n = 0; n < 50000; ++n) {
    const Instant in = RandomInstant(rng);
    const std::int64_t day = DayOf(in.date);

    const TDateTime v = fbi::FromIscTimestamp(in.date, in.time);
    ASSERT_EQ(static_cast<std::int64_t>(std::trunc(v)), day) << Where(in);
    ASSERT_LT(std::fabs(UnitsOf(v) - (static_cast<long double>(day) * kUnits + in.time)), 10.0L) << Where(in);

    // As the client sees it: the text form, at the millisecond, on the same day
    // or rounded up to the next midnight, never anywhere else. A time halfway
    // between two milliseconds may show as either.
    const std::string shown = Narrow(RtcDateTimeToText(v));
    if (in.time % 10 == 5) {
      ASSERT_TRUE(shown == ShownText(day, in.time - 5) || shown == ShownText(day, in.time + 5)) << shown << " " << Where(in);
    } else {
      ASSERT_EQ(shown, ShownText(day, in.time + 5)) << Where(in);
    }

    std::int32_t date = 0;
    std::uint32_t time = 0;
    ASSERT_TRUE(fbi::ToIscTimestamp(v, date, time)) << Where(in);
    ASSERT_EQ(date, in.date) << Where(in);
    ASSERT_EQ(time, in.time) << Where(in);

    const TDateTime t = fbi::FromIscTime(in.time);
    ASSERT_TRUE(t >= 0 && t < 1) << Where(in);
    ASSERT_LT(std::fabs(UnitsOf(t) - in.time), 10.0L) << Where(in);
    if (in.time % 10 != 5) {
      ASSERT_EQ(Narrow(RtcDateTimeToText(t)), TextOf(0, std::min<std::int64_t>((in.time + 5) / 10, kRtcMSecsPerDay - 1))) << Where(in);
    }

    ASSERT_EQ(fbi::FromIscDate(in.date), static_cast<double>(day)) << Where(in);
  }
}

TEST(DateConversion, EdgeInstants) {
  struct Case {
    std::int32_t date;  // days since 1858-11-17
    std::uint32_t time;
    const char* text;  // the text form of the value read
  } cases[] = {
      {15017, 863999999, ""},  // 1899-12-29 23:59:59.9999 rounds to 1899-12-30 0:00
      {15017, 863999994, "1899-12-29 23:59:59.999"},
      {15016, 863999996, "1899-12-29"},  // 1899-12-28 23:59:59.9996: the midnight after it
      {15016, 0, "1899-12-28"},
      {15018, 1, ""},  // 1899-12-30 0:00:00.0001
      {15019, 863999999, "1900-1-1"},
      {kFirstIscDate, 0, "1-1-1"},
      {kFirstIscDate, 863999999, "1-1-2"},
      {kLastIscDate, 863999999, "9999-12-31 23:59:59.999"},  // the calendar ends there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TDateTime v = fbi::FromIscTimestamp(c.date, c.time);
    EXPECT_EQ(Narrow(RtcDateTimeToText(v)), c.text);
    std::int32_t date = 0;
    std::uint32_t time = 0;
    ASSERT_TRUE(fbi::ToIscTimestamp(v, date, time));
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
  }
  // A TIME never turns into a date.
  EXPECT_EQ(Narrow(RtcDateTimeToText(fbi::FromIscTime(863999996))), "23:59:59.999");
  EXPECT_EQ(Narrow(RtcDateTimeToText(fbi::FromIscTime(863999999))), "23:59:59.999");
}

TEST(DateConversion, ParametersOutsideTheCalendarAreRejected) {
  const TDateTime first = RtcEncodeDate(1, 1, 1), last = RtcEncodeDate(9999, 12, 31);
  std::int32_t date = 7;
  std::uint32_t time = 7;
  for (TDateTime bad : {first - 1, last + 1, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1e300}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(fbi::ToIscTimestamp(bad, date, time));
  }
  // The last instant of 9999-12-31 stays on that day instead of running off the calendar.
  ASSERT_TRUE(fbi::ToIscTimestamp(last + 0.9999999996, date, time));
  EXPECT_EQ(date, kLastIscDate);
  EXPECT_EQ(time, kUnits - 1);
  // A value just before a midnight before 1899-12-30 goes to that midnight, not a day further back.
  ASSERT_TRUE(fbi::ToIscTimestamp(-2.999999999999, date, time));
  EXPECT_EQ(date, 15018 - 1);
  EXPECT_EQ(time, 0u);
}

// ---- Text to value and back -------------------------------------------------------

TEST(DateConversion, TextFormsReadBackToTheSameValue) {
  std::mt19937_64 rng(18991230);
  std::uniform_int_distribution<std::int64_t> anyMs(0, kRtcMSecsPerDay - 1), nearMidnight(0, 19);
  for (int n = 0; n < 50000; ++n) {
    const Instant in = RandomInstant(rng);
    const std::int64_t day = DayOf(in.date);
    std::int64_t ms = anyMs(rng);
    if (rng() % 4 == 0) {
      const std::int64_t k = nearMidnight(rng);
      ms = k < 10 ? k : kRtcMSecsPerDay - 20 + k;
    }
    const std::string text = TextOf(day, ms);
    const TDateTime v = RtcTextToDateTime(std::string_view(text));
    // Exact up to the double's own precision (0.2 units in year 9999).
    ASSERT_LT(std::fabs(UnitsOf(v) - static_cast<long double>(day * kUnits + ms * 10)), 0.5L) << text;
    ASSERT_EQ(Narrow(RtcDateTimeToText(v)), text);
    // And through a parameter and the database encodings, unchanged.
    std::int32_t date = 0;
    std::uint32_t time = 0;
    ASSERT_TRUE(fbi::ToIscTimestamp(v, date, time)) << text;
    ASSERT_EQ(fbi::FromIscTimestamp(date, time), v) << text;
  }
}

}  // namespace
}  // namespace vesk95
