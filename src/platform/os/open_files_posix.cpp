// Raising the soft open-descriptor limit (the POSIX form).
#include "platform/os/open_files.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/log.h"

namespace vesk95 {

namespace {

// The most descriptors one process may have (fs.nr_open); 0 when unknown.
std::uint64_t SystemCeiling() {
  std::ifstream in("/proc/sys/fs/nr_open");
  std::uint64_t n = 0;
  // A missing or unreadable file, or contents that are not a number, leave 0, which the caller
  // takes as unknown.
  if (!(in >> n)) return 0;
  return n;
}

}  // namespace

TOpenFileLimit RaiseOpenFileLimit() {
  TOpenFileLimit result;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) {
    result.error = std::strerror(errno);
  } else {
    result.before = result.after = lim.rlim_cur;
    result.hard = lim.rlim_max;
    if (lim.rlim_max == RLIM_INFINITY) {
      // With an unlimited hard limit the soft limit is raised only to fs.nr_open. When that is
      // unknown, hard stays RLIM_INFINITY and the soft limit is raised to unlimited as well.
      if (const std::uint64_t ceiling = SystemCeiling()) result.hard = ceiling;
    }
    if (lim.rlim_cur < result.hard) {
      // The hard limit is passed back unchanged, so only the soft limit moves; e.g. soft 1024 and
      // hard 524288 give after 524288.
      rlimit raised{static_cast<rlim_t>(result.hard), lim.rlim_max};
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
        result.after = result.hard;
      else
        result.error = std::strerror(errno);
    }
  }
  // The line is written on every path, including a failed getrlimit, where before stays 0.
  std::string line = "Open files limit: ";
  if (!result.error.empty())
    line += "not raised from " + std::to_string(result.before) + " (" + result.error + ")";
  else if (result.after != result.before)
    line += "raised from " + std::to_string(result.before) + " to " + std::to_string(result.after);
  else
    line += std::to_string(result.after) + " (the hard limit)";
  WriteLogLine(line);
  return result;
}

}  // namespace vesk95
