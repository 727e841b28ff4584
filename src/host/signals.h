// The termination signals of the process. They are blocked in every thread
// from the start of main, and taken by a waiting thread with sigwait.
// On Windows (signals_win.cpp) the console's control events stand for them:
// Ctrl+C is SIGINT, Ctrl+Break, closing the console, logoff and shutdown are
// SIGTERM, taken by a console control handler and queued for the waiter.
#pragma once

#include <csignal>
#include <functional>

#if defined(_WIN32) && !defined(SIGUSR1)
// The number a wake-up is reported as (Windows has no SIGUSR1).
#define SIGUSR1 10
#endif

namespace vesk95 {

// Blocks SIGTERM, SIGINT, SIGHUP and SIGUSR1 in the calling thread; threads
// created afterwards inherit it. Call first in main.
void BlockTerminationSignals();
// Waits for one of the blocked signals; returns its number.
int WaitForTerminationSignal();
// Sends SIGUSR1 to the process, waking a waiting thread.
void WakeSignalWaiter();

// While it lives, SIGHUP runs reload (on the thread that waits in
// WaitForTerminationSignal, which goes on waiting) instead of being
// returned as a termination. One at a time; made and destroyed on the
// thread that waits for the signals, or while none waits. Windows has no
// SIGHUP: there it has no effect.
class TReloadOnHangup {
public:
  explicit TReloadOnHangup(std::function<void()> reload);
  ~TReloadOnHangup();
  TReloadOnHangup(const TReloadOnHangup&) = delete;
  TReloadOnHangup& operator=(const TReloadOnHangup&) = delete;
};

}  // namespace vesk95
