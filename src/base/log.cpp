// The process-wide log writer.
#include "base/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

#include "base/exception.h"
#include "base/log_platform.h"
#include "base/path.h"
#include "base/text.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;

struct LogState {
  std::mutex lock;
  std::atomic<bool> enabled{false};
  fs::path program;     // empty: ProgramPath()
  fs::path tempFolder;  // empty: the system's temporary folder
  bool useFallback = false;
  bool fallbackRefusalShown = false;  // the refused fallback was reported on stderr
  std::string openFailureShown;       // the last file whose open failure was reported
};

LogState& State() {
  static LogState* state = new LogState;  // lives until the process ends
  return *state;
}

fs::path SystemTempFolder() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? log_platform::DefaultTempFolder() : p;
}

// The fallback "<temp>/vesk95-<uid>/LOG", private to this user, or nothing
// (said once on stderr) when something else holds one of those names.
fs::path FallbackFolder(LogState& s) {
  const fs::path base = s.tempFolder.empty() ? SystemTempFolder() : s.tempFolder;
  std::error_code ec;
  fs::create_directories(base, ec);
  const fs::path mine = base / ("vesk95-" + log_platform::UserTag());
  for (const fs::path& folder : {mine, mine / "LOG"}) {
    const std::string problem = log_platform::PrivateFolderProblem(folder);
    if (problem.empty()) continue;
    if (!s.fallbackRefusalShown) {
      s.fallbackRefusalShown = true;
      std::fprintf(stderr, "Log lines are dropped: the log folder %s %s.\n", Utf8FromPath(folder).c_str(),
                   problem.c_str());
    }
    return {};
  }
  return mine / "LOG";
}

// Returns the folder to write to, creating it, or nothing when there is no
// usable one; switches to the fallback for good when the program's folder
// cannot hold it. Called under the lock.
fs::path EnsureFolder(LogState& s) {
  if (!s.useFallback) {
    std::error_code ec;
    fs::path program = s.program.empty() ? ProgramPath() : s.program;
    fs::path folder = program.parent_path() / "LOG";
    fs::create_directories(folder, ec);
    if (!ec && fs::is_directory(folder, ec)) return folder;
    s.useFallback = true;
  }
  return FallbackFolder(s);
}

std::string ProgramFileName(const LogState& s) {
  return Utf8FromPath((s.program.empty() ? ProgramPath() : s.program).filename());
}

struct Stamp {
  char date[48];  // yyyy_mm_dd
  char line[96];  // yyyy-mm-dd hh:nn:ss.zzz;<blank>
};

Stamp Now() {
  std::tm tm{};
  int milliseconds = 0;
  log_platform::LocalTimeNow(tm, milliseconds);
  Stamp st{};
  std::snprintf(st.date, sizeof st.date, "%04d_%02d_%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  std::snprintf(st.line, sizeof st.line, "%04d-%02d-%02d %02d:%02d:%02d.%03d; ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, milliseconds);
  return st;
}

// A link planted at the file's name is not followed: the line is lost instead.
void AppendToFile(LogState& s, const fs::path& file, const std::string& data) {
  const std::string error = log_platform::AppendNoFollow(file, data);
  if (error.empty()) return;
  const std::string name = Utf8FromPath(file);
  if (s.openFailureShown != name) {
    s.openFailureShown = name;
    std::fprintf(stderr, "Log lines are dropped: cannot open %s (%s).\n", name.c_str(), error.c_str());
  }
}

// daily: the dated file; otherwise the category's file.
void Write(std::string_view utf8Text, bool daily, std::string_view category) {
  LogState& s = State();
  if (!s.enabled.load(std::memory_order_relaxed)) return;
  try {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.enabled.load(std::memory_order_relaxed)) return;
    const Stamp st = Now();
    std::string line;
    line.reserve(sizeof st.line + utf8Text.size() + 2);
    line.append(st.line).append(utf8Text).append("\r\n");
    std::string name = ProgramFileName(s);
    name += '.';
    if (daily) name += st.date;
    else name += category;
    name += ".log";
    const fs::path folder = EnsureFolder(s);
    if (!folder.empty()) AppendToFile(s, folder / name, line);
  } catch (const std::exception& e) {
    // A line that cannot be written is lost; logging never fails its caller.
    std::fprintf(stderr, "Log line lost: %s: %s\n", ExceptionClassName(e).c_str(),
                 Utf16ToUtf8(ExceptionMessage(e)).c_str());
  } catch (...) {
    std::fputs("Log line lost: unknown exception\n", stderr);
  }
}

}  // namespace

void EnableLogging() { State().enabled = true; }
void DisableLogging() { State().enabled = false; }
bool LoggingEnabled() { return State().enabled; }

void WriteLogLine(std::string_view utf8Text) { Write(utf8Text, true, {}); }

void WriteLogLine(std::u16string_view text) {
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

void LogCaught(std::string_view context, const std::exception& e) {
  if (!LoggingEnabled()) return;
  std::string line(context);
  line += ": ";
  line += ExceptionClassName(e);
  line += ": ";
  line += Utf16ToUtf8(ExceptionMessage(e));
  WriteLogLine(line);
}

void LogCaught(std::string_view context) {
  if (!LoggingEnabled()) return;
  WriteLogLine(std::string(context) + ": unknown exception");
}

fs::path ProgramPath() {
  fs::path p = log_platform::RunningProgram();
  return p.empty() ? fs::path("vesk95") : p;
}

fs::path ProgramFolder() { return ProgramPath().parent_path(); }

void SetLogProgramPath(const fs::path& program) {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.program = program;
  s.useFallback = false;
}

void SetLogTempFolder(const fs::path& folder) {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.tempFolder = folder;
  s.fallbackRefusalShown = false;
}

fs::path CurrentLogFolder() {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return EnsureFolder(s);
}

}  // namespace vesk95
