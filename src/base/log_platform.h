// The operating system's part of the log writer (log_posix.cpp or log_win.cpp,
// chosen by CMake). Used by log.cpp only, under its lock or before any thread
// starts; each function is thread-safe on its own.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

namespace vesk95::log_platform {

// The running program's full path, or an empty path when the system cannot tell.
std::filesystem::path RunningProgram();

// The temporary folder used when the system names none.
std::filesystem::path DefaultTempFolder();

// What tells this user's fallback folder from other users': the user id on
// POSIX systems, the user name on Windows.
std::string UserTag();

// Creates folder, private to this user, unless it exists, then checks that it
// is a real folder (no link) of this user that no one else may enter. Returns
// what is wrong with it, or nothing.
std::string PrivateFolderProblem(const std::filesystem::path& folder);

// Appends data to file, creating it; a link at the file's name is not
// followed. Returns the reason of a failure to open, or nothing.
std::string AppendNoFollow(const std::filesystem::path& file, const std::string& data);

// The local time now, and the milliseconds of its second.
void LocalTimeNow(std::tm& tm, int& milliseconds);

}  // namespace vesk95::log_platform
