// TSpareThreads.
#include "base/spare_threads.h"

#include "base/log.h"

namespace vesk95 {

// No thread starts here; TryStart adds them one at a time up to maxThreads.
TSpareThreads::TSpareThreads(std::string name, int maxThreads) : FName(std::move(name)), FMaxThreads(maxThreads) {}

TSpareThreads::~TSpareThreads() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Set under the lock so a waiting Run sees it after the notify; queued jobs are still run
    // before each thread returns.
    FStop = true;
  }
  FWake.notify_all();
  for (std::thread& t : FThreads) t.join();
}

bool TSpareThreads::TryStart(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FStop) return false;
    // A job is queued for an existing thread only while idle threads outnumber queued jobs: with 2
    // idle and 1 queued it is queued, with 1 idle and 1 queued a new thread is needed.
    if (FIdle > static_cast<int>(FJobs.size())) {
      FJobs.push_back(std::move(job));
    } else if (static_cast<int>(FThreads.size()) < FMaxThreads) {
      FJobs.push_back(std::move(job));
      FThreads.emplace_back([this] { Run(); });
    } else {
      // The set is full: the job is not kept, and the caller gets false.
      return false;
    }
  }
  FWake.notify_one();
  return true;
}

void TSpareThreads::Run() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    // Counted idle before waiting so TryStart can hand this thread a job.
    ++FIdle;
    FWake.wait(lock, [this] { return FStop || !FJobs.empty(); });
    --FIdle;
    // Taken jobs run even when the set is closing: their callers wait for them.
    if (FJobs.empty()) return;
    std::function<void()> job = std::move(FJobs.front());
    FJobs.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      LogCaught(FName + ": a job raised", e);
    } catch (...) {
      LogCaught(FName + ": a job raised");
    }
    // The job and its captures are destroyed before the lock is taken again.
    job = nullptr;
    lock.lock();
  }
}

}  // namespace vesk95
