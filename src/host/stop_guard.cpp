// The last resort of a stop.
#include "host/stop_guard.h"

#include <cstdlib>
#include <iostream>
#include <string>

#include "base/log.h"

namespace vesk95 {

TStopGuard::TStopGuard(std::chrono::seconds limit) {
  FWatch = std::thread([this, limit] {
    std::unique_lock<std::mutex> lock(FLock);
    // The predicate makes a spurious wake-up go on waiting. The result is true only when the
    // destructor set FDone before the limit passed.
    if (FWake.wait_for(lock, limit, [this] { return FDone; })) return;
    const std::string line =
        "Stop: not finished after " + std::to_string(limit.count()) + " s; the process ends without waiting for it.";
    WriteLogLine(line);
    std::cerr << line << std::endl;
    // std::_Exit skips destructors and atexit handlers, so a stuck thread or a blocking destructor
    // cannot hold up the exit.
    std::_Exit(EXIT_FAILURE);
  });
}

TStopGuard::~TStopGuard() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FDone = true;
  }
  FWake.notify_all();
  // The watching thread ends once it sees FDone, so the destructor returns only after the watch is
  // over.
  FWatch.join();
}

}  // namespace vesk95
