// The last resort of a stop: while a TStopGuard lives, a thread of its own
// ends the process when the stop has not finished within its limit (a
// statement the engine could not cancel, a worker that never returns), so
// that the program always exits.
//
// Threads: made and destroyed on the thread that runs the stop; the watching
// thread is its own and ends with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "service/server_settings.h"

namespace vesk95 {

// What a stop may take beyond the server's stop time: the data module's grace
// for cancelled statements (5 s) and the drain after it.
inline constexpr std::chrono::seconds kStopExitMargin{10};

class TStopGuard {
public:
  // Starts watching: past limit the process writes a log line and exits
  // with status 1.
  explicit TStopGuard(std::chrono::seconds limit);
  // The limit a server with these settings gets: its stop time plus
  // kStopExitMargin.
  explicit TStopGuard(const TServerSettings& settings)
      : TStopGuard(std::chrono::seconds(settings.StopSeconds) + kStopExitMargin) {}
  // The stop has finished: the watch ends.
  ~TStopGuard();
  TStopGuard(const TStopGuard&) = delete;
  TStopGuard& operator=(const TStopGuard&) = delete;

private:
  std::mutex FLock;
  std::condition_variable FWake;
  bool FDone = false;  // guarded by FLock
  std::thread FWatch;
};

}  // namespace vesk95
