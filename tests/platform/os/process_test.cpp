// Starting programs: detached start with arguments, running to completion.
#include "platform/os/process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_program.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;

TEST(RunProgram, CollectsOutputAndExitCode) {
  TProgramResult r = RunProgram("/bin/sh", {"-c", "echo one two; exit 3"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output, "one two\n");
  EXPECT_EQ(RunProgram("sh", {"-c", "printf x"}).output, "x");
  EXPECT_EQ(RunProgram("/no/such/program", {}).exitCode, -1);
}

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

}  // namespace
}  // namespace vesk95
