// Waiting for termination requests on Windows: a console control handler
// (SetConsoleCtrlHandler) queues them for the thread in WaitForTerminationSignal.
// The handler runs on a thread the system creates for each event.
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/log.h"
#include "host/signals.h"

namespace vesk95 {
namespace {

struct TSignalQueue {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<int> pending;

  void Push(int sig) {
    {
      std::lock_guard<std::mutex> guard(lock);
      pending.push_back(sig);
    }
    arrived.notify_all();
  }
};

TSignalQueue& Queue() {
  static TSignalQueue* queue = new TSignalQueue;  // lives until the process ends: the handler may run during exit
  return *queue;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      Queue().Push(SIGINT);
      return TRUE;
    case CTRL_BREAK_EVENT:
      Queue().Push(SIGTERM);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      // The system ends the process as soon as this handler returns: it stays
      // here so that the server can stop; leaving main ends the process and this thread.
      Queue().Push(SIGTERM);
      std::mutex never;
      std::unique_lock<std::mutex> wait(never);
      std::condition_variable().wait(wait, [] { return false; });
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

void BlockTerminationSignals() {
  if (!::SetConsoleCtrlHandler(OnConsoleControl, TRUE))
    WriteLogLine("Cannot install the console control handler (error " + std::to_string(::GetLastError()) + ")");
}

int WaitForTerminationSignal() {
  TSignalQueue& q = Queue();
  std::unique_lock<std::mutex> guard(q.lock);
  q.arrived.wait(guard, [&q] { return !q.pending.empty(); });
  const int sig = q.pending.front();
  q.pending.pop_front();
  return sig;
}

void WakeSignalWaiter() { Queue().Push(SIGUSR1); }

TReloadOnHangup::TReloadOnHangup(std::function<void()>) {}
TReloadOnHangup::~TReloadOnHangup() = default;

}  // namespace vesk95
