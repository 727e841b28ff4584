// Failed logons by client address.
#include "service/logon_throttle.h"

#include <algorithm>

namespace vesk95 {

namespace {
constexpr int kRing = TLogonThrottle::kFreeFailures + 1;
}

TLogonThrottle::TVerdict TLogonThrottle::Failed(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FEntries.size() >= kMaxAddresses && FEntries.find(address) == FEntries.end()) MakeRoom(now);
  TEntry& e = FEntries[address];
  e.times[e.next] = now;
  e.next = (e.next + 1) % kRing;
  e.count = std::min(e.count + 1, kRing);

  TVerdict verdict;
  for (int i = 0; i < e.count; ++i)
    if (now - e.times[i] < kWindow) ++verdict.recentFailures;
  if (verdict.recentFailures > kFreeFailures) {
    verdict.delay = kDelay;
    if (!e.logged || now - e.lastLogged >= kWindow) {
      verdict.logBurst = true;
      e.logged = true;
      e.lastLogged = now;
    }
  }
  return verdict;
}

void TLogonThrottle::MakeRoom(Clock::time_point now) {
  auto latest = [](const TEntry& e) {
    return e.times[(e.next + kRing - 1) % kRing];
  };
  std::erase_if(FEntries, [&](const auto& item) { return now - latest(item.second) >= kWindow; });
  if (FEntries.size() < kMaxAddresses) return;
  const auto oldest = std::min_element(FEntries.begin(), FEntries.end(), [&](const auto& a, const auto& b) {
    return latest(a.second) < latest(b.second);
  });
  FEntries.erase(oldest);
}

std::string TLogonThrottle::BurstLine(const std::string& address) {
  return "Failed logons from " + address + ": more than " + std::to_string(kFreeFailures) +
         " within a minute; further failed answers to it are delayed by " + std::to_string(kDelay.count()) +
         " ms.";
}

}  // namespace vesk95
