// Where the database lives: the program folder, "server.txt" and the settings
// the pool connects with.
#include "service/server_location.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/log.h"
#include "base/path.h"
#include "test_files.h"
#include "platform/db/connection.h"
#include "service/data_module.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder as the program's folder, so the server.txt written there
// is the one the data module reads. The program path only names a file in that folder and is never
// created. Logging points at that path for the test's life and is switched off again in TearDown.
class ServerTxt : public ::testing::Test {
protected:
  void SetUp() override {
    app = tmp.Path();
    program = app / "vesk95-server";
    SetLogProgramPath(program);
    EnableLogging();
  }
  void TearDown() override {
    DisableLogging();
  }
  // Binary mode keeps "\r\n" in the cases byte for byte, so the reader's own line-end handling is
  // what gets tested on every platform.
  void Write(const std::string& text) { std::ofstream(app / "server.txt", std::ios::binary) << text; }

  testing::TempFolder tmp{"vesk95-srvtxt"};
  fs::path app, program;
};

// Everything up to and including the last separator is kept: "/opt/vesk95/vesk95-server" gives
// "/opt/vesk95/", a bare name gives "", and a file at the root gives "/".
TEST(ProgramFolderText, CutsAfterTheLastSeparator) {
  EXPECT_EQ(ProgramFolderText("/opt/vesk95/vesk95-server"), "/opt/vesk95/");
  EXPECT_EQ(ProgramFolderText("vesk95-server"), "");
  EXPECT_EQ(ProgramFolderText("/vesk95-server"), "/");
#ifdef _WIN32
  EXPECT_EQ(ProgramFolderText("C:\\Program Files\\vesk95\\vesk95-server.exe"), "C:\\Program Files\\vesk95\\");
  // A non-ASCII folder, converted with PathFromUtf8, comes back as the same UTF-8 text.
  EXPECT_EQ(ProgramFolderText(PathFromUtf8("C:\\dữ liệu\\vesk95-server.exe")), "C:\\dữ liệu\\");
#endif
}

// With no server.txt, the module reports a local database on "localhost" with an empty
// DatabaseServer. Its file is DATA/MORVA.FDB under the program folder, joined with the system
// separator.
TEST_F(ServerTxt, WithoutTheFileTheEmbeddedEngineOpensDataBesideTheProgram) {
  // The system's own separator: "/", "\\" on Windows.
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  TdmdmSrvr dm({}, program);
  EXPECT_TRUE(dm.LocalHostDB());
  EXPECT_FALSE(dm.TerminateRequested());
  EXPECT_EQ(dm.AppPath(), app.string() + sep);
  EXPECT_EQ(dm.serverip(), "localhost");
  EXPECT_EQ(dm.serverpath(), app.string() + sep + "DATA" + sep);
  EXPECT_EQ(dm.DatabaseServer(), "");
  EXPECT_EQ(dm.DatabaseFile(), app.string() + sep + "DATA" + sep + "MORVA.FDB");
  EXPECT_EQ(dm.ClientLibrary(), DefaultClientLibraryPath());
}

// The expected values show the parsing rules. A line's value is what follows the key's length from
// the line start, so " SERVERIP:host" yields ":host". A later key overrides an earlier one.
// Unknown lines are ignored and CR is dropped. The IP keeps trailing spaces, while the path is
// trimmed. A trailing separator is added in the path's own style: "D:\\DATA" becomes "D:\\DATA\\",
// "/srv/db" becomes "/srv/db/".
TEST_F(ServerTxt, LinesAreCutAtTheKeysFixedLength) {
  struct Case {
    const char* text;
    const char* serverip;
    const char* serverpath;
  };
  const Case cases[] = {
      {"SERVERIP:10.0.0.5\nSERVERPATH:/srv/db", "10.0.0.5", "/srv/db/"},
      {"SERVERIP:10.0.0.5\r\nSERVERPATH:D:\\DATA\r\n", "10.0.0.5", "D:\\DATA\\"},
      {"SERVERIP:host  \nSERVERPATH:  /srv/db/  \n", "host  ", "/srv/db/"},
      {" SERVERIP:host\nSERVERPATH:/db", ":host", "/db/"},
      {"SERVERIP:first\nnoise\nSERVERIP:second\nSERVERPATH:/db", "second", "/db/"},
      {"# SERVERIP:x\nSERVERIP:máy-chủ\nSERVERPATH:/dữ liệu", "máy-chủ", "/dữ liệu/"},
  };
  for (const Case& c : cases) {
    Write(c.text);
    bool shown = false;
    // The callback catches any message the module would show; a valid file must show none.
    TdmdmSrvr dm([&](const std::string&, const std::string&) { shown = true; }, program);
    EXPECT_FALSE(shown) << c.text;
    EXPECT_FALSE(dm.TerminateRequested()) << c.text;
    EXPECT_FALSE(dm.LocalHostDB()) << c.text;
    EXPECT_EQ(dm.serverip(), c.serverip) << c.text;
    EXPECT_EQ(dm.serverpath(), c.serverpath) << c.text;
    // With server.txt, DatabaseServer is the file's host and DatabaseFile is serverpath followed
    // by MORVA.FDB.
    EXPECT_EQ(dm.DatabaseServer(), c.serverip) << c.text;
    EXPECT_EQ(dm.DatabaseFile(), std::string(c.serverpath) + "MORVA.FDB") << c.text;
  }
}

// Each text lacks a usable value: an IP that is blank once trimmed, a missing key, an empty file,
// or keys in lower case. Each one gives the same title and message through the callback and sets
// TerminateRequested.
TEST_F(ServerTxt, AMissingOrBlankValueRaisesTheLocationErrorAndEndsTheProgram) {
  for (const char* text : {"SERVERIP:   \nSERVERPATH:/db", "SERVERIP:host", "SERVERPATH:/db", "", "serverip:h\nserverpath:/d"}) {
    Write(text);
    std::string title, message;
    // The comma operator assigns both the title and the message in one statement.
    TdmdmSrvr dm([&](const std::string& t, const std::string& m) { title = t, message = m; }, program);
    EXPECT_TRUE(dm.TerminateRequested()) << text;
    EXPECT_EQ(title, "Chú ý");
    EXPECT_EQ(message, "Thông tin về máy chủ sai, bạn phải lấy lại thông tin máy chủ từ SERVER");
  }
}

// The client library is found in this order. An explicit setting wins. Otherwise the first of
// ClientLibraryFileNames in the program's bin folder is used if it exists. Otherwise the default
// path applies.
TEST_F(ServerTxt, TheClientLibraryComesFromTheSettingThenBinThenDebian) {
  EXPECT_EQ(TdmdmSrvr({}, program).ClientLibrary(), DefaultClientLibraryPath());
  fs::create_directories(app / "bin");
  const std::string name = ClientLibraryFileNames().front();  // libfbclient.so.2; fbclient.dll on Windows
  // An empty file is enough for the bin candidate to be chosen.
  std::ofstream(app / "bin" / name) << "";
  EXPECT_EQ(TdmdmSrvr({}, program).ClientLibrary(), (app / "bin" / name).string());
  TServerSettings settings;
  settings.ClientLibrary = "/opt/fb/lib/libfbclient.so";
  EXPECT_EQ(TdmdmSrvr({}, program, settings).ClientLibrary(), "/opt/fb/lib/libfbclient.so");
}

}  // namespace
}  // namespace vesk95
