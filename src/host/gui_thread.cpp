// Hand-over of calls to the GUI thread.
#include "host/gui_thread.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace vesk95 {

TGuiThreadCall::TGuiThreadCall(QObject* context) : FContext(context), FState(std::make_shared<TState>()) {}

bool TGuiThreadCall::InMainThread() const { return QThread::currentThread() == FContext->thread(); }

void TGuiThreadCall::Sync(const std::function<void()>& call) const {
  if (InMainThread()) {
    call();
    return;
  }
  struct TJob {
    bool started = false, finished = false, abandoned = false;
  };
  auto job = std::make_shared<TJob>();
  std::shared_ptr<TState> state = FState;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->closed) return;
  }
  QMetaObject::invokeMethod(
      FContext,
      [state, job, &call] {
        {
          std::lock_guard<std::mutex> guard(state->lock);
          if (state->closed || job->abandoned) return;
          job->started = true;
        }
        try {
          call();
        } catch (...) {
          // The handler's failure stays on the GUI thread.
        }
        std::lock_guard<std::mutex> guard(state->lock);
        job->finished = true;
        state->done.notify_all();
      },
      Qt::QueuedConnection);

  std::unique_lock<std::mutex> guard(state->lock);
  state->done.wait(guard, [&] { return job->finished || (state->closed && !job->started); });
  job->abandoned = true;
}

void TGuiThreadCall::Close() {
  std::lock_guard<std::mutex> guard(FState->lock);
  FState->closed = true;
  FState->done.notify_all();
}

}  // namespace vesk95
