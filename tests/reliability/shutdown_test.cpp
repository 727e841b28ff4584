// The stop of the real server program on SIGTERM while requests run: the
// listener closes and idle keep-alive connections close at once; a request in
// flight is answered in full (with "Connection: close") before the program
// exits; a statement still running at the stop time is cancelled through the
// engine and its client answered with the engine's error; a request of very
// many calls stops between two calls and is answered with the results of the
// calls that ran and one error value for the rest.
//
// The program uses the Firebird server (VESK95_TEST_FBSERVER; skipped without
// it), so that the test sees through its own connection when a statement runs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "call_errors.h"
#include "fixtures/test_database.h"
#include "platform/db/query.h"
#include "rpc/server_module.h"
#include "test_program.h"
#include "tools/call_values.h"
#include "tools/http_client.h"
#include "values/dataset.h"
#include "values/function_info.h"
#include "values/value.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Accepts;
using testing::ChildLeakOptions;
using testing::ConnectLoopback;
using testing::FreePort;
using testing::ReadAll;
using testing::WaitExit;
using testing::WaitFor;

std::unique_ptr<TRtcFunctionInfo> SelectCall(const std::string& sql) {
  auto call = std::make_unique<TRtcFunctionInfo>();
  call->setFunctionName(u"select");
  call->setAsText(u"table", Utf8ToUtf16(sql));
  return call;
}

// A raw HTTP exchange on a fresh connection: sends the request and reads
// until the server closes the connection (or 120 s pass).
struct TRawExchange {
  std::string reply;  // every byte the server sent
  Clock::time_point closedAt;

  std::string Head() const { return reply.substr(0, reply.find("\r\n\r\n")); }
  std::string Body() const {
    const auto end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
  }
};

TRawExchange Exchange(const std::string& port, const std::string& request) {
  TRawExchange out;
  const int fd = ConnectLoopback(port);
  if (fd < 0) return out;
  timeval limit{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.reply.append(buffer, static_cast<std::size_t>(n));
  }
  out.closedAt = Clock::now();
  ::close(fd);
  return out;
}

std::string PostRequest(const std::string& body) {
  return "POST /biolife HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

class ShutdownTest : public ::testing::Test {
protected:
  void SetUp() override {
    host = testing::TestServerHost();
    if (host.empty()) GTEST_SKIP() << "VESK95_TEST_FBSERVER is not set";
    database = testing::TestDatabase::Create(host);
    app = database->folder();
    fs::rename(database->path(), app / "MORVA.FDB");
    std::ofstream(app / "server.txt") << "SERVERIP:" << host << "\r\nSERVERPATH:" << app.string() << "\r\n";
    program = app / "vesk95-server";
    fs::copy_file(VESK95_SERVER_PROGRAM, program);
    TDbConnectionSettings settings = database->settings();
    settings.database = (app / "MORVA.FDB").string();
    own = std::make_unique<TDbConnection>(settings);
    own->connect();
  }
  void TearDown() override { testing::KillChild(pid); }

  // Starts the program in desktop mode without a display, with env added,
  // and waits until it accepts connections.
  void StartServer(std::map<std::string, std::string> env = {}) {
    port = FreePort();
    env["VESK95_PORT"] = port;
    env["VESK95_DB_PASSWORD"] = testing::TestServerPassword();
    env["LSAN_OPTIONS"] = ChildLeakOptions(app);
    pid = testing::Spawn({program.string()}, env, app / "server.out");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return Accepts(port); }, 60s)) << ReadAll(app / "server.out");
  }

  std::string Scalar(const std::string& sql) {
    TDbQuery query(own.get());
    query.setSQL(Utf8ToUtf16(sql));
    query.open();
    const std::string text = Utf16ToUtf8(query.field(0).asWideString());
    query.close();
    own->commit();
    return text;
  }

  // Whether a statement whose text holds the mark runs at this moment. The
  // mark is put together at run time, so that this statement does not hold it.
  bool Running(const std::string& mark) {
    return Scalar("select count(*) from mon$statements where mon$state = 1 and mon$sql_text containing '" +
                  mark.substr(0, 1) + "' || '" + mark.substr(1) + "'") != "0";
  }

  // Sends SIGTERM; the moment it was sent.
  Clock::time_point Terminate() {
    EXPECT_EQ(::kill(pid, SIGTERM), 0);
    return Clock::now();
  }

  // Waits for the exit (at most limit); the exit status, -1 when still running.
  int Exit(std::chrono::milliseconds limit, Clock::time_point& at) {
    const int status = WaitExit(pid, limit);
    at = Clock::now();
    if (status != -1) pid = -1;
    return status;
  }

  std::string host, port;
  std::unique_ptr<testing::TestDatabase> database;
  std::unique_ptr<TDbConnection> own;
  fs::path app, program;
  pid_t pid = -1;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A select that runs a few seconds gets its full answer; meanwhile new
