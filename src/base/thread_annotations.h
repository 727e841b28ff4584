// Lock annotations for clang's thread-safety analysis (-Wthread-safety): what a
// mutex guards is written beside the data (GUARDED_BY), what a function needs
// held beside the function (REQUIRES), and clang checks every access. Other
// compilers see empty macros.
//
// TMutex is a plain (not re-entrant) mutex that the analysis knows as a lock;
// TMutexLock holds one for a scope, and can be released early and taken again.
#pragma once

#include <mutex>

#if defined(__clang__)
#define VESK95_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VESK95_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VESK95_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VESK95_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VESK95_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VESK95_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VESK95_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VESK95_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VESK95_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VESK95_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS VESK95_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace vesk95 {

class CAPABILITY("mutex") TMutex {
public:
  void lock() ACQUIRE() { FMutex.lock(); }
  void unlock() RELEASE() { FMutex.unlock(); }

private:
  std::mutex FMutex;
};

class SCOPED_CAPABILITY TMutexLock {
public:
  explicit TMutexLock(TMutex& mutex) ACQUIRE(mutex) : FMutex(mutex) { FMutex.lock(); }
  ~TMutexLock() RELEASE() {
    if (FHeld) FMutex.unlock();
  }
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

  void Unlock() RELEASE() {
    FHeld = false;
    FMutex.unlock();
  }
  void Lock() ACQUIRE() {
    FMutex.lock();
    FHeld = true;
  }

private:
  TMutex& FMutex;
  bool FHeld = true;
};

}  // namespace vesk95
