// The on-demand worker pool and the serial queue of one connection.
#include "platform/http/worker_pool.h"

#include <exception>
#include <string>

#include "base/exception.h"
#include "base/log.h"
#include "base/text.h"

namespace vesk95 {

void LogCaughtException(std::string_view context) noexcept {
  try {
    std::string line(context);
    line += " Exception! ";
    try {
      throw;
    } catch (const std::exception& e) {
      line += ExceptionClassName(e) + ": " + Utf16ToUtf8(ExceptionMessage(e));
    } catch (...) {
      line += "unknown exception";
    }
    WriteLogLine(line);
  } catch (...) {
    // Out of memory while building the line: there is nothing left to report with.
  }
}

namespace {
// Yields of the one thread looking for work before it waits.
constexpr int kSpins = 64;
}  // namespace

TWorkerPool::TWorkerPool(std::size_t maxThreads, std::size_t keptThreads, std::chrono::milliseconds idleEnd)
    : FMaxThreads(maxThreads == 0 ? 1 : maxThreads), FKeptThreads(keptThreads), FIdleEnd(idleEnd) {}

void TWorkerPool::JoinEnded() {
  for (const auto id : FEnded) {
    for (auto it = FThreads.begin(); it != FThreads.end(); ++it) {
      if (it->get_id() != id) continue;
      it->join();  // it has left Run, so this returns at once
      FThreads.erase(it);
      break;
    }
  }
  FEnded.clear();
}

TWorkerPool::~TWorkerPool() { Stop(); }

void TWorkerPool::Stop() {
  std::vector<std::thread> threads;
  {
    TMutexLock guard(FLock);
    FStopping = true;
  }
  FWake.notify_all();
  // No thread starts once stopping, so the list is final (ended threads
  // included); the threads still take the lock while running.
  {
    TMutexLock guard(FLock);
    threads.swap(FThreads);
  }
  for (auto& t : threads) t.join();
}

bool TWorkerPool::Submit(std::function<void()> task) {
  {
    TMutexLock guard(FLock);
    if (FStopping) return false;
    FTasks.push_back(std::move(task));
    FQueued.store(FTasks.size(), std::memory_order_relaxed);
    if (FIdle + FSpinning + FStarting < FTasks.size() && FAlive < FMaxThreads) {
      JoinEnded();
      FThreads.emplace_back([this] { Run(); });
      ++FStarting;
      ++FAlive;
      return true;
    }
    if (FIdle == 0 || FSpinning >= FTasks.size()) return true;
  }
  // Woken outside the lock, so that the woken thread does not block on it at once.
  FWake.notify_one();
  return true;
}

std::size_t TWorkerPool::ThreadCount() const {
  TMutexLock guard(FLock);
  return FAlive;
}

void TWorkerPool::Run() {
  TMutexLock lock(FLock);
  --FStarting;
  for (;;) {
    if (FTasks.empty()) {
      if (FStopping) return;
      // One thread looks for the next task briefly before sleeping: the
      // next task often follows within microseconds, and a sleeping thread
      // costs a wake-up. More would only take the cores from the threads
      // that have work.
      if (FSpinning == 0) {
        ++FSpinning;
        lock.Unlock();
        for (int i = 0; i < kSpins && FQueued.load(std::memory_order_relaxed) == 0; ++i) std::this_thread::yield();
        lock.Lock();
        --FSpinning;
        if (!FTasks.empty() || FStopping) continue;
      }
      ++FIdle;
      bool end = false;
      if (FAlive > FKeptThreads) {
        const auto until = std::chrono::steady_clock::now() + FIdleEnd;
        bool timedOut = false;
        while (!FStopping && FTasks.empty() && !timedOut)
          timedOut = FWake.wait_until(FLock, until) == std::cv_status::timeout;
        end = !FStopping && FTasks.empty() && FAlive > FKeptThreads;
      } else {
        while (!FStopping && FTasks.empty()) FWake.wait(FLock);
      }
      --FIdle;
      if (end) {
        // Joined by the next Submit that starts a thread, or by Stop.
        --FAlive;
        FEnded.push_back(std::this_thread::get_id());
        return;
      }
      continue;
    }
    auto task = std::move(FTasks.front());
    FTasks.pop_front();
    FQueued.store(FTasks.size(), std::memory_order_relaxed);
    lock.Unlock();
    try {
      task();
    } catch (...) {
      // A task reports its own failures; one that escapes must not end the worker.
      LogCaughtException("HTTP worker task:");
    }
    task = nullptr;
    lock.Lock();
  }
}

bool TSerialQueue::Post(std::function<void()> task) {
  {
    TMutexLock guard(FLock);
    // Drain cannot look at the list before the lock is released.
    if (FRunning || FPool.Submit([self = shared_from_this()] { self->Drain(); })) {
      FTasks.push_back(std::move(task));
      FRunning = true;
      return true;
    }
  }
  return false;  // the task goes here, outside the lock
}

bool TSerialQueue::RunHereOrPost(std::function<void()> task, TInlineBudget& budget) {
  {
    TMutexLock guard(FLock);
    if (FRunning || !budget.TryTake()) {
      if (FRunning || FPool.Submit([self = shared_from_this()] { self->Drain(); })) {
        FTasks.push_back(std::move(task));
        FRunning = true;
        return true;
      }
      return false;
    }
    FRunning = true;
  }
  RunOne(task);
  task = nullptr;
  Drain();
  budget.Give();
  return true;
}

bool TSerialQueue::Idle() {
  TMutexLock guard(FLock);
  return !FRunning;
}

void TSerialQueue::RunOne(std::function<void()>& task) {
  try {
    task();
  } catch (...) {
    // One failing task must not stop the connection's later ones.
    LogCaughtException("HTTP connection task:");
  }
}

void TSerialQueue::Drain() {
  for (;;) {
    std::function<void()> task;
    {
      TMutexLock guard(FLock);
      if (FTasks.empty()) {
        FRunning = false;
        return;
      }
      task = std::move(FTasks.front());
      FTasks.pop_front();
    }
    RunOne(task);
  }
}

}  // namespace vesk95
