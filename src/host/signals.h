// The termination signals of the process. They are blocked in every thread
// from the start of main, and taken by a waiting thread with sigwait.
#pragma once

namespace vesk95 {

// Blocks SIGTERM, SIGINT, SIGHUP and SIGUSR1 in the calling thread; threads
// created afterwards inherit it. Call first in main.
void BlockTerminationSignals();
// Waits for one of the blocked signals; returns its number.
int WaitForTerminationSignal();
// Sends SIGUSR1 to the process, waking a waiting thread.
void WakeSignalWaiter();

}  // namespace vesk95
