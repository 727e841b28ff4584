// The server data module over real loopback HTTP: its log lines, the events it
// passes on, Start and Stop, and its leases of pooled connections.
#include "service/data_module.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "base/exception.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/db/demo_database.h"
#include "test_files.h"
#include "test_program.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;
using testing::Today;
using testing::WaitFor;
using namespace std::chrono_literals;


// A plain TCP client on the loopback address.
class TClient {
public:
  // Connects synchronously on its own io_context and records failure instead of throwing. A test
  // can therefore build a TClient against a stopped server and assert that Connected is false. The
  // port string is parsed with std::stoi, so it must be a decimal number such as the one Port()
  // returns.
  explicit TClient(const std::string& port) : FSocket(FIoc) {
    boost::system::error_code ec;
    FSocket.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::stoi(port))}, ec);
    FConnected = !ec;
    // The client's own port is what the server puts in its "++++" and "----" lines, so tests build
    // the expected log text from it.
    if (FConnected) FLocalPort = std::to_string(FSocket.local_endpoint(ec).port());
  }
  ~TClient() { Close(); }
  bool Connected() const { return FConnected; }
  const std::string& LocalPort() const { return FLocalPort; }
  // asio::write blocks until every byte is written or an error occurs. ASSERT_EQ inside a void
  // helper returns only from Send, but it still marks the test failed.
  void Send(const std::string& data) {
    boost::system::error_code ec;
    ASSERT_EQ(boost::asio::write(FSocket, boost::asio::buffer(data), ec), data.size()) << ec.message();
  }
  // Returns the bytes of a single read_some, at most 4096, or an empty string on any error,
  // including the server closing the connection. Tests only look at the start of the reply, so a
  // longer answer cut at the buffer size still serves.
  std::string ReceiveSome() {
    char buf[4096];
    boost::system::error_code ec;
    const std::size_t n = FSocket.read_some(boost::asio::buffer(buf), ec);
    return ec ? std::string() : std::string(buf, n);
  }
  // Errors are ignored so Close can run twice: once from a test and once more from the destructor.
  void Close() {
    boost::system::error_code ec;
    FSocket.close(ec);
  }

private:
  boost::asio::io_context FIoc;
  boost::asio::ip::tcp::socket FSocket;
  bool FConnected = false;
  std::string FLocalPort;
};

// Accepts requests for "/upload", reads their bodies and answers when complete.
class TUploadLink : public TRtcAbsDataServerLink {
public:
  // Claims only requests whose file name is exactly "/upload". It becomes the connection's active
  // link before Accept so that the body's chunks are delivered to DataReceived.
  bool CheckRequest(TRtcConnection& Sender) override {
    if (Sender.Request().FileName() != "/upload") return false;
    Sender.setActiveLink(this);
    Sender.Accept();
    return true;
  }
  // Adds each chunk's size to the running count. It answers only once the request reports itself
  // complete, so a body cut short never gets a reply.
  void DataReceived(TRtcConnection& Sender) override {
    received += Sender.ReadEx().size();
    if (Sender.Request().Complete()) Sender.Write();
  }
  // Total body bytes read by this link over all of its requests.
  std::atomic<std::size_t> received{0};
};

// Port "0" lets the operating system choose a free port, so tests never collide. Port() reads back
// the port actually bound.
TServerSettings AnyPort() {
  TServerSettings settings;
  settings.Port = "0";
  return settings;
}

class DataModule : public ::testing::Test {
protected:
  // The log path is set before logging is enabled, and both come before the module is built, so
  // everything the module writes lands in app/LOG inside the temporary folder.
  void SetUp() override {
    app = tmp.Path();
    SetLogProgramPath(app / "vesk95-server");
    EnableLogging();
    dm = std::make_unique<TdmdmSrvr>(TdmdmSrvr::TLocationErrorHandler{}, app / "vesk95-server", settings);
  }
  // The module is destroyed before logging is switched off, so lines written while it shuts down
  // still reach the file.
  void TearDown() override {
    dm.reset();
    DisableLogging();
  }
  // Rereads the whole day file on every call. The name is the program name plus Today(), matching
  // what SetLogProgramPath set up.
  std::string Log() const { return testing::ReadAll(app / "LOG" / ("vesk95-server." + Today() + ".log")); }
  // Polls because a line for a client action may only appear after the action has returned to the
  // test.
  bool LogHas(const std::string& text) {
    return WaitFor([&] { return Log().find(text) != std::string::npos; });
  }
  // Counts overlapping matches, since each search restarts one character after the last hit: "aa"
  // occurs twice in "aaa".
  static std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
  // The bound port, not settings.Port, which stays "0".
  std::string Port() { return dm->httpSERVER().LocalPort(); }