// connections are refused and an idle keep-alive connection is closed at once.
TEST_F(ShutdownTest, ARequestInFlightIsAnsweredInFullBeforeTheProgramExits) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const long long types = std::stoll(Scalar("select count(*) from rdb$types"));

  // An idle keep-alive connection: one request answered, the connection kept.
  const int idle = ConnectLoopback(port);
  ASSERT_GE(idle, 0);
  const std::string probe = PostRequest(EncodeValue(*SelectCall("select 1 from rdb$database")));
  ASSERT_EQ(::send(idle, probe.data(), probe.size(), MSG_NOSIGNAL), static_cast<ssize_t>(probe.size()));
  std::string first;
  char buffer[4096];
  while (first.find("\r\n\r\n") == std::string::npos || first.size() < first.find("\r\n\r\n") + 4) {
    const ssize_t n = ::recv(idle, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    first.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_EQ(first.rfind("HTTP/1.1 200", 0), 0u) << first;

  const std::string sql = "select count(*) as stop_mark_1 from rdb$types a, rdb$types b, rdb$types c";
  auto answer = std::async(std::launch::async, [&] { return Exchange(port, PostRequest(EncodeValue(*SelectCall(sql)))); });
  ASSERT_TRUE(WaitFor([&] { return Running("stop_mark_1"); }, 60s));
  const Clock::time_point term = Terminate();

  // The idle connection is closed while the select still runs (the rest of
  // the first answer, if any, then the end of the stream).
  timeval limit{10, 0};
  ::setsockopt(idle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ssize_t n;
  while ((n = ::recv(idle, buffer, sizeof buffer, 0)) > 0) {
  }
  EXPECT_EQ(n, 0) << "the idle connection was not closed";
  const Clock::time_point idleClosed = Clock::now();
  ::close(idle);
  EXPECT_TRUE(WaitFor([&] { return !Accepts(port); }, 5s)) << "still accepting";

  const TRawExchange reply = answer.get();
  Clock::time_point exited;
  const int status = Exit(60s, exited);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ReadAll(app / "server.out");

  ASSERT_EQ(reply.reply.rfind("HTTP/1.1 200", 0), 0u) << reply.reply.substr(0, 200);
  EXPECT_NE(reply.Head().find("Connection: close"), std::string::npos) << reply.Head();
  const auto values = DecodeResponseBody(reply.Body());
  ASSERT_EQ(values.size(), 1u);
  TRtcDataSet* rows = values.front()->asDataSet();
  ASSERT_NE(rows, nullptr) << ErrorText(*values.front());
  rows->First();
  EXPECT_EQ(rows->asLargeInt(u"STOP_MARK_1"), types * types * types);

  EXPECT_LT(idleClosed, reply.closedAt) << "the idle connection waited for the request in flight";
  EXPECT_LE(reply.closedAt, exited);
  std::printf("[ figures ] answered %.1f s and exited %.1f s after SIGTERM; the idle connection closed after %.2f s\n",
              Seconds(reply.closedAt - term), Seconds(exited - term), Seconds(idleClosed - term));
}

// A statement still running at the stop time is cancelled through the engine;
// its client gets the engine's error as the call's value, and the program
// exits within the stop time plus a few seconds.
TEST_F(ShutdownTest, AStatementPastTheStopTimeIsCancelledAndItsClientAnswered) {
  ASSERT_NO_FATAL_FAILURE(StartServer({{"VESK95_STOP_SECONDS", "2"}}));
  // Billions of rows: it runs far longer than the test.
  const std::string sql =
      "select count(*) as stop_mark_2 from rdb$types a, rdb$types b, rdb$types c, rdb$types d";
  auto answer = std::async(std::launch::async, [&] { return Exchange(port, PostRequest(EncodeValue(*SelectCall(sql)))); });
  ASSERT_TRUE(WaitFor([&] { return Running("stop_mark_2"); }, 60s));
  const Clock::time_point term = Terminate();

  const TRawExchange reply = answer.get();
  Clock::time_point exited;
  const int status = Exit(30s, exited);
  ASSERT_NE(status, -1) << "not exited 30 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ReadAll(app / "server.out");
  EXPECT_LT(exited - term, 2s + 8s);
  EXPECT_GE(reply.closedAt - term, 2s) << "cancelled before the stop time";

  ASSERT_EQ(reply.reply.rfind("HTTP/1.1 200", 0), 0u) << reply.reply.substr(0, 200);
  const auto values = DecodeResponseBody(reply.Body());
  ASSERT_EQ(values.size(), 1u);
  EXPECT_NE(ErrorText(*values.front()).find("cancelled"), std::string::npos) << ErrorText(*values.front());
  EXPECT_FALSE(Running("stop_mark_2"));
  std::printf("[ figures ] answered %.1f s and exited %.1f s after SIGTERM (stop time 2 s)\n",
              Seconds(reply.closedAt - term), Seconds(exited - term));
}

// A body of 1,000,000 getid calls stops between two calls: the calls that ran
// are answered with their ids, the rest with one error value, and the
// sequence moved by exactly the calls answered.
TEST_F(ShutdownTest, ARequestOfManyCallsStopsBetweenCallsAndIsAnswered) {
  constexpr int kCalls = 1000000;
  // A limit of calls per request would end the request before the stop does.
  ASSERT_NO_FATAL_FAILURE(StartServer({{"VESK95_MAX_CALLS", std::to_string(kCalls)}}));
  const long long start = std::stoll(Scalar("select gen_id(GEN_TAISAN, 0) from rdb$database"));

  TRtcFunctionInfo call;
  call.setFunctionName(u"getid");
  call.setAsText(u"seqname", u"GEN_TAISAN");
  const std::string one = EncodeValue(call);
  std::string body;
  body.reserve(one.size() * kCalls);
  for (int i = 0; i < kCalls; ++i) body += one;
  TCallUrl url;
  url.port = port;
  auto answer = std::async(std::launch::async, [&] { return SendHttp(url, {}, CompressFrame(body)); });
  ASSERT_TRUE(WaitFor([&] { return std::stoll(Scalar("select gen_id(GEN_TAISAN, 0) from rdb$database")) > start; },
                      60s));
  const Clock::time_point term = Terminate();

  const THttpReply reply = answer.get();
  const Clock::time_point answered = Clock::now();
  Clock::time_point exited;
  const int status = Exit(30s, exited);
  ASSERT_NE(status, -1) << "not exited 30 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ReadAll(app / "server.out");

  ASSERT_EQ(reply.status, 200);
  const auto values = DecodeResponseBody(reply.body);
  ASSERT_GE(values.size(), 2u);
  ASSERT_LT(values.size(), static_cast<std::size_t>(kCalls));
  const std::size_t ran = values.size() - 1;
  for (std::size_t i = 0; i < ran; ++i)
    ASSERT_EQ(values[i]->asLargeInt(), start + 1 + static_cast<long long>(i)) << "call " << i << ": "
                                                                               << ErrorText(*values[i]);
  EXPECT_EQ(ErrorText(*values.back()), TRtcServerModule::kStoppingMessage);
  EXPECT_EQ(std::stoll(Scalar("select gen_id(GEN_TAISAN, 0) from rdb$database")), start + static_cast<long long>(ran));
  std::printf("[ figures ] %zu of %d calls ran; answered %.1f s and exited %.1f s after SIGTERM\n", ran, kCalls,
              Seconds(answered - term), Seconds(exited - term));
}

}  // namespace
}  // namespace vesk95
