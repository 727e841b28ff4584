// The statement time limit and the cancel of every running statement.
#include "platform/db/statement_watchdog.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <algorithm>

#include "base/log.h"
#include "platform/db/db_internal.h"

namespace vesk95 {

namespace {
// The log line of a cancel keeps at most this many leading characters of the statement's text.
constexpr std::size_t kLoggedSqlLength = 200;
// How soon an overdue statement that the engine had not begun yet is asked again.
constexpr std::chrono::milliseconds kRetry{20};
}

// A negative limit is clamped to 0, which DeadlineOf reads as no limit. FThread is declared last,
// so Run starts only after FLimit, the lock and the lists exist.
TStatementWatchdog::TStatementWatchdog(std::chrono::milliseconds limit)
    : FLimit(std::max(limit, std::chrono::milliseconds(0))), FThread([this] { Run(); }) {}

// FStop is set under FLock, which Run holds whenever it tests FStop, so the thread cannot miss it
// between its test and its wait. The join ends before any member the thread uses is destroyed.
TStatementWatchdog::~TStatementWatchdog() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStop = true;
  }
  FWake.notify_all();
  FThread.join();
}

TStatementWatchdog::Clock::time_point TStatementWatchdog::DeadlineOf(Clock::time_point started) const {
  // Example: with a 700 ms limit, a run started at t has deadline t+700 ms. With limit 0 it gets
  // max, and only CancelAll can make it overdue.
  return FLimit.count() > 0 ? started + FLimit : Clock::time_point::max();
}

std::size_t TStatementWatchdog::Running() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FRunning.size();
}

std::uint64_t TStatementWatchdog::TimedOut() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FTimedOut;
}

// The thread is woken only when this deadline comes before the one it already waits for; otherwise
// its current wait_until ends in time anyway. entered is stamped under the lock, so kSettle counts
// from registration.
void TStatementWatchdog::Enter(TEntry& entry) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(FLock);
    entry.entered = Clock::now();
    FRunning.push_back(&entry);
    if (entry.deadline < FWakeAt) {
      FWakeAt = entry.deadline;
      wake = true;
    }
  }
  if (wake) FWake.notify_one();
}

// Because this takes FLock, no Cancel can be running on the entry once it returns, so the caller
// may then destroy the entry.
void TStatementWatchdog::Leave(TEntry& entry) {
  std::lock_guard<std::mutex> guard(FLock);
  std::erase(FRunning, &entry);
}

// Entries are marked stopping, so they are not counted as timed out, and their deadline is pulled
// to now so Run treats them as overdue. Only entries registered for at least kSettle are asked at
// once; the thread asks the younger ones once they have settled.
std::size_t TStatementWatchdog::CancelAll() {
  std::size_t running = 0;
  {
    std::lock_guard<std::mutex> guard(FLock);
    running = FRunning.size();
    const Clock::time_point now = Clock::now();
    for (TEntry* entry : FRunning) {
      entry->stopping = true;
      entry->deadline = std::min(entry->deadline, now);
      if (now - entry->entered >= kSettle) Cancel(*entry, now);
    }
    FWakeAt = Clock::time_point::min();  // the thread asks again
  }
  FWake.notify_one();
  return running;
}

// askedAt is set before the call, so a failed call still spaces the next attempt. "Nothing to
// cancel" leaves taken false and retries after kRetry (20 ms). Any other error is logged only the
// first time and then retried every kAskAgain.
TStatementWatchdog::Clock::time_point TStatementWatchdog::Cancel(TEntry& entry, Clock::time_point now) {
  entry.askedAt = now;
  fbi::Status status(entry.master);
  try {
    entry.attachment->cancelOperation(status.get(), fb_cancel_raise);
  } catch (const Firebird::FbException& e) {
    // Nothing to cancel: the engine call has not begun or has just ended.
    if (fbi::FirstErrorCode(e.getStatus()) == isc_nothing_to_cancel) return now + kRetry;
    if (!entry.taken) fbi::LogDropped("Cancelling a statement", entry.master, e);
    entry.taken = true;  // logged once
    return now + kAskAgain;
  }
  if (!entry.taken) {
    entry.taken = true;
    if (!entry.stopping) ++FTimedOut;
    // A missing text gives an empty statement part in the log line.
    const std::string sql = entry.sql ? entry.sql->substr(0, kLoggedSqlLength) : std::string();
    WriteLogLine("Statement cancelled (" +
                 (entry.stopping ? std::string("stopping") : "past the limit of " + std::to_string(FLimit.count()) + " ms") +
                 "): " + sql);
  }
  return now + kAskAgain;
}

// FLock is held except while waiting, and each pass recomputes the next wake-up from every entry.
// Example: an entry entered at 0 with deadline 700 ms is asked at 700. If the engine has not
// begun, the next ask is at 720 (kRetry). Once the engine has taken the cancel, asks come every
// 500 ms (kAskAgain).
void TStatementWatchdog::Run() {
  std::unique_lock<std::mutex> lock(FLock);
  while (!FStop) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (TEntry* entry : FRunning) {
      if (entry->deadline > now) {
        next = std::min(next, entry->deadline);
        continue;
      }
      // Overdue: asked now (once it has settled), or again a while after the last time.
      if (now - entry->entered < kSettle) {
        next = std::min(next, entry->entered + kSettle);
        continue;
      }
      Clock::time_point again = entry->askedAt + (entry->taken ? kAskAgain : kRetry);
      if (entry->askedAt == Clock::time_point::min() || again <= now) again = Cancel(*entry, now);
      next = std::min(next, again);
    }
    // Enter compares new deadlines with FWakeAt. With nothing pending, the thread waits until
    // Enter, CancelAll or the destructor notifies it.
    FWakeAt = next;
    if (next == Clock::time_point::max())
      FWake.wait(lock);
    else
      FWake.wait_until(lock, next);
  }
}

}  // namespace vesk95
