// The service under systemd: the handlers on a service thread, the
// termination signals on the calling one.
#include "host/service_run.h"

#include <signal.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <ostream>
#include <thread>

#include "host/signals.h"
#include "base/exception.h"
#include "base/text.h"
#include "platform/os/notify.h"

namespace vesk95 {

// Runs the service under systemd. A service thread starts the control, reports readiness, waits
// for a request and stops the control, while the calling thread turns termination signals into
// that request. The two threads share request, finished and exitCode under one mutex. The exit
// code is 0 only when both the start and the stop succeeded.
int RunUnderServiceManager(IServiceControl& control, const std::string&, TServiceManager& manager,
                           std::ostream& err) {
  enum class TControl { None, Stop, Shutdown };
  // The signals are blocked before the thread is made, because a new thread takes its signal mask
  // from the thread that creates it.
  BlockTerminationSignals();
  std::mutex lock;
  std::condition_variable wake;
  TControl request = TControl::None;
  bool finished = false;
  int exitCode = 0;

  std::thread serviceThread([&] {
    bool started = false, stopped = false;
    try {
      started = control.Start();
    } catch (const std::exception& e) {
      err << "Service failed on start: " << ExceptionText(e) << std::endl;
    }
    if (started) {
      ServiceNotifyReady("Serving");
      TControl taken;
      {
        std::unique_lock<std::mutex> guard(lock);
        wake.wait(guard, [&] { return request != TControl::None; });
        taken = request;
      }
      ServiceNotifyStopping();
      const bool shutdown = taken == TControl::Shutdown;
      try {
        stopped = control.Stop(shutdown ? TServiceRequest::Shutdown : TServiceRequest::Stop);
      } catch (const std::exception& e) {
        err << "Service failed on " << (shutdown ? "shutdown" : "stop") << ": " << ExceptionText(e) << std::endl;
      }
    }
    std::lock_guard<std::mutex> guard(lock);
    exitCode = started && stopped ? 0 : 1;
    finished = true;
    // Wakes the signal loop so it sees finished, including when the start failed and no request
    // was awaited.
    WakeSignalWaiter();
  });

  for (;;) {
    const int sig = WaitForTerminationSignal();
    std::lock_guard<std::mutex> guard(lock);
    if (finished) break;
    // The first signal other than SIGUSR1 becomes the request, and a later SIGTERM or SIGINT calls
    // StopAgain. For example, SIGTERM twice gives Stop, then StopAgain.
    if (sig != SIGUSR1 && request == TControl::None) {
      request = manager.SystemShuttingDown() ? TControl::Shutdown : TControl::Stop;
      wake.notify_all();
    } else if ((sig == SIGTERM || sig == SIGINT) && request != TControl::None) {
      control.StopAgain();  // a second request while stopping
    }
  }
  serviceThread.join();
  return exitCode;
}

}  // namespace vesk95
