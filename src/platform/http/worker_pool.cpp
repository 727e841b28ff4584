// The on-demand worker pool and the serial queue of one connection.
#include "platform/http/worker_pool.h"

namespace vesk95 {

TWorkerPool::TWorkerPool(std::size_t maxThreads) : FMaxThreads(maxThreads == 0 ? 1 : maxThreads) {}

TWorkerPool::~TWorkerPool() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopping = true;
  }
  FWake.notify_all();
  for (auto& t : FThreads) t.join();
}

void TWorkerPool::Submit(std::function<void()> task) {
  std::lock_guard<std::mutex> guard(FLock);
  FTasks.push_back(std::move(task));
  if (FIdle >= FTasks.size() || FThreads.size() >= FMaxThreads) {
    FWake.notify_one();
    return;
  }
  FThreads.emplace_back([this] { Run(); });
}

std::size_t TWorkerPool::ThreadCount() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FThreads.size();
}

void TWorkerPool::Run() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    if (FTasks.empty()) {
      if (FStopping) return;
      ++FIdle;
      FWake.wait(lock, [this] { return FStopping || !FTasks.empty(); });
      --FIdle;
      continue;
    }
    auto task = std::move(FTasks.front());
    FTasks.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task reports its own failures; one that escapes must not end the worker.
    }
    task = nullptr;
    lock.lock();
  }
}

void TSerialQueue::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> guard(FLock);
  FTasks.push_back(std::move(task));
  if (FRunning) return;
  FRunning = true;
  FPool.Submit([self = shared_from_this()] { self->Drain(); });
}

void TSerialQueue::Drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (FTasks.empty()) {
        FRunning = false;
        return;
      }
      task = std::move(FTasks.front());
      FTasks.pop_front();
    }
    try {
      task();
    } catch (...) {
    }
  }
}

}  // namespace vesk95
