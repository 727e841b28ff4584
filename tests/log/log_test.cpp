// The log writer: file names, line format, switching off, the temporary-folder fallback.
#include "log/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "log/exception.h"
#include "test_files.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::Today;

// Gives a class derived from Exception, whose name LogException writes as "ETestError" in the line
// checked below.
VESK95_DECLARE_EXCEPTION(ETestError, Exception);

class LogTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test name keep the folders of parallel test programs and of different
    // tests apart; anything an earlier crashed run left behind is removed first.
    root = fs::temp_directory_path() / ("vesk95-log-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "app");
    // Lines go to a LOG folder beside the program path; the tmp folder is used only when that
    // folder cannot be made.
    SetLogProgramPath(root / "app" / "server.exe");
    SetLogTempFolder(root / "tmp");
    EnableLogging();
  }
  void TearDown() override {
    DisableLogging();
    fs::remove_all(root);
  }
  // The daily file is named after the program file and today's date.
  fs::path Daily() const { return root / "app" / "LOG" / ("server.exe." + Today() + ".log"); }
  fs::path root;
};

TEST_F(LogTest, DailyLineHasStampTextAndCrLfInUtf8WithoutBom) {
  WriteLogLine(std::u16string(u"SERVER STARTED on Port 8585 ..."));
  WriteLogLine(std::u16string(u"Mật khẩu không đúng"));
  const std::string content = ReadAll(Daily());
  ASSERT_FALSE(content.empty());
  // 0xEF would be the first byte of a UTF-8 byte-order mark.
  EXPECT_NE(static_cast<unsigned char>(content[0]), 0xEF) << "no byte-order mark";
  // Each line carries a millisecond stamp, "; ", the text and CRLF; the Vietnamese text shows the
  // UTF-16 input written back as UTF-8.
  const std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}; SERVER STARTED on Port 8585 \.\.\.\r\n)"
                        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}; Mật khẩu không đúng\r\n)");
  EXPECT_TRUE(std::regex_match(content, line)) << content;
}

TEST_F(LogTest, NamedLineGoesToTheCategoryFile) {
  WriteNamedLogLine(std::u16string(u"one"), std::u16string(u"ERROR"));
  const std::string content = ReadAll(root / "app" / "LOG" / "server.exe.ERROR.log");
  EXPECT_TRUE(std::regex_match(content, std::regex(R"(\d{4}-.{18}; one\r\n)"))) << content;
  // A named line goes only to its category file; the daily file is not even created.
  EXPECT_FALSE(fs::exists(Daily()));
}

TEST_F(LogTest, LogExceptionNamesClassAndMessage) {
  // The line holds the context, "Exception!", the class name and the message, for the project's
  // own exception and for a standard one alike.
  LogException(u"fnSelect", ETestError(std::u16string(u"bad thing")), u"ERR");
  LogException(u"ctx", std::runtime_error("plain"), u"ERR");
  const std::string content = ReadAll(root / "app" / "LOG" / "server.exe.ERR.log");
  EXPECT_NE(content.find("; fnSelect Exception! ETestError: bad thing\r\n"), std::string::npos) << content;
  EXPECT_NE(content.find("; ctx Exception! std::runtime_error: plain\r\n"), std::string::npos) << content;
}

TEST_F(LogTest, WritesAreDroppedWhileLoggingIsOff) {
  DisableLogging();
  WriteLogLine(std::u16string(u"lost"));
  // While logging is off not even the file is created.
  EXPECT_FALSE(fs::exists(Daily()));
  EnableLogging();
  WriteLogLine(std::u16string(u"kept"));
  const std::string content = ReadAll(Daily());
  EXPECT_EQ(content.find("lost"), std::string::npos);
  EXPECT_NE(content.find("kept"), std::string::npos);
}

TEST_F(LogTest, MultiLineTextCarriesOneStamp) {
  // Embedded CRLFs are written unchanged, and only the first line gets a stamp.
  WriteLogLine(std::u16string(u"Error starting Web Server!\r\nEBind>port busy"));
  const std::string content = ReadAll(Daily());
  EXPECT_TRUE(std::regex_match(content, std::regex(R"(\d{4}-.{18}; Error starting Web Server!\r\nEBind>port busy\r\n)")))
      << content;
}

TEST_F(LogTest, FallsBackToTheTemporaryFolderForGood) {
  // The program's folder is a file, so "LOG" cannot be made inside it.
  std::ofstream(root / "blocker") << "x";
  SetLogProgramPath(root / "blocker" / "server.exe");
  WriteLogLine(std::u16string(u"first"));
  const fs::path fallback = root / "tmp" / "LOG" / ("server.exe." + Today() + ".log");
  EXPECT_NE(ReadAll(fallback).find("first"), std::string::npos);
  // After the failure the fallback folder is the one reported as current.
  EXPECT_EQ(CurrentLogFolder(), root / "tmp" / "LOG");
}

TEST_F(LogTest, ConcurrentWritersLoseNoLineAndInterleaveNone) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  // 8 threads of 200 lines each must give 1600 whole lines, none cut into by another.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) WriteLogLine("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  std::istringstream in(ReadAll(Daily()));
  std::string line;
  int count = 0;
  // getline drops the \n, so each line still ends with the \r of its CRLF.
  const std::regex shape(R"(\d{4}-.{18}; thread \d line \d+\r)");
  while (std::getline(in, line)) {
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace vesk95
