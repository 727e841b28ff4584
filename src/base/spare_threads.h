// TSpareThreads: a bounded set of threads that take work a caller hands over
// only when a thread is free now (the caller does the work itself otherwise),
// so that one large piece of work can use a second core. Threads start as they
// are first needed and stay until the set is destroyed.
//
// Thread-safe: TryStart from any thread. The destructor refuses new work, runs
// what was taken and joins the threads; it must not run on one of them. A job
// must not raise (one that does is logged under the set's name); the caller
// learns of its end by its own means (the job signals it).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk95 {

class TSpareThreads {
public:
  TSpareThreads(std::string name, int maxThreads);
  ~TSpareThreads();
  TSpareThreads(const TSpareThreads&) = delete;
  TSpareThreads& operator=(const TSpareThreads&) = delete;

  // Runs job on a thread that is free now; false (job not taken) when every
  // thread is busy or the set is closing.
  bool TryStart(std::function<void()> job);

private:
  void Run();

  const std::string FName;
  const int FMaxThreads;
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FJobs;
  std::vector<std::thread> FThreads;
  int FIdle = 0;
  bool FStop = false;
};

}  // namespace vesk95
