// The drain before a stop.
#include "host/drain.h"

namespace vesk95 {

bool TDrainWait::Wait(std::chrono::steady_clock::duration limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  TMutexLock lock(FLock);
  bool timedOut = false;
  while (!FCut && !timedOut) timedOut = FWake.wait_until(FLock, until) == std::cv_status::timeout;
  return FCut;
}

void TDrainWait::CutShort() {
  {
    TMutexLock lock(FLock);
    // Set under the lock, so a later Wait sees it and returns at once.
    FCut = true;
  }
  FWake.notify_all();
}

}  // namespace vesk95
