// Starting programs: detached start with arguments, running to completion.
#include "platform/os/process.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_program.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
TEST(RunProgram, CollectsOutputAndExitCode) {
  // cmd.exe's echo ends its line with CR LF, and exit 3 becomes the exit code; a program that
  // cannot be started gives -1.
  TProgramResult r = RunProgram("cmd.exe", {"/c", "echo one two& exit 3"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output, "one two\r\n");
  EXPECT_EQ(RunProgram("C:\\no\\such\\program.exe", {}).exitCode, -1);
}

TEST(RunProgram, TheChildStartsWithNoSignalBlocked) {
  GTEST_SKIP() << "signal masks are POSIX's; a Windows child gets no such state";
}

// Each argument comes back unchanged from the command line the child is given,
// as the system's own parser (CommandLineToArgvW) reads it.
TEST(QuoteWindowsArgument, TheSystemsParserGivesEachArgumentBack) {
  // Cases that need quoting: empty text, spaces, tabs, quotes, backslashes before a quote or at
  // the end, and non-ASCII text.
  const std::vector<std::wstring> args = {
      L"plain", L"", L"two words", L"tab\there", L"quote\"inside", L"\"", L"back\\slash",
      L"ends in backslash\\", L"C:\\Program Files\\", L"\\\"", L"a\\\\\"b", L"dữ liệu"};
  std::wstring line = L"program.exe";
  for (const std::wstring& a : args) line += L" " + QuoteWindowsArgument(a);
  int count = 0;
  wchar_t** parsed = ::CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  // One more than the arguments, since parsed[0] is the program name.
  ASSERT_EQ(count, static_cast<int>(args.size()) + 1);
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(std::wstring(parsed[i + 1]), args[i]) << i;
  ::LocalFree(parsed);
}

TEST(StartProgram, StartsWithTheArgumentsAndDoesNotWait) {
  const fs::path out = TempFolder() / ("vesk95-start-" + std::to_string(::GetCurrentProcessId()));
  fs::remove(out);
  ASSERT_TRUE(StartProgram("cmd.exe", {"/c", "echo /INSTALL>" + out.string()}));
  std::error_code ec;
  // file_size with an error code does not throw while the file is still missing; at least 9 bytes
  // means the line is written.
  testing::WaitFor([&] { return fs::file_size(out, ec) >= 9 && !ec; });  // "/INSTALL" and the line end
  std::ifstream in(out);
  std::string text;
  std::getline(in, text);
  // getline leaves the CR of a CR LF line end, so it is dropped before comparing.
  if (!text.empty() && text.back() == '\r') text.pop_back();
  EXPECT_EQ(text, "/INSTALL");
  in.close();
  fs::remove(out);
  EXPECT_FALSE(StartProgram("C:\\no\\such\\program.exe", {}));
}

#else
TEST(RunProgram, CollectsOutputAndExitCode) {
  // The shell's exit 3 becomes the exit code; a bare name such as sh works too, so no full path is
  // needed.
  TProgramResult r = RunProgram("/bin/sh", {"-c", "echo one two; exit 3"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output, "one two\n");
  EXPECT_EQ(RunProgram("sh", {"-c", "printf x"}).output, "x");
  EXPECT_EQ(RunProgram("/no/such/program", {}).exitCode, -1);
}

// SIGTERM is blocked in this thread while the child starts, then the old mask comes back; the
// child's SigBlk line from /proc must still be all zeros, so the block was not passed on.
TEST(RunProgram, TheChildStartsWithNoSignalBlocked) {
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &old);
  TProgramResult r = RunProgram("/bin/sh", {"-c", "grep SigBlk /proc/self/status"});
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(r.output, "SigBlk:\t0000000000000000\n");
}

TEST(StartProgram, StartsWithTheArgumentsAndDoesNotWait) {
  const fs::path out = TempFolder() / ("vesk95-start-" + std::to_string(::getpid()));
  fs::remove(out);
  // The script sleeps 0.2 s first, so the file is still absent when StartProgram returns; "sh"
  // fills $0 and /INSTALL is $1, written with no line end, so the finished file is 8 bytes.
  ASSERT_TRUE(StartProgram("/bin/sh", {"-c", "sleep 0.2; printf '%s' \"$1\" > " + out.string(), "sh", "/INSTALL"}));
  EXPECT_FALSE(fs::exists(out));
  std::error_code ec;
  testing::WaitFor([&] { return fs::file_size(out, ec) == 8; });
  std::ifstream in(out);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "/INSTALL");
  fs::remove(out);
  EXPECT_FALSE(StartProgram("/no/such/program", {}));
}

#endif

}  // namespace
}  // namespace vesk95
