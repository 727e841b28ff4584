// The log writer: file names, line format, switching off, the temporary-folder
// fallback, and log files and folders that are not what they seem.
#include "base/log.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "test_files.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::Today;

// A class of its own, so the log tests can check that its name, not a base class's, is written
// before the message.
VESK95_DECLARE_EXCEPTION(ETestError, Exception);

// Each test gets a fresh folder tree, a program path under app, a temporary folder under tmp, and
// logging switched on; TearDown switches logging off and deletes the tree.
class LogTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test's name keep concurrent runs and separate tests apart; remove_all
    // first clears anything a crashed earlier run left behind.
    root = fs::temp_directory_path() / ("vesk95-log-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "app");
    // server.exe is never created: only its path matters, because the log folder is LOG beside it.
    SetLogProgramPath(root / "app" / "server.exe");
    SetLogTempFolder(root / "tmp");
    EnableLogging();
  }
  void TearDown() override {
    DisableLogging();
    fs::remove_all(root);
  }
  // Today's file: the program's file name, today's date and ".log", in LOG beside the program.
  fs::path Daily() const { return root / "app" / "LOG" / ("server.exe." + Today() + ".log"); }
  // This user's fallback folder under the test's temporary folder.
#ifdef _WIN32
  fs::path Private() const {
    // On success size counts the terminating null, so size - 1 characters form the name; on
    // failure the path is empty.
    wchar_t name[257];
    DWORD size = 257;
    if (!::GetUserNameW(name, &size)) return {};
    return root / "tmp" / (L"vesk95-" + std::wstring(name, size - 1));
  }
#else
  // Named by the effective user id, so uid 1000 gives tmp/vesk95-1000.
  fs::path Private() const { return root / "tmp" / ("vesk95-" + std::to_string(::geteuid())); }
#endif
  // The program's folder becomes a file, so "LOG" cannot be made inside it.
  void BlockProgramFolder() const {
    std::ofstream(root / "blocker") << "x";
    SetLogProgramPath(root / "blocker" / "server.exe");
  }
  // The search resumes one past each hit, so overlapping hits count: "aa" in "aaa" is found at 0
  // and 1, giving 2.
  static int Occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  fs::path root;
};

// Text is written as UTF-8 as it stands, after a 23-character stamp and "; ", each line ending in
// CR LF; 0xEF would open a UTF-8 byte-order mark.
TEST_F(LogTest, DailyLineHasStampTextAndCrLfInUtf8WithoutBom) {
  WriteLogLine(std::u16string(u"SERVER STARTED on Port 8585 ..."));
  WriteLogLine(std::u16string(u"Mật khẩu không đúng"));
  const std::string content = ReadAll(Daily());
  ASSERT_FALSE(content.empty());
  EXPECT_NE(static_cast<unsigned char>(content[0]), 0xEF) << "no byte-order mark";
  const std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}; SERVER STARTED on Port 8585 \.\.\.\r\n)"
                        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}; Mật khẩu không đúng\r\n)");
  EXPECT_TRUE(std::regex_match(content, line)) << content;
}

// \d{4}- plus 18 characters spans the whole 23-character stamp (YYYY-MM-DD HH:MM:SS.mmm); a named
// line must not also go to the daily file.
TEST_F(LogTest, NamedLineGoesToTheCategoryFile) {
  WriteNamedLogLine(std::u16string(u"one"), std::u16string(u"ERROR"));
  const std::string content = ReadAll(root / "app" / "LOG" / "server.exe.ERROR.log");
  EXPECT_TRUE(std::regex_match(content, std::regex(R"(\d{4}-.{18}; one\r\n)"))) << content;
  EXPECT_FALSE(fs::exists(Daily()));
}

// Expected shape: context, " Exception! ", class name, ": ", message; a standard exception is
// named with its std:: prefix.
TEST_F(LogTest, LogExceptionNamesClassAndMessage) {
  LogException(u"fnSelect", ETestError(std::u16string(u"bad thing")), u"ERR");
  LogException(u"ctx", std::runtime_error("plain"), u"ERR");
  const std::string content = ReadAll(root / "app" / "LOG" / "server.exe.ERR.log");
  EXPECT_NE(content.find("; fnSelect Exception! ETestError: bad thing\r\n"), std::string::npos) << content;
  EXPECT_NE(content.find("; ctx Exception! std::runtime_error: plain\r\n"), std::string::npos) << content;
}

// With no exception given, the line reads "unknown exception".
TEST_F(LogTest, CaughtErrorsLeaveTheirClassAndMessage) {
  LogCaught("Closing", ETestError(std::u16string(u"đã đóng")));
  LogCaught("Freeing", std::runtime_error("plain"));
  LogCaught("Ending");
  const std::string content = ReadAll(Daily());
  for (const char* line : {"; Closing: ETestError: đã đóng\r\n", "; Freeing: std::runtime_error: plain\r\n",
                           "; Ending: unknown exception\r\n"})
    EXPECT_NE(content.find(line), std::string::npos) << line << " in " << content;
}

// Lines written while logging is off are dropped, not held back: after it is on again only "kept"
// is in the file.
TEST_F(LogTest, WritesAreDroppedWhileLoggingIsOff) {
  DisableLogging();
  WriteLogLine(std::u16string(u"lost"));
  EXPECT_FALSE(fs::exists(Daily()));
  EnableLogging();
  WriteLogLine(std::u16string(u"kept"));
  const std::string content = ReadAll(Daily());
  EXPECT_EQ(content.find("lost"), std::string::npos);
  EXPECT_NE(content.find("kept"), std::string::npos);
}

