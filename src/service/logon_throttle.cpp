// Logon attempts by client address.
#include "service/logon_throttle.h"

#include <algorithm>
#include <utility>

namespace vesk95 {

namespace {
// The ring holds kFreeFailures + 1 failure times (6), just enough to tell whether more than
// kFreeFailures failures fell within kWindow.
constexpr int kRing = TLogonThrottle::kFreeFailures + 1;

// The latest failure sits just before next; adding kRing keeps the index from going negative, so
// next 0 gives slot 5. With count 0 it reads a default time point.
TLogonThrottle::Clock::time_point Latest(const auto& e) { return e.times[(e.next + kRing - 1) % kRing]; }
}  // namespace

// ---- TAttempt ----

TLogonThrottle::TAttempt::TAttempt(TAttempt&& other) noexcept
    : FThrottle(std::exchange(other.FThrottle, nullptr)), FAddress(std::move(other.FAddress)), FHeld(other.FHeld) {}

// Abandon first gives back the place this attempt already held, since overwriting FThrottle would
// otherwise leave its check counted as running.
TLogonThrottle::TAttempt& TLogonThrottle::TAttempt::operator=(TAttempt&& other) noexcept {
  if (this != &other) {
    Abandon();
    FThrottle = std::exchange(other.FThrottle, nullptr);
    FAddress = std::move(other.FAddress);
    FHeld = other.FHeld;
  }
  return *this;
}

// FThrottle is cleared before the call, so a later Finish or the destructor does nothing; an empty
// or refused attempt gets a zero verdict.
TLogonThrottle::TVerdict TLogonThrottle::TAttempt::Finish(bool failed, Clock::time_point now) {
  if (!FThrottle) return {};
  return std::exchange(FThrottle, nullptr)->Finished(FAddress, FHeld, failed, now);
}

void TLogonThrottle::TAttempt::Abandon() noexcept {
  if (FThrottle) std::exchange(FThrottle, nullptr)->Release(FAddress, FHeld);
}

// ---- TLogonThrottle ----

int TLogonThrottle::RecentFailures(const TEntry& e, Clock::time_point now) const {
  int recent = 0;
  for (int i = 0; i < e.count; ++i)
    if (now - e.times[i] < kWindow) ++recent;
  return recent;
}

// The lock covers the whole decision, so two attempts from one address cannot both take the last
// free place.
TLogonThrottle::TAttempt TLogonThrottle::Admit(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FEntries.size() >= kMaxAddresses && FEntries.find(address) == FEntries.end()) MakeRoom(now);
  TEntry& e = FEntries[address];
  TAttempt attempt;
  // Free while recent failures plus free checks running stay under kFreeFailures: 3 failures and 1
  // running check give 4 < 5, so this one is free; 4 and 1 make it held.
  if (RecentFailures(e, now) + e.freeChecks < kFreeFailures) {
    ++e.freeChecks;
  } else {
    // Held-back answers not yet sent, kDelay apart up to the latest.
    const auto due = e.lastSlot > now ? (e.lastSlot - now + kDelay - Clock::duration(1)) / kDelay : 0;
    // due rounds up the answers still to be sent: lastSlot 2.5 s ahead with kDelay 1 s gives 3.
    // With 7 held checks running, 7 + 3 reaches kMaxWaiting and the attempt is refused.
    if (e.heldChecks + due >= kMaxWaiting) return attempt;
    ++e.heldChecks;
    attempt.FHeld = true;
  }
  attempt.FThrottle = this;
  attempt.FAddress = address;
  return attempt;
}

TLogonThrottle::TVerdict TLogonThrottle::Finished(const std::string& address, bool held, bool failed,
                                                  Clock::time_point now) {
  std::lock_guard<std::mutex> guard(FLock);
  TEntry& e = FEntries[address];
  // The attempt's counter is taken back whatever the outcome; max keeps it at zero or above.
  int& running = held ? e.heldChecks : e.freeChecks;
  running = std::max(0, running - 1);
  TVerdict verdict;
  if (!failed) return verdict;

  e.times[e.next] = now;
  e.next = (e.next + 1) % kRing;
  e.count = std::min(e.count + 1, kRing);
  verdict.recentFailures = RecentFailures(e, now);
  // slot = max(now, nextSlot): with nextSlot 400 ms ahead the answer waits 400 ms and the
  // following one cannot come before 1.4 s from now.
  if (held || verdict.recentFailures > kFreeFailures) {
    const Clock::time_point slot = std::max(now, e.nextSlot);
    e.lastSlot = slot;
    e.nextSlot = slot + kDelay;
    verdict.delay = std::chrono::ceil<std::chrono::milliseconds>(slot - now);
  } else {
    // A free failure: the next held-back one is answered kDelay after it.
    e.nextSlot = std::max(e.nextSlot, now + kDelay);
  }
  // Only past kFreeFailures, and then once per kWindow at most.
  if (verdict.recentFailures > kFreeFailures && (!e.logged || now - e.lastLogged >= kWindow)) {
    verdict.logBurst = true;
    e.logged = true;
    e.lastLogged = now;
  }
  return verdict;
}

void TLogonThrottle::Release(const std::string& address, bool held) noexcept {
  std::lock_guard<std::mutex> guard(FLock);
  const auto it = FEntries.find(address);
  if (it == FEntries.end()) return;
  int& running = held ? it->second.heldChecks : it->second.freeChecks;
  running = std::max(0, running - 1);
}

// Runs only when the table is full and the address is new.
void TLogonThrottle::MakeRoom(Clock::time_point now) {
  // Entries with checks running stay: their attempts come back to them.
  auto idle = [&](const TEntry& e) { return e.freeChecks == 0 && e.heldChecks == 0; };
  std::erase_if(FEntries, [&](const auto& item) {
    const TEntry& e = item.second;
    // Dropped entries are idle, have no failure within kWindow and no answer still due.
    return idle(e) && (e.count == 0 || now - Latest(e) >= kWindow) && e.lastSlot <= now;
  });
  if (FEntries.size() < kMaxAddresses) return;
  // When none could go, the idle entry whose latest failure is oldest goes; with no idle entry
  // nothing is removed and the table grows past kMaxAddresses.
  auto oldest = FEntries.end();
  for (auto it = FEntries.begin(); it != FEntries.end(); ++it)
    if (idle(it->second) && (oldest == FEntries.end() || Latest(it->second) < Latest(oldest->second))) oldest = it;
  if (oldest != FEntries.end()) FEntries.erase(oldest);
}

std::string TLogonThrottle::BurstLine(const std::string& address) {
  return "Failed logons from " + address + ": more than " + std::to_string(kFreeFailures) +
         " within a minute; further failed answers to it are sent " + std::to_string(kDelay.count()) +
         " ms apart, and connections past " + std::to_string(kMaxWaiting) + " waiting answers are closed.";
}

}  // namespace vesk95
