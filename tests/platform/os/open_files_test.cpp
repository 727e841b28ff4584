// Raising the soft open-descriptor limit of this process.
#include "platform/os/open_files.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace vesk95 {
namespace {

#ifdef _WIN32
TEST(OpenFileLimit, WindowsHasNoneToRaise) {
  const TOpenFileLimit r = RaiseOpenFileLimit();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.before, r.after);
}
#else
// Lowers the soft limit to 64 under the unchanged hard limit, then expects RaiseOpenFileLimit to
// lift it; TRestore puts the saved limits back on every way out, a failed ASSERT included.
TEST(OpenFileLimit, SoftLimitIsRaisedToTheHardLimit) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct TRestore {
    rlimit lim;
    ~TRestore() { ::setrlimit(RLIMIT_NOFILE, &lim); }
  } restore{saved};

  rlimit low{64, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const TOpenFileLimit r = RaiseOpenFileLimit();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.before, 64u);
  EXPECT_GT(r.after, 64u);
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, r.after);
  EXPECT_EQ(now.rlim_max, saved.rlim_max);
  // With an unlimited hard limit only a rise above 64 is required; a finite hard limit must be
  // reached exactly.
  if (saved.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(r.after, saved.rlim_max);
  }

  // Already at the hard limit: nothing to do, and no error.
  const TOpenFileLimit again = RaiseOpenFileLimit();
  EXPECT_EQ(again.error, "");
  EXPECT_EQ(again.before, again.after);
}
#endif

}  // namespace
}  // namespace vesk95