  testing::TempFolder tmp{"vesk95-dm"};
  fs::path app;
  // Tests may change settings and then rebuild dm with them, as the listen-failure and password
  // tests do.
  TServerSettings settings = AnyPort();
  std::unique_ptr<TdmdmSrvr> dm;
};

// Two claims are checked: the pool exists by the time the server starts listening, and a second
// Start changes neither the pool, nor the port, nor the log.
TEST_F(DataModule, StartCreatesThePoolBeforeListeningAndASecondStartDoesNothing) {
  std::shared_ptr<TMORConnectionPool> poolAtListenStart;
  // FOnStart runs during Start, so a pool captured here proves the pool was created before
  // listening began.
  dm->FOnStart = [&](TRtcConnection&) { poolAtListenStart = dm->ConnectionPool(); };
  EXPECT_EQ(dm->ConnectionPool(), nullptr);

  dm->Start();
  ASSERT_TRUE(dm->httpSERVER().isListening());
  // With settings.Port "0", ServerPort echoes the configured string, while Port() gives the real
  // bound port.
  EXPECT_EQ(dm->httpSERVER().ServerPort(), settings.Port);  // the service port, "8585" unless set
  ASSERT_NE(poolAtListenStart, nullptr);
  EXPECT_EQ(poolAtListenStart->poolSize(), 200);
  EXPECT_EQ(poolAtListenStart->timeout(), 10000);
  const std::string port = Port();

  // A second Start on a running module.
  dm->Start();
  EXPECT_EQ(dm->ConnectionPool(), poolAtListenStart);
  EXPECT_EQ(Port(), port);
  // Exactly one STARTED line, matched with its CRLF ending, shows the second Start wrote nothing.
  EXPECT_EQ(Count(Log(), "; SERVER STARTED on Port " + port + " ...\r\n"), 1u) << Log();
}

TEST_F(DataModule, ConnectionsAreLoggedAndPassedOn) {
  std::atomic<int> connect{0}, disconnect{0}, clientConnect{0}, clientDisconnect{0};
  dm->FOnConnect = [&](TRtcConnection&) { ++connect; };
  dm->FOnDisconnect = [&](TRtcConnection&) { ++disconnect; };
  dm->FOnClientConnect = [&](TRtcConnection&) { ++clientConnect; };
  dm->FOnClientDisconnect = [&](TRtcConnection&) { ++clientDisconnect; };
  dm->Start();

  TClient client(Port());
  ASSERT_TRUE(client.Connected());
  // "[1 open]" is the number of open connections once this one is counted; it falls to "[0 open]"
  // after the close.
  EXPECT_TRUE(LogHas("; ++++ 127.0.0.1:" + client.LocalPort() + " [1 open]\r\n")) << Log();
  const std::string clientPort = client.LocalPort();
  client.Close();
  EXPECT_TRUE(LogHas("; ---- 127.0.0.1:" + clientPort + " [0 open]\r\n")) << Log();
  // The client-disconnect event may arrive after the "----" line, so it is waited for before the
  // other counters are read directly.
  EXPECT_TRUE(WaitFor([&] { return clientDisconnect == 1; }));
  EXPECT_EQ(connect, 1);
  EXPECT_EQ(disconnect, 1);
  EXPECT_EQ(clientConnect, 1);
  // A clean connect and close writes no error line at all.
  EXPECT_EQ(Log().find("ERR!"), std::string::npos);
}

TEST_F(DataModule, AClientDroppingItsBodyHalfwayLeavesTheIncompleteRequestLine) {
  TUploadLink upload;
  // The link lives on the stack. TDetach is declared after it, so its destructor runs first. It
  // drains the server's connections before removing the link, so no connection is left able to
  // reach the link after it is gone.
  dm->dtsvrLINK().AddChild(&upload);
  struct TDetach {
    TdmdmSrvr& dm;
    TUploadLink& link;
    ~TDetach() {
      dm.httpSERVER().Drain();
      dm.dtsvrLINK().RemoveChild(&link);
    }
  } detach{*dm, upload};
  dm->Start();
  // The header announces a 2048-byte body. The first client sends only 512 bytes of it, then its
  // scope ends and the connection closes mid-body.
  const std::string head =
      "POST /upload?part=1 HTTP/1.1\r\nHost: files.local:8585\r\nReferer: http://r/\r\n"
      "User-Agent: tester/1.0\r\nContent-Length: 2048\r\n\r\n";
  {
    TClient client(Port());
    client.Send(head + std::string(512, 'x'));
    // The server holds the bytes until the body is complete: wait until it has read them.
    ASSERT_TRUE(WaitFor([&] { return dm->httpSERVER().Stats().BytesIn() >= head.size() + 512; }));
  }
  // The line shows host and port from the Host header, status 0, the referer and agent, and "512
  // of 2048" bytes received.
  EXPECT_TRUE(LogHas("; ERR! 127.0.0.1 > files.local:8585 \"POST /upload?part=1\" 0 REF \"http://r/\" AGENT "
                     "\"tester/1.0\" > DISCONNECTED while receiving a Request (512 of 2048 bytes received).\r\n"))
      << Log();

  {
    // The same head with a full 2048-byte body completes the request, so TUploadLink answers and
    // the reply is 200.
    TClient client(Port());
    client.Send(head + std::string(2048, 'y'));
    EXPECT_NE(client.ReceiveSome().find("HTTP/1.1 200"), std::string::npos);
    const std::string clientPort = client.LocalPort();
    client.Close();
    // Waiting for the "----" line ensures the complete request is fully processed before the error
    // lines are counted.
    ASSERT_TRUE(LogHas("---- 127.0.0.1:" + clientPort));
  }
  // Once its connection is gone, nothing more is written for it.
  ASSERT_TRUE(WaitFor([&] { return dm->httpSERVER().TotalConnectionCount() == 0; }));
  // Only the dropped upload produced an error line; the complete request and its close added none.
  EXPECT_EQ(Count(Log(), "ERR!"), 1u) << Log();
}

