// Blocking and waiting for the termination signals (the POSIX form).
#include "host/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace vesk95 {
namespace {

// The four signals blocked in every thread and taken by sigwait. SIGUSR1 is the wake-up that
// WakeSignalWaiter sends.
sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR1);
  return set;
}

std::mutex ReloadLock;
// Empty while no TReloadOnHangup lives; set and cleared by its constructor and destructor.
std::function<void()> Reload;  // guarded by ReloadLock

}  // namespace

TReloadOnHangup::TReloadOnHangup(std::function<void()> reload) {
  std::lock_guard<std::mutex> guard(ReloadLock);
  Reload = std::move(reload);
}

TReloadOnHangup::~TReloadOnHangup() {
  std::lock_guard<std::mutex> guard(ReloadLock);
  Reload = nullptr;
}

void BlockTerminationSignals() {
  sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForTerminationSignal() {
  sigset_t set = TerminationSignals();
  for (;;) {
    int sig = 0;
    // sigwait is retried while it returns an error, so only a taken signal leaves the loop.
    while (sigwait(&set, &sig) != 0) {
    }
    if (sig != SIGHUP) return sig;
    std::function<void()> reload;
    {
      std::lock_guard<std::mutex> guard(ReloadLock);
      // The callback is copied under the lock and run after the lock is released, so no lock is
      // held during a reload.
      reload = Reload;
    }
    // Without a reload handler, SIGHUP is returned as a termination like the others.
    if (!reload) return sig;
    reload();
  }
}

void WakeSignalWaiter() { ::kill(::getpid(), SIGUSR1); }

}  // namespace vesk95
