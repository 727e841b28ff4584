// TStatementWatchdog: a time limit for statements, and a way to stop every
// running statement at once. A statement of a connection that has a watchdog
// (TDbConnection::setStatementWatchdog) is registered while the engine runs
// it (execute, opening a cursor, each fetch) with its deadline: the time its
// run started plus the limit. The watchdog's one thread waits on a condition
// for the earliest deadline and cancels an overdue statement through the
// engine (IAttachment::cancelOperation with fb_cancel_raise): the engine ends
// it with its "operation was cancelled" error, which reaches the statement's
// caller as EDatabaseError; the connection stays usable. A fetch that starts
// after its statement's deadline is refused with the same error without
// calling the engine. CancelAll cancels every statement running now (for a
// stop that cannot wait any longer), in the same way.
//
// A cancel is issued under the watchdog's lock and a statement leaves the
// watchdog under the same lock, so a cancel never reaches a later statement of
// the same attachment; one that comes when the engine runs nothing is refused
// ("nothing to cancel") and ignored. Through the network a cancel is sent
// without an answer and may arrive before the server began the call: the
// watchdog asks again, every kAskAgain, until the call has left. A call is
// first asked kSettle after it entered, never at once: through the network,
// a cancel sent while the client library is still sending the call's request
// broke the connection (the call failed minutes later with a network error).
//
// Threads: any thread may register, leave, and call CancelAll. The owner (the
// data module) shares it with the connections it lends (shared_ptr); the
// destructor stops and joins the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Firebird {
class IAttachment;
class IMaster;
}  // namespace Firebird

namespace vesk95 {

class TStatementWatchdog {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kAskAgain{500};
  static constexpr std::chrono::milliseconds kSettle{100};

  // limit 0: no time limit (CancelAll still works).
  explicit TStatementWatchdog(std::chrono::milliseconds limit);
  ~TStatementWatchdog();
  TStatementWatchdog(const TStatementWatchdog&) = delete;
  TStatementWatchdog& operator=(const TStatementWatchdog&) = delete;

  std::chrono::milliseconds Limit() const { return FLimit; }
  // The deadline of a statement whose run started at started (Clock::time_point::max() without a limit).
  Clock::time_point DeadlineOf(Clock::time_point started) const;
  // Cancels every statement registered now (asked again until each has ended);
  // returns how many there are.
  std::size_t CancelAll();
  // Engine calls registered now.
  std::size_t Running() const;
  // Statements cancelled for running past the limit so far.
  std::uint64_t TimedOut() const;

  // One running engine call of a statement, registered for its life (platform/db only).
  struct TEntry {
    Firebird::IAttachment* attachment = nullptr;
    Firebird::IMaster* master = nullptr;
    Clock::time_point deadline;
    Clock::time_point entered;  // set by Enter
    const std::string* sql = nullptr;  // the statement's text, for the log line
    // The watchdog's: when the engine was last asked to cancel it, whether the
    // engine took it once, why it is cancelled.
    Clock::time_point askedAt = Clock::time_point::min();
    bool taken = false;
    bool stopping = false;
  };
  void Enter(TEntry& entry);
  void Leave(TEntry& entry);

private:
  void Run();
  // Asks the engine to cancel entry's statement, logs the first time it is
  // taken, and returns when to ask again; under FLock.
  Clock::time_point Cancel(TEntry& entry, Clock::time_point now);

  const std::chrono::milliseconds FLimit;
  mutable std::mutex FLock;  // guards everything below
  std::condition_variable FWake;
  std::vector<TEntry*> FRunning;
  Clock::time_point FWakeAt = Clock::time_point::max();  // the deadline the thread waits for
  std::uint64_t FTimedOut = 0;
  bool FStop = false;
  std::thread FThread;  // last: starts when everything above is ready
};

}  // namespace vesk95
