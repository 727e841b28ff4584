// The worker threads of the HTTP server and the per-connection serial queue.
//
// TWorkerPool starts threads on demand, up to a maximum; a task submitted
// while every thread is busy and the maximum is reached waits in the queue.
// A thread that runs out of work looks for more briefly (yielding) before it
// waits, but only one thread looks at a time; a new thread starts only when
// no thread is idle, looking or starting for the queued tasks. Threads past
// the first few end after a while without work. Idle threads wait for work
// until Stop (or the destructor), which refuses new tasks, finishes the
// queued ones and joins the threads.
//
// TSerialQueue runs the tasks given to it one at a time, in the order given,
// either on the threads of a pool (Post) or, when the queue is idle and a
// TInlineBudget allows it, on the calling thread (RunHereOrPost).
// All three are thread-safe; Stop must not be called from a pool thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

namespace vesk95 {

// Writes "<context> Exception! <class>: <message>" to the log for the
// exception being handled ("unknown exception" for one that is not a
// std::exception). Call it only inside a catch block; it never throws.
void LogCaughtException(std::string_view context) noexcept;

class TWorkerPool {
public:
  // Up to maxThreads threads; past keptThreads, a thread that has waited
  // idleEnd for work ends.
  explicit TWorkerPool(std::size_t maxThreads, std::size_t keptThreads = 4,
                       std::chrono::milliseconds idleEnd = std::chrono::seconds(30));
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  // False (the task is dropped) once the pool is stopping.
  [[nodiscard]] bool Submit(std::function<void()> task);
  // Refuses new tasks, runs the queued ones and joins the threads. Idempotent.
  void Stop();
  std::size_t ThreadCount() const;

private:
  void Run() EXCLUDES(FLock);
  // Joins the threads that have ended.
  void JoinEnded() REQUIRES(FLock);

  const std::size_t FMaxThreads;
  const std::size_t FKeptThreads;
  const std::chrono::milliseconds FIdleEnd;
  mutable TMutex FLock;
  std::condition_variable_any FWake;
  std::deque<std::function<void()>> FTasks GUARDED_BY(FLock);
  std::vector<std::thread> FThreads GUARDED_BY(FLock);  // running, idle or ended and not yet joined
  std::vector<std::thread::id> FEnded GUARDED_BY(FLock);  // threads that ended for want of work
  std::size_t FAlive GUARDED_BY(FLock) = 0;     // threads started and not ended
  std::atomic<std::size_t> FQueued{0};          // FTasks.size(), readable without the lock
  std::size_t FIdle GUARDED_BY(FLock) = 0;      // threads waiting on FWake
  std::size_t FSpinning GUARDED_BY(FLock) = 0;  // threads looking for work before waiting
  std::size_t FStarting GUARDED_BY(FLock) = 0;  // threads started that have not run yet
  bool FStopping GUARDED_BY(FLock) = false;
};

// How many threads may run queue tasks in place at once (see
// TSerialQueue::RunHereOrPost). Thread-safe.
class TInlineBudget {
public:
  explicit TInlineBudget(int limit) : FLimit(limit) {}
  bool TryTake() {
    if (FBusy.fetch_add(1, std::memory_order_acquire) < FLimit) return true;
    FBusy.fetch_sub(1, std::memory_order_release);
    return false;
  }
  void Give() { FBusy.fetch_sub(1, std::memory_order_release); }

private:
  const int FLimit;
  std::atomic<int> FBusy{0};
};

class TSerialQueue : public std::enable_shared_from_this<TSerialQueue> {
public:
  explicit TSerialQueue(TWorkerPool& pool) : FPool(pool) {}
  // False when the pool refused to run the queue (it is stopping); the task
  // is dropped then.
  [[nodiscard]] bool Post(std::function<void()> task);
  // When no task of the queue is waiting or running and the budget has room,
  // runs the task on the calling thread, then the tasks given meanwhile (by
  // the task itself), and returns true. Otherwise posts it as Post does.
  [[nodiscard]] bool RunHereOrPost(std::function<void()> task, TInlineBudget& budget);
  // No task of the queue is waiting or running. For a caller that is the
  // only one to give the queue tasks, it stays so until that caller gives one.
  bool Idle();

private:
  void Drain() EXCLUDES(FLock);
  static void RunOne(std::function<void()>& task);

  TWorkerPool& FPool;
  TMutex FLock;
  std::deque<std::function<void()>> FTasks GUARDED_BY(FLock);
  bool FRunning GUARDED_BY(FLock) = false;
};

}  // namespace vesk95
