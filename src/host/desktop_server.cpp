// Desktop mode's server around its window.
#include "host/desktop_server.h"

#include <iostream>

#include "base/log.h"
#include "host/demo_database.h"
#include "host/signals.h"
#include "host/stop_guard.h"

namespace vesk95 {

// The error handler logs and prints before it shows the box, so the message is kept even when the
// box cannot be seen.
TDesktopServer::TDesktopServer(const TServerSettings& settings, TShowBox showBox) : FSettings(settings) {
  FDm = std::make_unique<TdmdmSrvr>(
      [showBox = std::move(showBox)](const std::string& title, const std::string& message) {
        WriteLogLine(message);
        std::cerr << title << ": " << message << std::endl;
        showBox(title, message);
      },
      ProgramPath(), settings);
  // When the location file was unusable the program is to end, so no database file is created.
  if (!FDm->TerminateRequested()) PrepareDemoDatabase(*FDm);
}

TDesktopServer::~TDesktopServer() {
  // Stop does nothing when already called, so the data module is always gone before the watcher is
  // ended.
  Stop();
  if (FWatcher.joinable()) {
    // FEnding is set before the wake-up, so the woken watcher returns instead of calling close.
    FEnding = true;
    WakeSignalWaiter();
    FWatcher.join();
  }
}

void TDesktopServer::CloseOnTermination(std::function<void()> close) {
  FWatcher = std::thread([this, close = std::move(close)] {
    for (;;) {
      const int sig = WaitForTerminationSignal();
      if (FEnding) return;
      // A SIGUSR1 return is not treated as a termination request; the watcher just waits again.
      if (sig != SIGUSR1) close();
    }
  });
}

void TDesktopServer::Stop() {
  if (!FDm) return;
  // While the guard lives the stop time runs, and destroying the data module is what it bounds.
  const TStopGuard guard(FSettings);
  FDm.reset();
}

}  // namespace vesk95
