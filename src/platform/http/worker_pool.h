// The worker threads of the HTTP server and the per-connection serial queue.
//
// TWorkerPool starts threads on demand, up to a maximum; a task submitted
// while every thread is busy and the maximum is reached waits in the queue.
// A thread that runs out of work looks for more briefly (yielding) before it
// waits; a new thread starts only when no thread is idle or looking. Idle
// threads wait for work until Stop (or the destructor), which refuses new
// tasks, finishes the queued ones and joins the threads. TSerialQueue runs
// the tasks posted to it one at a time, in posting order, on the threads of a
// pool. Both are thread-safe; Stop must not be called from a pool thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk95 {

// Writes "<context> Exception! <class>: <message>" to the log for the
// exception being handled ("unknown exception" for one that is not a
// std::exception). Call it only inside a catch block; it never throws.
void LogCaughtException(std::string_view context) noexcept;

class TWorkerPool {
public:
  explicit TWorkerPool(std::size_t maxThreads);
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  // False (the task is dropped) once the pool is stopping.
  [[nodiscard]] bool Submit(std::function<void()> task);
  // Refuses new tasks, runs the queued ones and joins the threads. Idempotent.
  void Stop();
  std::size_t ThreadCount() const;

private:
  void Run();

  const std::size_t FMaxThreads;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FTasks;
  std::vector<std::thread> FThreads;
  std::atomic<std::size_t> FQueued{0};  // FTasks.size(), readable without the lock
  std::size_t FIdle = 0;      // threads waiting on FWake
  std::size_t FSpinning = 0;  // threads looking for work before waiting
  std::size_t FStarting = 0;  // threads started that have not run yet
  bool FStopping = false;
};

class TSerialQueue : public std::enable_shared_from_this<TSerialQueue> {
public:
  explicit TSerialQueue(TWorkerPool& pool) : FPool(pool) {}
  // False when the pool refused to run the queue (it is stopping); the task
  // is dropped then.
  [[nodiscard]] bool Post(std::function<void()> task);

private:
  void Drain();

  TWorkerPool& FPool;
  std::mutex FLock;
  std::deque<std::function<void()>> FTasks;
  bool FRunning = false;
};

}  // namespace vesk95
