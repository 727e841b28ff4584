// vesk95-call: its command line, call building, response frames and printing,
// and the program itself run against a server serving the test database.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "tests/service/test_server.h"
#include "tools/call_args.h"
#include "tools/call_values.h"
#include "tests/test_files.h"
#include "tests/tls_test_files.h"
#include "tools/http_client.h"
#include "values/convert.h"

namespace vesk95 {
namespace {

// -s sets the session and -z compression. The first plain word is the function name. Each later
// word is name[:type]=value, split at the first '=' only, so "table=a=b" has the value "a=b". A
// word like "z:null" needs no value. Words with "name[]" gather into one list argument of {pname,
// pvalue} items, and "empty[]" makes an empty list.
TEST(CallArgsTest, ReadsOptionsFunctionAndTypedParameters) {
  const TCallCommand cmd = ParseCallCommandLine({"--url", "http://h:1/x", "-s", "NEW", "-z", "select", "table=a=b",
                                                 "n:integer=5", "z:null", "qpara[]=P:largeint=7", "qpara[]=Q=t",
                                                 "empty[]"});
  EXPECT_EQ(cmd.url, "http://h:1/x");
  EXPECT_EQ(cmd.session, "NEW");
  EXPECT_TRUE(cmd.compress);
  EXPECT_EQ(cmd.functionName, "select");
  // Six argument words give five arguments, because both qpara[] words join one list.
  ASSERT_EQ(cmd.args.size(), 5u);
  EXPECT_EQ(cmd.args[0].name, "table");
  EXPECT_EQ(cmd.args[0].scalar.value, "a=b");
  EXPECT_EQ(cmd.args[1].scalar.type, TCallArgType::Integer);
  EXPECT_EQ(cmd.args[2].scalar.type, TCallArgType::Null);
  ASSERT_EQ(cmd.args[3].items.size(), 2u);
  EXPECT_EQ(cmd.args[3].items[0].pname, "P");
  EXPECT_EQ(cmd.args[3].items[0].pvalue.type, TCallArgType::LargeInt);
  EXPECT_EQ(cmd.args[3].items[1].pvalue.type, TCallArgType::Text);
  EXPECT_EQ(cmd.args[4].scalar.type, TCallArgType::List);
  EXPECT_TRUE(cmd.args[4].items.empty());
}

// The rejected lines are: no words, --url with no value, an unknown option, an unknown type, no
// '=', an empty name, and one name used both as scalar and list. A value that does not convert
// ("abc" as integer) still parses and is rejected only by BuildCall.
TEST(CallArgsTest, RejectsBadCommandLines) {
  const std::vector<std::vector<std::string>> bad = {
      {}, {"--url"}, {"--bogus", "f"}, {"f", "x:weird=1"}, {"f", "novalue"}, {"f", "=v"}, {"f", "a=1", "a[]=P=1"},
  };
  for (const auto& args : bad) EXPECT_THROW(ParseCallCommandLine(args), ECallArgsError) << ::testing::PrintToString(args);
  EXPECT_THROW(ParseCallUrl("ftp://x/biolife"), ECallClientError);
  EXPECT_THROW(BuildCall(ParseCallCommandLine({"f", "n:integer=abc"})), ECallArgsError);
}

// The call makes a full round trip through EncodeValue and FromCode, so the types must survive
// encoding. An untyped value becomes Text while ":string" becomes String. The ten arguments, null
// included, give Count 10.
TEST(CallValuesTest, BuildsTheCallWithItsTypes) {
  auto call = BuildCall(ParseCallCommandLine(
      {"f", "t=Số", "s:string=x", "i:integer=-3", "l:largeint=9000000000", "d:float=0.5", "c:currency=1.2345",
       "dt:datetime=2024-02-29 13:05:07", "b:boolean=yes", "n:null", "q[]=P:integer=4"}));
  int at = 0;
  const std::string code = EncodeValue(*call);
  auto decoded = TRtcValue::FromCode(code, at, 1000);
  TRtcFunctionInfo& fn = *decoded->asFunction();
  EXPECT_EQ(fn.FunctionName(), u"f");
  EXPECT_EQ(fn.isType(u"t"), rtc_Text);
  EXPECT_EQ(fn.asText(u"t"), u"Số");
  EXPECT_EQ(fn.isType(u"s"), rtc_String);
  EXPECT_EQ(fn.asInteger(u"i"), -3);
  EXPECT_EQ(fn.isType(u"l"), rtc_LargeInt);
  EXPECT_EQ(fn.asLargeInt(u"l"), 9000000000);
  EXPECT_EQ(fn.asFloat(u"d"), 0.5);
  // Currency is held as an integer scaled by 10,000, so 1.2345 becomes 12345.
  EXPECT_EQ(fn.asCurrency(u"c").raw, 12345);
  EXPECT_EQ(fn.isType(u"dt"), rtc_DateTime);
  EXPECT_TRUE(fn.asBoolean(u"b"));
  EXPECT_EQ(fn.Count(), 10);
  EXPECT_TRUE(fn.isNull(u"n"));
  TRtcRecord& element = *fn.asArray(u"q")->asRecord(0);
  EXPECT_EQ(element.asText(u"pname"), u"P");
  EXPECT_EQ(element.isType(u"pvalue"), rtc_Integer);
}

// Compressed and plain frames are concatenated in one body, and each is decoded in order by its
// own kind.
TEST(CallValuesTest, DecodesPlainAndCompressedFramesInOrder) {
  TRtcValue big, small;
  big.setAsText(std::u16string(600, u'x'));
  small.setAsInteger(42);
  const std::string body = CompressFrame(EncodeValue(big)) + EncodeValue(small) + CompressFrame(EncodeValue(small));
  auto values = DecodeResponseBody(body);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0]->asText().size(), 600u);
  EXPECT_EQ(values[1]->asInteger(), 42);
  EXPECT_EQ(values[2]->asInteger(), 42);
  std::string broken = CompressFrame(EncodeValue(big));
  broken.pop_back();  // the final 0
  EXPECT_THROW(DecodeResponseBody(broken), ECallClientError);
}

