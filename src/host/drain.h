// The drain before a stop: the time a server marked as draining goes on
// serving so that a balancer can move its clients away first. It is a wait
// on a condition that a second stop request cuts short (an operator who
// asks twice does not want to wait).
//
// Threads: one thread waits (the one that runs the stop); any thread may cut
// the wait short, before or during it.
#pragma once

#include <chrono>
#include <condition_variable>

#include "base/thread_annotations.h"

namespace vesk95 {

class TDrainWait {
public:
  // Waits until limit has passed or the wait is cut short; true when cut
  // short (at once when that happened before).
  bool Wait(std::chrono::steady_clock::duration limit);
  // Ends a running or future wait.
  void CutShort();

private:
  TMutex FLock;
  std::condition_variable_any FWake;
  bool FCut GUARDED_BY(FLock) = false;
};

}  // namespace vesk95