TEST_F(DataModule, ABodyPastTheLimitIsRefusedAndLoggedAsIncomplete) {
  TUploadLink upload;
  dm->dtsvrLINK().AddChild(&upload);
  // Declared after upload, so this destructor resets dm before the link goes out of scope.
  struct TEnd {  // the module goes (draining its connections) before the link
    std::unique_ptr<TdmdmSrvr>& dm;
    ~TEnd() { dm.reset(); }
  } end{dm};
  // With a 1000-byte limit, a request announcing 5000 bytes is answered 413 after only 100 body
  // bytes were sent. Its log line reads "0 of 5000" because those bytes were never taken into the
  // request.
  dm->httpSERVER().setMaxBodySize(1000);
  dm->Start();
  {
    TClient client(Port());
    client.Send("POST /upload HTTP/1.1\r\nHost: big.local\r\nContent-Length: 5000\r\n\r\n" + std::string(100, 'x'));
    EXPECT_EQ(client.ReceiveSome().rfind("HTTP/1.1 413 Request Entity Too Large\r\n", 0), 0u);
  }
  EXPECT_TRUE(LogHas("; ERR! 127.0.0.1 > big.local \"POST /upload\" 0 REF \"\" AGENT \"\" > DISCONNECTED while "
                     "receiving a Request (0 of 5000 bytes received).\r\n"))
      << Log();
  // A body of exactly 1000 bytes is accepted, so the limit is inclusive.
  TClient client(Port());
  client.Send("POST /upload HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'y'));
  EXPECT_EQ(client.ReceiveSome().rfind("HTTP/1.1 200", 0), 0u);
}

// A listening acceptor holds a free port. The module is then rebuilt to listen on that same port,
// which makes its listen fail.
TEST_F(DataModule, AListenFailureIsLoggedAndPassedOn) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor blocker(ioc);
  blocker.open(boost::asio::ip::tcp::v4());
  blocker.bind({boost::asio::ip::address_v4::any(), 0});
  blocker.listen(1);
  settings.Port = std::to_string(blocker.local_endpoint().port());
  dm = std::make_unique<TdmdmSrvr>(TdmdmSrvr::TLocationErrorHandler{}, app / "vesk95-server", settings);

  std::string passedOn;
  // ExceptionClassName gives the class of the exception the module passes to FOnError.
  dm->FOnError = [&](TRtcConnection&, const std::exception& e) { passedOn = ExceptionClassName(e); };
  dm->Start();
  // The blocker is closed only after Start has returned and the failure has happened.
  blocker.close();
  EXPECT_FALSE(dm->httpSERVER().isListening());
  EXPECT_EQ(passedOn, "ERtcSocketError");
  // The stored message begins with the exception's class name followed by '>'.
  EXPECT_EQ(dm->ListenErrorMessage().rfind("ERtcSocketError>", 0), 0u) << dm->ListenErrorMessage();
  EXPECT_NE(Log().find("; Error starting Web Server!\r\nERtcSocketError>"), std::string::npos) << Log();
}