// The expected output shows the layout. A dataset prints its name, then a header padded to each
// column's widest value. The rule under it is one dash wider than the column. Rows follow, then a
// row count. An unset field prints NULL. Widths count characters, not bytes: "Lê Lợi" is 6 wide,
// giving 7 dashes. Arrays print by index and scalars as "name: value".
TEST(CallValuesTest, PrintsTablesTreesAndScalars) {
  TRtcRecord rec;
  TRtcDataSet& ds = *rec.NewDataSet(u"ds1");
  ds.SetField(u"ID", ft_Integer);
  ds.SetField(u"TEN", ft_WideString, 20);
  ds.Append();
  ds.setAsInteger(u"ID", 7);
  ds.setAsText(u"TEN", u"Lê Lợi");
  ds.Append();
  ds.setAsInteger(u"ID", 10);
  rec.NewArray(u"list")->setAsBoolean(0, true);
  rec.setAsFloat(u"f", 0.25);
  std::ostringstream out;
  PrintValue(out, &rec);
  EXPECT_EQ(out.str(),
            "ds1:\n"
            "  ID | TEN\n"
            "  ---+-------\n"
            "  7  | Lê Lợi\n"
            "  10 | NULL\n"
            "  (2 rows)\n"
            "list:\n"
            "  [0]: true\n"
            "f: 0.25\n");
}

// TDateTime counts days from 1899-12-30, with the fraction as time of day. A negative value counts
// the date back and takes the fraction forward: -1.25 is 1899-12-29 06:00. Day zero shows time
// only, and a whole number shows the date only. On 9999-12-31 the time is held at .999 rather than
// rolling over.
TEST(CallValuesTest, ShowsDateTimesAsPeopleReadThem) {
  struct Case {
    TDateTime v;
    const char* shown;
  } cases[] = {
      {RtcEncodeDate(2019, 4, 19) + RtcEncodeTime(13, 5, 7, 9), "2019-04-19 13:05:07.009"},
      {RtcEncodeDate(2024, 2, 29), "2024-02-29"},
      {RtcEncodeTime(13, 5, 7, 9), "13:05:07.009"},
      {0, "00:00:00.000"},
      {-1.25, "1899-12-29 06:00:00.000"},
      {RtcEncodeDate(1, 1, 1), "0001-01-01"},
      {RtcEncodeDate(9999, 12, 31) + 0.999999999, "9999-12-31 23:59:59.999"},
      {-1.99999999999, "00:00:00.000"},  // 1899-12-29 23:59:59.99999 rounds to the next midnight
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const TRtcDateTimeValue v(c.v);
    EXPECT_EQ(ScalarDisplayText(&v), c.shown);
  }
}

// ---- The program against a running server -------------------------------------

struct ToolRun {
  // -1 stays when the tool could not be started or did not exit normally.
  int exitCode = -1;
  std::string out, err;
};

