// Process helpers: starting a program (the shell's "open" of a program file),
// running one to completion while collecting its standard output, and the
// system's temporary folder. The program's own path is ProgramPath() of the
// log writer (log/log.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/exception.h"

namespace vesk95 {

VESK95_DECLARE_EXCEPTION(EProcessError, Exception);

// Starts program with the arguments (argv[1..]) and does not wait for it; the
// child inherits the environment and the standard streams (and no other
// handle). A program name without a folder is searched on PATH. Returns false when it cannot be started.
// The child is reaped in the background.
bool StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args);

struct TProgramResult {
  int exitCode = -1;   // -1: not started or ended by a signal
  std::string output;  // standard output
};

// Runs program with the arguments to completion; its standard error goes to
// ours, its standard input is /dev/null.
TProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args);

// The system's temporary folder (TMPDIR, else /tmp; on Windows TMP or TEMP).
std::filesystem::path TempFolder();

#ifdef _WIN32
// One argument as written in a Windows command line, so that the C runtime's
// (CommandLineToArgvW's) parsing gives it back unchanged.
std::wstring QuoteWindowsArgument(std::wstring_view arg);
#endif

}  // namespace vesk95
