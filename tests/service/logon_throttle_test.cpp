// Failed logons by client address: who is held back, for how long, and when
// a burst is logged.
#include "service/logon_throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk95 {
namespace {

using namespace std::chrono_literals;
using Clock = TLogonThrottle::Clock;

TEST(LogonThrottle, HoldsBackTheSixthFailureWithinAMinuteFromOneAddressOnly) {
  TLogonThrottle throttle;
  const Clock::time_point t0{};
  for (int i = 0; i < 5; ++i) {
    const auto v = throttle.Failed("10.0.0.1", t0 + i * 1s);
    EXPECT_EQ(v.delay, 0ms) << i;
    EXPECT_FALSE(v.logBurst) << i;
  }
  const auto sixth = throttle.Failed("10.0.0.1", t0 + 5s);
  EXPECT_EQ(sixth.delay, 1000ms);
  EXPECT_TRUE(sixth.logBurst);
  EXPECT_EQ(sixth.recentFailures, 6);

  // Another address is not affected.
  EXPECT_EQ(throttle.Failed("10.0.0.2", t0 + 5s).delay, 0ms);

  // Further failures, one a second, stay held back; the burst is logged again
  // only a minute after the first line.
  std::vector<int> logged;
  for (int s = 6; s <= 130; ++s) {
    const auto v = throttle.Failed("10.0.0.1", t0 + s * 1s);
    EXPECT_EQ(v.delay, 1000ms) << s;
    if (v.logBurst) logged.push_back(s);
  }
  EXPECT_EQ(logged, (std::vector<int>{65, 125}));
}

TEST(LogonThrottle, FailuresOlderThanAMinuteNoLongerCount) {
  TLogonThrottle throttle;
  const Clock::time_point t0{};
  for (int i = 0; i < 5; ++i) throttle.Failed("10.0.0.1", t0 + i * 1s);
  // Spread out: at most five within any minute.
  EXPECT_EQ(throttle.Failed("10.0.0.1", t0 + 60s).delay, 0ms);
  EXPECT_EQ(throttle.Failed("10.0.0.1", t0 + 61s + 500ms).delay, 0ms);
}

TEST(LogonThrottle, ManyAddressesStayWithinTheTableBound) {
  TLogonThrottle throttle;
  const Clock::time_point t0{};
  for (std::size_t i = 0; i < TLogonThrottle::kMaxAddresses + 50; ++i)
    throttle.Failed("addr-" + std::to_string(i), t0 + 1ms * static_cast<int>(i));
  // The busiest guesser is still recognised while the table is full.
  for (int i = 0; i < 5; ++i) throttle.Failed("guesser", t0 + 20s);
  EXPECT_EQ(throttle.Failed("guesser", t0 + 21s).delay, 1000ms);
}

}  // namespace
}  // namespace vesk95