// Only the first line gets a stamp; the embedded CR LF is written as given and the second line
// follows unstamped.
TEST_F(LogTest, MultiLineTextCarriesOneStamp) {
  WriteLogLine(std::u16string(u"Error starting Web Server!\r\nEBind>port busy"));
  const std::string content = ReadAll(Daily());
  EXPECT_TRUE(std::regex_match(content, std::regex(R"(\d{4}-.{18}; Error starting Web Server!\r\nEBind>port busy\r\n)")))
      << content;
}

// Once LOG cannot be made beside the program, the user's folder under the temporary folder is
// used, and CurrentLogFolder reports it.
TEST_F(LogTest, FallsBackToTheTemporaryFolderForGood) {
  BlockProgramFolder();
  WriteLogLine(std::u16string(u"first"));
  const fs::path folder = Private() / "LOG";
  EXPECT_NE(ReadAll(folder / ("server.exe." + Today() + ".log")).find("first"), std::string::npos);
  EXPECT_EQ(CurrentLogFolder(), folder);
#ifdef _WIN32
  GTEST_SKIP() << "the folders' access lists are not checked here (wine keeps POSIX modes, not Windows ACLs)";
#else
  // lstat reads each entry itself, not what a link points to; 0700 means only the owner may enter,
  // read or write.
  for (const fs::path& made : {Private(), folder}) {
    struct stat st {};
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
#endif
}

// In both folders a symbolic link at today's file name must leave its target untouched, and two
// writes must give one message on stderr, not one per line.
TEST_F(LogTest, LinkPlantedAtTheLogFileNameIsNotFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "wine makes no symbolic links";
#endif
  const fs::path victim = root / "victim.txt";
  std::ofstream(victim) << "keep";
  for (bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "fallback folder" : "program folder");
    fs::path folder = root / "app" / "LOG";
    if (fallback) {
      BlockProgramFolder();
      folder = Private() / "LOG";
    }
    fs::create_directories(folder);
    if (fallback) {
      // The fallback folders are made owner-only, so they pass the folder checks and the planted
      // link is what stops the write.
      fs::permissions(Private(), fs::perms::owner_all);
      fs::permissions(folder, fs::perms::owner_all);
    }
    fs::create_symlink(victim, folder / ("server.exe." + Today() + ".log"));
    ::testing::internal::CaptureStderr();
    WriteLogLine(std::u16string(u"planted"));
    WriteLogLine(std::u16string(u"planted"));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadAll(victim), "keep");
    EXPECT_EQ(Occurrences(said, "Log lines are dropped: cannot open"), 1) << said;
  }
}

// Each case plants something at the user's fallback folder before blocking the program folder; the
// write must be refused with one message naming the problem, no log folder must be current, and no
// file may appear under elsewhere.
TEST_F(LogTest, FallbackFolderThatIsNotPrivatelyOursIsRefused) {
  const fs::path elsewhere = root / "elsewhere";
  struct Case {
    const char* name;
    std::function<void(const fs::path& mine)> plant;
    const char* problem;
  };
  const Case cases[] = {
      {"link to a folder", [&](const fs::path& mine) {
         fs::create_directories(elsewhere / "LOG");
         fs::permissions(elsewhere, fs::perms::owner_all);
         fs::permissions(elsewhere / "LOG", fs::perms::owner_all);
         fs::create_directory_symlink(elsewhere, mine);
       }, "is a symbolic link"},
      {"LOG a link", [&](const fs::path& mine) {
         fs::create_directories(elsewhere);
         fs::create_directory(mine);
         fs::permissions(mine, fs::perms::owner_all);
         fs::create_directory_symlink(elsewhere, mine / "LOG");
       }, "is a symbolic link"},
      {"open to others", [](const fs::path& mine) {
         fs::create_directory(mine);
         fs::permissions(mine, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
       }, "is open to other users"},
      {"a file", [](const fs::path& mine) { std::ofstream(mine) << "x"; }, "is not a folder"},
      {"another user's", [](const fs::path& mine) {
         fs::create_directory(mine);
         fs::permissions(mine, fs::perms::owner_all);
#ifndef _WIN32
         ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
#endif
       }, "belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    // Links, modes and owners cannot be planted under wine; the last line says so.
    if (std::string(c.problem) != "is not a folder") continue;
#else
    if (std::string(c.problem) == "belongs to another user" && ::geteuid() != 0) continue;  // needs chown
#endif
    // Rebuilding tmp and setting it again gives each case only its own planted entry.
    fs::remove_all(root / "tmp");
    fs::remove_all(elsewhere);
    fs::create_directories(root / "tmp");
    SetLogTempFolder(root / "tmp");
    c.plant(Private());
    BlockProgramFolder();
    ::testing::internal::CaptureStderr();
    WriteLogLine(std::u16string(u"refused"));
    WriteLogLine(std::u16string(u"refused"));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(said, "Log lines are dropped: the log folder"), 1) << said;
    EXPECT_NE(said.find(c.problem), std::string::npos) << said;
    EXPECT_EQ(CurrentLogFolder(), fs::path());
    std::error_code ec;
    // The error_code form yields no entries instead of throwing when elsewhere was never made.
    for (const auto& entry : fs::recursive_directory_iterator(elsewhere, ec))
      EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
#ifdef _WIN32
  GTEST_SKIP() << "only the file case ran: wine makes no symbolic links, POSIX modes or other owners";
#endif
}

// 8 threads of 200 lines give 1600 lines; every line matching the whole shape shows none was split
// or merged with another.
TEST_F(LogTest, ConcurrentWritersLoseNoLineAndInterleaveNone) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) WriteLogLine("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  std::istringstream in(ReadAll(Daily()));
  std::string line;
  int count = 0;
  // getline splits at LF and leaves the CR at each line's end, so the shape ends in \r.
  const std::regex shape(R"(\d{4}-.{18}; thread \d line \d+\r)");
  while (std::getline(in, line)) {
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace vesk95