// Each argument is single-quoted for the shell, with an embedded quote written as '\'' so the tool
// gets it verbatim. Standard output is read through the pipe. Standard error goes to a temporary
// file that is read after pclose and then removed.
ToolRun RunTool(const std::vector<std::string>& args) {
  const std::filesystem::path errFile = std::filesystem::temp_directory_path() / "vesk95-call-test.err";
  std::string command = VESK95_CALL_PATH;
  for (const std::string& a : args) {
    command += " '";
    for (char c : a) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
  }
  command += " 2>" + errFile.string();
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  // A tool ended by a signal gives -1 instead of a misread status.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(errFile);
  std::stringstream ss;
  ss << in.rdbuf();
  run.err = ss.str();
  std::filesystem::remove(errFile);
  return run;
}

class CallToolTest : public ::testing::Test {
protected:
  // One embedded-engine server serves the whole suite. release hands it to the raw pointer deleted
  // in TearDownTestSuite.
  static void SetUpTestSuite() { server_ = testing::TestServer::Start("").release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::string Url() {
    return "http://127.0.0.1:" + server_->url().port + "/biolife";
  }
  static testing::TestServer* server_;
};
testing::TestServer* CallToolTest::server_ = nullptr;

// After a logon with session NEW, the tool prints "Session: " and the session id on standard
// error, and the result table on standard output.
TEST_F(CallToolTest, LogonInANewSessionPrintsTheTableAndTheSession) {
  const ToolRun run = RunTool({"--url", Url(), "--session", "NEW", "Logon2", "UName=admin", "MA_DV2=DV01", "UPass=Mk@2024"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.rfind("Session: ", 0), 0u) << run.err;
  // "Session: \n" is 10 characters, so the session id must be exactly 32.
  EXPECT_EQ(run.err.size(), std::string("Session: \n").size() + 32) << run.err;
  EXPECT_NE(run.out.find("TEN1              | TEN2         | HO_TEN        | USERADMIN | DEV | USERID"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("UBND TỈNH NGHỆ AN | SỞ TÀI CHÍNH | Nguyễn Văn An | 1         | 0   | 1"), std::string::npos)
      << run.out;
}

// The tool's --compress run must bind :T from the qpara list and print a row count. Posting the
// same call with compression must return a body that starts with a compressed frame and ends with
// a zero byte.
TEST_F(CallToolTest, LargeResultsArriveCompressedAndParametersBind) {
  const ToolRun run = RunTool({"--url", Url(), "--compress", "select",
                               "table=select r.RDB$FIELD_NAME from RDB$RELATION_FIELDS r where r.RDB$RELATION_NAME = :T",
                               "qpara[]=T=RDB$RELATION_FIELDS"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("RDB$FIELD_SOURCE"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" rows)"), std::string::npos) << run.out;

  // The same call as the tool sends it: the response is one compressed frame.
  const TCallCommand cmd = ParseCallCommandLine(
      {"select", "table=select r.RDB$FIELD_NAME from RDB$RELATION_FIELDS r where r.RDB$RELATION_NAME = :T",
       "qpara[]=T=RDB$RELATION_FIELDS"});
  const THttpReply reply = server_->Post(*BuildCall(cmd), "", true);
  ASSERT_EQ(reply.status, 200);
  EXPECT_TRUE(CompressedFrameAt(reply.body, 0));
  EXPECT_EQ(reply.body.back(), '\0');
}

// A server error goes to standard error as "Error: message", or "Error code: message" when it has
// a code, with exit 1 and nothing on standard output. A bad command line exits 2 without a URL, so
// no server is reached. --help exits 0.
TEST_F(CallToolTest, ErrorsGoToStandardErrorWithExitCodeOne) {
  const ToolRun run = RunTool({"--url", Url(), "getid", "seqname:integer=1"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: SEQName parameter required\n");

  const ToolRun unknown = RunTool({"--url", Url(), "nosuchfunction"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.err, "Error -32601: Function 'nosuchfunction' not found.\n");

  const ToolRun usage = RunTool({"getid", "seqname:bogus=1"});
  EXPECT_EQ(usage.exitCode, 2);
  const ToolRun help = RunTool({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Examples"), std::string::npos);
}

// ---- The TLS port ------------------------------------------------------------------

// A server with its TLS port on as well (a certificate made for the test),
// reached by vesk95-call, curl and Python's ssl module.
class CallToolTlsTest : public ::testing::Test {
protected:
  // The folder holds the certificate files, so it is created first and deleted after the server.
  // TlsPort "0" picks a free port, read back through TlsLocalPort.
  static void SetUpTestSuite() {
    folder_ = new testing::TempFolder("vesk95-call-tls");
    certificate_ = testing::MakeTestCertificate(folder_->Path(), "first");
    TServerSettings settings;
    settings.TlsPort = "0";
    settings.TlsCert = certificate_.cert;
    settings.TlsKey = certificate_.key;
    server_ = testing::TestServer::Start("", {}, settings).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete folder_;
    folder_ = nullptr;
  }
  static std::string Url() { return "https://127.0.0.1:" + server_->dm().httpSERVER().TlsLocalPort() + "/biolife"; }
  // Runs a shell command; its standard output.
  static ToolRun Shell(const std::string& command) {
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }
  static inline testing::TempFolder* folder_ = nullptr;
  static inline testing::TestCertificate certificate_;
  static inline testing::TestServer* server_ = nullptr;
};

TEST_F(CallToolTlsTest, SessionThroughTlsWithTheTrustedCertificateOnly) {
  // Without TLS in the client the rest cannot run, so the test stops here.
  ASSERT_TRUE(CallClientHasTls());
  const ToolRun logon = RunTool({"--url", Url(), "--cafile", certificate_.cert, "--session", "NEW", "Logon2",
                                 "UName=admin", "MA_DV2=DV01", "UPass=Mk@2024"});
  ASSERT_EQ(logon.exitCode, 0) << logon.err;
  ASSERT_EQ(logon.err.rfind("Session: ", 0), 0u) << logon.err;
  // The id follows the 9 characters of "Session: " and is 32 long.
  const std::string session = logon.err.substr(9, 32);
  EXPECT_NE(logon.out.find("Nguyễn Văn An"), std::string::npos) << logon.out;
  // The session goes on in a new connection.
  const ToolRun next = RunTool({"--url", Url(), "--cafile", certificate_.cert, "--session", session, "select",
                                "table=select count(*) from RDB$DATABASE"});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  // Reusing an existing session prints no session line, so standard error stays empty.
  EXPECT_EQ(next.err, "") << next.err;

  // Not trusted with another certificate, unless told not to check.
  const testing::TestCertificate other = testing::MakeTestCertificate(folder_->Path(), "other");
  const ToolRun untrusted = RunTool({"--url", Url(), "--cafile", other.cert, "getid", "seqname=GEN_X"});
  EXPECT_NE(untrusted.exitCode, 0);
  EXPECT_NE(untrusted.err.find("TLS handshake"), std::string::npos) << untrusted.err;
  const ToolRun insecure = RunTool({"--url", Url(), "--insecure", "select", "table=select 1 from RDB$DATABASE"});
  EXPECT_EQ(insecure.exitCode, 0) << insecure.err;
}

TEST_F(CallToolTlsTest, CurlAndPythonGetTheSameAnswerAsThePlainPort) {
  const TCallCommand cmd = ParseCallCommandLine({"select", "table=select RDB$RELATION_ID from RDB$DATABASE"});
  const std::string body = EncodeValue(*BuildCall(cmd));
  // The plain port's reply is the reference that the curl and Python bodies must match byte for
  // byte.
  const THttpReply plain = server_->Post(*BuildCall(cmd));
  ASSERT_EQ(plain.status, 200);
  const std::string file = (folder_->Path() / "call.bin").string();
  { std::ofstream(file, std::ios::binary) << body; }

  // "Content-Type:" with no value removes curl's default header, so the body is sent as the tool
  // sends it.
  const ToolRun curl = Shell("curl -sS -H 'Content-Type:' --tlsv1.2 --cacert '" + certificate_.cert + "' --data-binary @'" + file +
                             "' '" + Url() + "'");
  EXPECT_EQ(curl.exitCode, 0);
  EXPECT_EQ(curl.out, plain.body);
  // TLS 1.1 only: refused.
  const ToolRun old = Shell("curl -sS --tlsv1.1 --tls-max 1.1 --ciphers DEFAULT@SECLEVEL=0 --cacert '" +
                            certificate_.cert + "' '" + Url() + "' 2>/dev/null");
  EXPECT_NE(old.exitCode, 0);

  const std::string python =
      "import ssl,sys,http.client\n"
      "c=ssl.create_default_context(cafile=sys.argv[1])\n"
      "h=http.client.HTTPSConnection('127.0.0.1',int(sys.argv[2]),context=c)\n"
      "h.request('POST','/biolife',open(sys.argv[3],'rb').read())\n"
      "r=h.getresponse();sys.stdout.buffer.write(r.read())\n";
  const std::string script = (folder_->Path() / "call.py").string();
  { std::ofstream(script) << python; }
  // The script reads the CA file, the port and the body file from its arguments in that order.
  const ToolRun py = Shell("python3 '" + script + "' '" + certificate_.cert + "' " +
                           server_->dm().httpSERVER().TlsLocalPort() + " '" + file + "'");
  EXPECT_EQ(py.exitCode, 0);
  EXPECT_EQ(py.out, plain.body);
}

}  // namespace
}  // namespace vesk95
