// The POSIX part of the log writer: /proc/self/exe, a 0700 fallback folder
// checked with lstat, appends with O_NOFOLLOW.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log_platform.h"

namespace vesk95::log_platform {

namespace fs = std::filesystem;

fs::path RunningProgram() {
  std::error_code ec;
  // Fails where /proc is not mounted; the empty path is then turned into "vesk95" by ProgramPath.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

fs::path DefaultTempFolder() { return "/tmp"; }

std::string UserTag() { return std::to_string(::geteuid()); }

std::string PrivateFolderProblem(const fs::path& folder) {
  // EEXIST is accepted so that an existing folder goes on to the checks below; the 0700 mode
  // applies only when mkdir creates it.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::string("cannot be created (") + std::strerror(errno) + ")";
  struct stat st {};
  // lstat rather than stat, so a link at the name is itself examined and refused instead of its
  // target.
  if (::lstat(folder.c_str(), &st) != 0) return std::string("cannot be examined (") + std::strerror(errno) + ")";
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (st.st_uid != ::geteuid()) return "belongs to another user";
  // 077 keeps the group and other permission bits; any one of them set refuses the folder.
  if ((st.st_mode & 077) != 0) return "is open to other users";
  return {};
}

std::string AppendNoFollow(const fs::path& file, const std::string& data) {
  // O_NOFOLLOW makes the open fail when the name is a symbolic link, and that strerror text is
  // what gets returned; 0644 applies only to a newly created file.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::strerror(errno);
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    // Partial writes are continued; a failing write ends the loop silently, since only open
    // failures are returned.
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

void LocalTimeNow(std::tm& tm, int& milliseconds) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  localtime_r(&tv.tv_sec, &tm);
  // Microseconds become milliseconds 0 to 999, e.g. 123456 gives 123.
  milliseconds = static_cast<int>(tv.tv_usec / 1000);
}

}  // namespace vesk95::log_platform
