// The hand-over of calls from worker threads to the GUI thread: the
// in-main-thread test and the synchronous main-thread call that the HTTP
// server's connections offer (TRtcHttpServer::setMainThreadHooks). The window
// toolkit only supplies the wake-up of its thread; the queue and the waiting
// are the same for every toolkit.
//
// Threads: made on the GUI thread, which is then the main thread. Sync may be
// called on any thread; RunPending and Close only on the GUI thread. The owner
// (the window) keeps it alive while a wake-up can reach RunPending.
//
// Sync queues the call, wakes the GUI thread and waits until the call has run
// there. After Close (once the GUI loop has ended) calls not yet started are
// dropped and every waiter returns, so that no worker waits for a loop that
// will not run again.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vesk95 {

class TGuiThreadCall {
public:
  // wake asks the GUI thread, from any thread, to call RunPending soon (a
  // queued event or a posted window message); it returns false when that
  // cannot happen any more (the window is gone).
  explicit TGuiThreadCall(std::function<bool()> wake);
  TGuiThreadCall(const TGuiThreadCall&) = delete;
  TGuiThreadCall& operator=(const TGuiThreadCall&) = delete;

  // True on the thread that made this object.
  bool InMainThread() const { return std::this_thread::get_id() == FMainThread; }
  // Runs call on the GUI thread and waits for it; on the GUI thread itself
  // runs it at once. A call that fails there is logged, not passed back.
  void Sync(const std::function<void()>& call) const;
  // GUI thread: runs the calls handed over so far, in their order.
  void RunPending();
  // GUI thread: drops the calls not yet started and releases their waiters;
  // later calls of Sync on other threads return at once.
  void Close();

private:
  struct TJob {
    const std::function<void()>* call = nullptr;
    bool started = false, finished = false;
  };
  struct TState {
    std::mutex lock;
    std::condition_variable done;
    std::deque<std::shared_ptr<TJob>> queue;  // guarded by lock
    bool closed = false;                      // guarded by lock
  };
  const std::thread::id FMainThread = std::this_thread::get_id();
  const std::function<bool()> FWake;
  const std::shared_ptr<TState> FState = std::make_shared<TState>();
};

}  // namespace vesk95
