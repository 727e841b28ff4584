// The process-wide log writer.
//
// Logging starts off; EnableLogging switches it on, DisableLogging off, and
// while it is off every write is dropped. Lines go to the folder "LOG" beside
// the running program (or, once that cannot be created, the user's private
// "vesk95-<uid>/LOG" in the system's temporary folder, made with mode 0700):
// WriteLogLine to the daily file "<program>.yyyy_mm_dd.log", WriteNamedLogLine
// to "<program>.<category>.log". A line is the local time stamp
// "yyyy-mm-dd hh:nn:ss.zzz; ", the text and CR LF, in UTF-8 without BOM.
// Each write opens, appends and closes the file under one lock. Log files are
// never opened through a symbolic link, and a fallback folder that is a link,
// not a folder, another user's or open to other users is not used: those
// lines are dropped, and standard error says so (once per cause); write errors
// never reach the caller. All functions are thread-safe.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk95 {

void EnableLogging();
void DisableLogging();
bool LoggingEnabled();

void WriteLogLine(std::u16string_view text);
void WriteLogLine(std::string_view utf8Text);
void WriteNamedLogLine(std::u16string_view text, std::u16string_view category);
void WriteNamedLogLine(std::string_view utf8Text, std::string_view utf8Category);
// Writes context + " Exception! " + class name + ": " + message to the category file.
void LogException(std::u16string_view context, const std::exception& e, std::u16string_view category);

// The trace of an error that a cleanup caught and did not raise: writes
// "<context>: <class>: <message>" (or "<context>: unknown exception" when the
// error is no std::exception) with WriteLogLine.
void LogCaught(std::string_view context, const std::exception& e);
void LogCaught(std::string_view context);

// The full path of the running program (from /proc/self/exe), and its folder.
std::filesystem::path ProgramPath();
std::filesystem::path ProgramFolder();

// Where the log files go and what they are named after. Tests point these at
// a temporary folder; the program keeps the defaults (ProgramPath, and the
// system's temporary folder for the fallback).
void SetLogProgramPath(const std::filesystem::path& program);
void SetLogTempFolder(const std::filesystem::path& folder);
// The folder the next line would be written to (empty: none is usable).
std::filesystem::path CurrentLogFolder();

}  // namespace vesk95