TEST_F(DataModule, StopEndsListeningFreesThePoolAndSwitchesLoggingOff) {
  bool stoppedLineBeforeSlot = true;
  // Runs inside Stop and records whether the stopped line was already written. It starts as true,
  // so a slot that never ran would also fail the check below, which expects the line to come after
  // the slot.
  dm->FOnStop = [&](TRtcConnection&) { stoppedLineBeforeSlot = Log().find("SERVER STOPPED.") != std::string::npos; };
  dm->Start();
  const std::string port = Port();
  dm->Stop();

  EXPECT_FALSE(dm->httpSERVER().isListening());
  EXPECT_FALSE(stoppedLineBeforeSlot);
  EXPECT_EQ(dm->ConnectionPool(), nullptr);
  EXPECT_FALSE(LoggingEnabled());
  const std::string log = Log();
  // 17 is the length of "SERVER STOPPED.\r\n" (15 characters plus CRLF), so this checks that the
  // line is the last thing in the log.
  EXPECT_EQ(log.substr(log.size() - 17), "SERVER STOPPED.\r\n");
  EXPECT_FALSE(TClient(port).Connected());

  // With the pool freed, a lease tests false instead of throwing.
  EXPECT_FALSE(LeaseConnection(*dm));
  // Logging is now off, so this line is never written and the file stays byte-for-byte the same.
  WriteLogLine(std::string_view("after stop"));
  EXPECT_EQ(Log(), log);
}

TEST_F(DataModule, StopWhileTheListenerIsLostStopsItForGood) {
#ifdef _WIN32
  GTEST_SKIP() << "a listening socket that is shut down keeps accepting on Windows: the listener cannot be lost this way";
#endif
  dm->Start();
  const std::string port = Port();
  // Closes the listening socket behind the module's back. isListening turns false while
  // WantsToListen stays true, so Stop must clear that intent as well for the port to stay closed.
  dm->httpSERVER().DropListenerForTest();
  ASSERT_TRUE(WaitFor([&] { return !dm->httpSERVER().isListening(); }));
  EXPECT_TRUE(dm->httpSERVER().WantsToListen());
  dm->Stop();
  EXPECT_FALSE(dm->httpSERVER().WantsToListen());
  // Stop still writes its line once, even though the listener was already gone.
  EXPECT_EQ(Count(Log(), "SERVER STOPPED.\r\n"), 1u) << Log();
  EXPECT_FALSE(TClient(port).Connected());
}

TEST_F(DataModule, ALeaseKeepsItsPoolUsableAfterStopFreedIt) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a Windows Firebird client (fbclient.dll), which this build does not have";
#endif
  // Builds the demo database at the module's own file with its client library; a lease needs a
  // reachable database.
  ASSERT_TRUE(EnsureDemoDatabase(dm->DatabaseFile(), dm->ClientLibrary()));
  dm->Start();
  std::optional<TConnectionLease> lease = LeaseConnection(*dm);
  ASSERT_TRUE(*lease);
  // The first lease takes slot 0 and marks it Lent.
  EXPECT_EQ(lease->ConnID(), 0);
  EXPECT_EQ(dm->ConnectionPool()->slot(0).state, TSlotState::Lent);

  // Stop drops the module's pointer to the pool, yet the lease still holds its connection: the
  // query below runs and returns 7.
  dm->Stop();
  EXPECT_EQ(dm->ConnectionPool(), nullptr);
  TDbQuery q(&lease->Connection());
  q.setSQL(std::string_view("select 7 from rdb$database"));
  q.open();
  EXPECT_EQ(q.field(0).asInteger(), 7);
  q.close();
  // The lease is released after the pool has left the module.
  lease.reset();
}

TEST_F(DataModule, AFailedConnectReachesTheCallerWithoutThePassword) {
  dm.reset();
  std::ofstream(app / "server.txt") << "SERVERIP:127.0.0.1\nSERVERPATH:/nowhere/\n";
  settings.DbPassword = "Zq9-not-to-be-seen";
  dm = std::make_unique<TdmdmSrvr>(TdmdmSrvr::TLocationErrorHandler{}, app / "vesk95-server", settings);
  dm->Start();
  std::string message;
  try {
    // A failed connect reaches the caller as an exception; a lease returned here fails the test.
    TConnectionLease lease = LeaseConnection(*dm);
    ADD_FAILURE() << "connected";
  } catch (const std::exception& e) {
    message = Utf16ToUtf8(ExceptionMessage(e));
  }
  EXPECT_FALSE(message.empty());
  // The password appears neither in the caller's message nor anywhere in the log; checking the
  // "Zq9" prefix also rules out partial echoes.
  EXPECT_EQ(message.find("Zq9"), std::string::npos) << message;
  EXPECT_NE(Log().find("; Create conn\r\n"), std::string::npos) << Log();
  EXPECT_NE(Log().find("; Error:"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("Zq9"), std::string::npos) << Log();
  // The failed connect leaves slot 0 Free again, not held.
  EXPECT_EQ(dm->ConnectionPool()->slot(0).state, TSlotState::Free);
}

}  // namespace
}  // namespace vesk95
