// Logon attempts by client address: which are free, when held-back failed
// answers are due, when an address waits for too many, and when a burst is
// logged.
#include "service/logon_throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk95 {
namespace {

using namespace std::chrono_literals;
using Clock = TLogonThrottle::Clock;
using TAttempt = TLogonThrottle::TAttempt;

// One attempt from address that fails at now; its verdict.
TLogonThrottle::TVerdict Fail(TLogonThrottle& throttle, const std::string& address, Clock::time_point now) {
  TAttempt attempt = throttle.Admit(address, now);
  EXPECT_TRUE(attempt) << address;
  return attempt.Finish(true, now);
}

TEST(LogonThrottle, FailedAnswersPastTheFreeOnesAreSpacedWhateverTheirConcurrency) {
  TLogonThrottle throttle;
  const Clock::time_point t0{};
  for (int i = 0; i < 5; ++i) {
    const auto v = Fail(throttle, "10.0.0.1", t0 + i * 1ms);
    EXPECT_EQ(v.delay, 0ms) << i;
    EXPECT_FALSE(v.logBurst) << i;
  }
  // Four checks running at once, as from four connections, all failing at the
  // same moment: their answers are due one a second after the last free one.
  std::vector<TAttempt> running;
  for (int i = 0; i < 4; ++i) running.push_back(throttle.Admit("10.0.0.1", t0 + 10ms));
  std::vector<std::chrono::milliseconds> delays;
  std::vector<bool> logged;
  for (TAttempt& a : running) {
    const auto v = a.Finish(true, t0 + 10ms);
    delays.push_back(v.delay);
    logged.push_back(v.logBurst);
  }
  EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{994ms, 1994ms, 2994ms, 3994ms}));
  EXPECT_EQ(logged, (std::vector<bool>{true, false, false, false}));

  // A right password is answered at once, and another address is not affected.
  EXPECT_EQ(throttle.Admit("10.0.0.1", t0 + 20ms).Finish(false, t0 + 20ms).delay, 0ms);
  EXPECT_EQ(Fail(throttle, "10.0.0.2", t0 + 20ms).delay, 0ms);

  // One guesser a second keeps being held back; its burst is logged again only
  // a minute after the line before.
  std::vector<int> bursts;
  for (int s = 5; s <= 130; ++s) {
    const auto v = Fail(throttle, "10.0.0.1", t0 + s * 1s);
    EXPECT_GT(v.delay, 0ms) << s;
    if (v.logBurst) bursts.push_back(s);
  }
  EXPECT_EQ(bursts, (std::vector<int>{61, 121}));
}

TEST(LogonThrottle, AnAddressWaitsForBoundedAnswersAndAbandonedChecksGiveTheirPlaceBack) {
  TLogonThrottle throttle;
  const Clock::time_point t0{};
  for (int i = 0; i < 5; ++i) Fail(throttle, "10.0.0.1", t0);
  std::vector<TAttempt> waiting;
  for (int i = 0; i < TLogonThrottle::kMaxWaiting; ++i) {
    waiting.push_back(throttle.Admit("10.0.0.1", t0));
    ASSERT_TRUE(waiting.back()) << i;
  }
  EXPECT_FALSE(throttle.Admit("10.0.0.1", t0));
  EXPECT_TRUE(throttle.Admit("10.0.0.2", t0));

  waiting.pop_back();  // a check that ended without an outcome
  waiting.push_back(throttle.Admit("10.0.0.1", t0));
  ASSERT_TRUE(waiting.back());

  // The running checks fail: their answers are due over the next ten seconds
  // (one second after the last free failure, then one a second), and the address
  // is admitted again as they are sent.
  for (TAttempt& a : waiting) a.Finish(true, t0);
  EXPECT_FALSE(throttle.Admit("10.0.0.1", t0 + 1ms));
  TAttempt next = throttle.Admit("10.0.0.1", t0 + 1s);
  ASSERT_TRUE(next);
  EXPECT_EQ(next.Finish(true, t0 + 1s).delay, 10000ms);
}

TEST(LogonThrottle, FailuresOlderThanAMinuteNoLongerCount) {
  TLogonThrottle throttle;
  const Clock::time_point t0{};
  for (int i = 0; i < 5; ++i) Fail(throttle, "10.0.0.1", t0 + i * 1s);
  // Spread out: at most five within any minute.
  EXPECT_EQ(Fail(throttle, "10.0.0.1", t0 + 60s).delay, 0ms);
  EXPECT_EQ(Fail(throttle, "10.0.0.1", t0 + 61s + 500ms).delay, 0ms);
}

TEST(LogonThrottle, ManyAddressesStayWithinTheTableBound) {
  TLogonThrottle throttle;
  const Clock::time_point t0{};
  for (std::size_t i = 0; i < TLogonThrottle::kMaxAddresses + 50; ++i)
    Fail(throttle, "addr-" + std::to_string(i), t0 + 1ms * static_cast<int>(i));
  // The busiest guesser is still recognised while the table is full.
  for (int i = 0; i < 5; ++i) Fail(throttle, "guesser", t0 + 20s);
  EXPECT_EQ(Fail(throttle, "guesser", t0 + 21s).delay, 0ms);  // a second after the free ones
  EXPECT_EQ(Fail(throttle, "guesser", t0 + 21s).delay, 1000ms);
}

}  // namespace
}  // namespace vesk95
