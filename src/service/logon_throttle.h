// TLogonThrottle: logon attempts counted by client address, so that password
// guessing from one address slows down to one failed answer a second, however
// many connections it uses, while everyone else is served as before.
//
// A logon asks Admit before it checks the password and reports the outcome to
// its TAttempt. Within kWindow an address has kFreeFailures free failures
// (failures and checks still running count): those checks are answered at
// once. Past them the address is held back: its failed answers are given
// send times (slots) at least kDelay apart, and the HTTP layer waits on a
// timer for the slot, holding no worker thread. Successful logons are never
// held back. An address waits for at most kMaxWaiting answers at a time
// (checks running past the free ones and failed answers not yet due); an
// attempt beyond that is refused before its password is checked, and its
// connection is closed without an answer. The first held-back failure of an
// address, and then at most one a kWindow, asks for a log line.
//
// Threads: any; one lock guards the table. Memory is bounded: an address
// keeps at most kFreeFailures + 1 times, and at most kMaxAddresses addresses
// are tracked (stale ones are dropped first, then the least recently failed).
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vesk95 {

class TLogonThrottle {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::chrono::milliseconds kDelay{1000};
  static constexpr int kMaxWaiting = 10;
  static constexpr std::size_t kMaxAddresses = 10000;

  struct TVerdict {
    std::chrono::milliseconds delay{0};  // how long to hold back this answer
    bool logBurst = false;               // write the burst's log line now
    int recentFailures = 0;  // failures of the address within kWindow, this one included,
                             // counted up to kFreeFailures + 1
  };

  // One logon attempt admitted by Admit. Report its outcome once with Finish;
  // an attempt that ends without (its check failed for another reason) only
  // gives its place back. Move-only; the throttle must outlive it.
  class TAttempt {
  public:
    TAttempt() = default;
    TAttempt(TAttempt&& other) noexcept;
    TAttempt& operator=(TAttempt&& other) noexcept;
    ~TAttempt() { Abandon(); }
    // False: refused (the address waits for kMaxWaiting answers already).
    explicit operator bool() const { return FThrottle != nullptr; }
    // The check's outcome at now: the verdict for its answer.
    TVerdict Finish(bool failed, Clock::time_point now = Clock::now());

  private:
    friend class TLogonThrottle;
    void Abandon() noexcept;
    TLogonThrottle* FThrottle = nullptr;
    std::string FAddress;
    bool FHeld = false;  // counted as waiting rather than as free
  };

  // Admits a logon attempt from address at now, or refuses it (an empty attempt).
  TAttempt Admit(const std::string& address, Clock::time_point now = Clock::now());

  // The log line of a burst of failures from address.
  static std::string BurstLine(const std::string& address);

private:
  struct TEntry {
    Clock::time_point times[kFreeFailures + 1];  // ring of the latest failures
    int count = 0;                               // failures recorded, up to the ring's size
    int next = 0;                                // where the next failure goes
    int freeChecks = 0;                          // free checks running
    int heldChecks = 0;                          // held-back checks running
    Clock::time_point nextSlot;                  // the earliest send time of the next failed answer
    Clock::time_point lastSlot;                  // the send time of the latest held-back one
    Clock::time_point lastLogged;
    bool logged = false;
  };
  int RecentFailures(const TEntry& e, Clock::time_point now) const;
  TVerdict Finished(const std::string& address, bool held, bool failed, Clock::time_point now);
  void Release(const std::string& address, bool held) noexcept;
  void MakeRoom(Clock::time_point now);  // under FLock

  std::mutex FLock;  // guards FEntries
  std::unordered_map<std::string, TEntry> FEntries;
};

}  // namespace vesk95
