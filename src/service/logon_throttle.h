// TLogonThrottle: failed logons counted by client address, so that password
// guessing from one address slows down while everyone else is served as
// before. After kFreeFailures failed logons from one address within kWindow,
// every further failed answer to that address is held back by kDelay (the
// HTTP layer waits on a timer, holding no worker thread). Successful logons
// are never held back. The first held-back failure of an address, and then at
// most one a kWindow, asks for a log line.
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
  static constexpr std::size_t kMaxAddresses = 10000;

  struct TVerdict {
    std::chrono::milliseconds delay{0};  // how long to hold back this failed answer
    bool logBurst = false;               // write the burst's log line now
    int recentFailures = 0;  // failures of the address within kWindow, this one included,
                             // counted up to kFreeFailures + 1
  };

  // Records a failed logon from address at now.
  TVerdict Failed(const std::string& address, Clock::time_point now = Clock::now());

  // The log line of a burst of failures from address.
  static std::string BurstLine(const std::string& address);

private:
  struct TEntry {
    Clock::time_point times[kFreeFailures + 1];  // ring of the latest failures
    int count = 0;                               // failures recorded, up to the ring's size
    int next = 0;                                // where the next failure goes
    Clock::time_point lastLogged;
    bool logged = false;
  };
  void MakeRoom(Clock::time_point now);

  std::mutex FLock;  // guards FEntries
  std::unordered_map<std::string, TEntry> FEntries;
};

}  // namespace vesk95
