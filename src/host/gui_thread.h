// The hand-over of calls from worker threads to the GUI thread: the
// in-main-thread test and the synchronous main-thread call that the HTTP
// server's connections offer (TRtcHttpServer::setMainThreadHooks).
//
// Sync runs the call on the GUI thread through its event loop and waits for
// it. After Close (on the GUI thread, once its loop has ended) calls not yet
// started are dropped and every waiter returns, so that no worker waits for a
// loop that will not run again.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace vesk95 {

class TGuiThreadCall {
public:
  // context lives on the GUI thread; calls are queued to it.
  explicit TGuiThreadCall(QObject* context);

  bool InMainThread() const;
  void Sync(const std::function<void()>& call) const;
  void Close();

private:
  struct TState {
    std::mutex lock;
    std::condition_variable done;
    bool closed = false;
  };
  QObject* FContext;
  std::shared_ptr<TState> FState;
};

}  // namespace vesk95
