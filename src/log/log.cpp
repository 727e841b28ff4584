// The process-wide log writer.
#include "log/log.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

#include "log/exception.h"
#include "log/text.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;

// State shared by every log call. The lock guards the paths, useFallback and the file writes,
// while enabled can be read without it.
struct LogState {
  std::mutex lock;
  std::atomic<bool> enabled{false};
  fs::path program;     // empty: ProgramPath()
  fs::path tempFolder;  // empty: the system's temporary folder
  // Once set, stays set until SetLogProgramPath gives a new program path.
  bool useFallback = false;
};

LogState& State() {
  static LogState* state = new LogState;  // lives until the process ends
  return *state;
}

fs::path SystemTempFolder() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  // When the system's temporary folder cannot be found, "/tmp" is used.
  return ec ? fs::path("/tmp") : p;
}

// Returns the folder to write to, creating it; switches to the fallback for
// good when the program's folder cannot hold it. Called under the lock.
fs::path EnsureFolder(LogState& s) {
  std::error_code ec;
  if (!s.useFallback) {
    fs::path program = s.program.empty() ? ProgramPath() : s.program;
    fs::path folder = program.parent_path() / "LOG";
    fs::create_directories(folder, ec);
    // create_directories reports no error for a folder that already exists. is_directory also
    // catches a plain file of that name.
    if (!ec && fs::is_directory(folder, ec)) return folder;
    s.useFallback = true;
  }
  fs::path folder = (s.tempFolder.empty() ? SystemTempFolder() : s.tempFolder) / "LOG";
  // An error here is ignored. The folder may then not exist, the open in AppendToFile fails, and
  // the line is lost.
  fs::create_directories(folder, ec);
  return folder;
}

std::string ProgramFileName(const LogState& s) {
  return (s.program.empty() ? ProgramPath() : s.program).filename().string();
}

struct Stamp {
  char date[48];  // yyyy_mm_dd
  char line[96];  // yyyy-mm-dd hh:nn:ss.zzz;<blank>
};

Stamp Now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  localtime_r(&tv.tv_sec, &tm);
  Stamp st{};
  std::snprintf(st.date, sizeof st.date, "%04d_%02d_%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  std::snprintf(st.line, sizeof st.line, "%04d-%02d-%02d %02d:%02d:%02d.%03d; ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  return st;
}

void AppendToFile(const fs::path& file, const std::string& data) {
  // O_APPEND puts each line at the end of the file. The file is opened and closed for each line,
  // so a file that was removed is made again by the next line.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    // On a write error or a zero-byte write, the rest of the line is dropped.
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// daily: the dated file; otherwise the category's file.
void Write(std::string_view utf8Text, bool daily, std::string_view category) {
  LogState& s = State();
  // The first check skips the lock when logging is off. The second one, under the lock, catches
  // logging being turned off meanwhile.
  if (!s.enabled.load(std::memory_order_relaxed)) return;
  try {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.enabled.load(std::memory_order_relaxed)) return;
    const Stamp st = Now();
    std::string line;
    line.reserve(sizeof st.line + utf8Text.size() + 2);
    // Each line ends in CR LF whatever the platform.
    line.append(st.line).append(utf8Text).append("\r\n");
    std::string name = ProgramFileName(s);
    name += '.';
    if (daily) name += st.date;
    else name += category;
    // For a program named vesk95, the name is "vesk95.yyyy_mm_dd.log" for a daily line and
    // "vesk95.<category>.log" for a named one.
    name += ".log";
    AppendToFile(EnsureFolder(s) / name, line);
  } catch (...) {
    // A line that cannot be written is lost; logging never fails its caller.
  }
}

}  // namespace

void EnableLogging() { State().enabled = true; }
void DisableLogging() { State().enabled = false; }
bool LoggingEnabled() { return State().enabled; }

void WriteLogLine(std::string_view utf8Text) { Write(utf8Text, true, {}); }

void WriteLogLine(std::u16string_view text) {
  // Checked first, so no conversion is done while logging is off.
  if (!LoggingEnabled()) return;
  Write(Utf16ToUtf8(text), true, {});
}

void WriteNamedLogLine(std::string_view utf8Text, std::string_view utf8Category) {
  Write(utf8Text, false, utf8Category);
}

void WriteNamedLogLine(std::u16string_view text, std::u16string_view category) {
  if (!LoggingEnabled()) return;
  WriteNamedLogLine(Utf16ToUtf8(text), Utf16ToUtf8(category));
}

void LogException(std::u16string_view context, const std::exception& e, std::u16string_view category) {
  if (!LoggingEnabled()) return;
  std::string line = Utf16ToUtf8(context);
  line += " Exception! ";
  line += ExceptionClassName(e);
  line += ": ";
  line += Utf16ToUtf8(ExceptionMessage(e));
  WriteNamedLogLine(line, Utf16ToUtf8(category));
}

fs::path ProgramPath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  // /proc/self/exe is read on Linux. The fallback "vesk95" has no parent folder, so the log folder
  // becomes "LOG" relative to the working folder.
  return ec ? fs::path("vesk95") : p;
}

fs::path ProgramFolder() { return ProgramPath().parent_path(); }

void SetLogProgramPath(const fs::path& program) {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.program = program;
  // Cleared so that the new program's folder is tried again before the temporary one.
  s.useFallback = false;
}

void SetLogTempFolder(const fs::path& folder) {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.tempFolder = folder;
}

fs::path CurrentLogFolder() {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // Creates the folder as a side effect, and may switch to the fallback as Write would.
  return EnsureFolder(s);
}

}  // namespace vesk95
