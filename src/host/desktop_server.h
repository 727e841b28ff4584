// What desktop mode does around its window, whichever toolkit draws it: the
// data module made (a server location error also shown in the window's box),
// the demo database prepared, a termination request (SIGTERM, SIGINT, Ctrl+C,
// the console closing) turned into closing the window, and at the end the data
// module stopped within the stop time.
//
// Threads: made, used and destroyed on the window's thread; the close call
// given to CloseOnTermination runs on a watching thread of its own, which ends
// when this object is destroyed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "service/data_module.h"
#include "service/server_settings.h"

namespace vesk95 {

class TDesktopServer {
public:
  using TShowBox = std::function<void(const std::string& title, const std::string& message)>;

  // Makes the data module (which reads the server location file; an unusable
  // one is logged, printed and shown in showBox) and, unless the program is
  // to end, prepares the demo database.
  TDesktopServer(const TServerSettings& settings, TShowBox showBox);
  // Ends the watching thread; the data module is stopped first if Stop was
  // not called.
  ~TDesktopServer();
  TDesktopServer(const TDesktopServer&) = delete;
  TDesktopServer& operator=(const TDesktopServer&) = delete;

  // True when the server location file was unusable: the program ends.
  bool TerminateRequested() const { return FDm->TerminateRequested(); }
  TdmdmSrvr& DataModule() { return *FDm; }

  // From now on each termination request calls close (on the watching
  // thread): it must hand the closing of the window to the window's thread.
  void CloseOnTermination(std::function<void()> close);
  // After the window's loop has ended: stops the data module within the stop
  // time (the process ends past it).
  void Stop();

private:
  const TServerSettings& FSettings;
  std::unique_ptr<TdmdmSrvr> FDm;
  std::atomic<bool> FEnding{false};
  std::thread FWatcher;
};

}  // namespace vesk95
