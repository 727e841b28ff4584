// Hand-over of calls to the GUI thread.
#include "host/gui_thread.h"

#include "base/log.h"

namespace vesk95 {

TGuiThreadCall::TGuiThreadCall(std::function<bool()> wake) : FWake(std::move(wake)) {}

void TGuiThreadCall::Sync(const std::function<void()>& call) const {
  if (InMainThread()) {
    call();
    return;
  }
  auto job = std::make_shared<TJob>();
  job->call = &call;
  std::unique_lock<std::mutex> guard(FState->lock);
  if (FState->closed) return;
  FState->queue.push_back(job);
  guard.unlock();
  const bool woken = FWake();
  guard.lock();
  if (!woken && !job->started) {
    // Nobody will run it: take it back before call goes out of scope.
    std::erase(FState->queue, job);
    return;
  }
  FState->done.wait(guard, [&] { return job->finished || (FState->closed && !job->started); });
}

void TGuiThreadCall::RunPending() {
  for (;;) {
    std::shared_ptr<TJob> job;
    {
      std::lock_guard<std::mutex> guard(FState->lock);
      if (FState->closed || FState->queue.empty()) return;
      job = std::move(FState->queue.front());
      FState->queue.pop_front();
      job->started = true;
    }
    try {
      (*job->call)();
    } catch (const std::exception& e) {
      // The worker only waits for the handler; its failure stays on the GUI thread.
      LogCaught("A handler handed over to the GUI thread", e);
    } catch (...) {
      LogCaught("A handler handed over to the GUI thread");
    }
    std::lock_guard<std::mutex> guard(FState->lock);
    job->finished = true;
    FState->done.notify_all();
  }
}

void TGuiThreadCall::Close() {
  std::lock_guard<std::mutex> guard(FState->lock);
  FState->closed = true;
  FState->queue.clear();
  FState->done.notify_all();
}

}  // namespace vesk95
