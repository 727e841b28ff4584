// A thread's role as a capability for clang's thread-safety analysis: the
// data only one thread may touch (an event loop's own state) is GUARDED_BY
// the role, the functions that run on that thread REQUIRES it, and a
// callback that the thread runs states it with OnThisThread() before it
// touches the data. Nothing is locked; the analysis checks that no other
// code path reaches the data. Other compilers see empty annotations.
#pragma once

#include "base/thread_annotations.h"

#define ASSERT_CAPABILITY(x) VESK95_THREAD_ANNOTATION(assert_capability(x))

namespace vesk95 {

class CAPABILITY("thread role") TThreadRole {
public:
  void OnThisThread() const ASSERT_CAPABILITY(this) {}
};

}  // namespace vesk95
