// Tests of the HTTP server component over real loopback connections: request
// and response handling, keep-alive, rejected and malformed requests, events
// with the data the server's log lines need, listening and listener restart.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "platform/http/http_server.h"
#include "platform/http/http_test_client.h"
#include "platform/http/http_test_log.h"
#include "test_files.h"
#include "test_program.h"

namespace vesk95 {
namespace {

using testing::HttpReply;
using testing::HttpTestClient;
using namespace std::chrono_literals;

// Answers requests for "/echo": the body names what the request carried.
// "throw=check|data|done" makes CheckRequest, DataReceived or ResponseDone throw.
class EchoLink : public TRtcAbsDataServerLink {
public:
  // The link marks itself active before deciding, and it declines every other path. The comparison
  // is case sensitive, so "/ECHO" is refused. throw=check throws before Accept, so such a request
  // is never accepted.
  bool CheckRequest(TRtcConnection& Sender) override {
    Sender.setActiveLink(this);
    if (Sender.Request().FileName() != "/echo") return false;
    if (Sender.Request().QueryValue("throw") == "check") throw std::runtime_error("no check");
    Sender.Accept();
    return true;
  }
  // "inplace=1" asks to be answered on the network thread.
  bool AnswersInPlace(TRtcConnection& Sender) override { return Sender.Request().QueryValue("inplace") == "1"; }
  void Call_ResponseDone(TRtcConnection& Sender) override {
    if (Sender.Request().QueryValue("throw") == "done") throw 42;
  }
  // DataReceived may run more than once per request while bytes arrive. Each call adds what ReadEx
  // returns to the connection's entry in FStates, under FLock. The link answers only once the
  // request is complete, and it then erases the entry so that the next request on the same
  // connection starts from an empty body and a zero call count.
  void DataReceived(TRtcConnection& Sender) override {
    if (Sender.Request().QueryValue("throw") == "data") throw ERtcSocketError("no data");
    std::string body;
    int calls = 0;
    {
      std::lock_guard<std::mutex> guard(FLock);
      State& st = FStates[&Sender];
      ++st.dataCalls;
      st.body += Sender.ReadEx();
      // Until the request is complete, the partial body stays in FStates and nothing is written.
      if (!Sender.Request().Complete()) return;
      body = std::move(st.body);
      calls = st.dataCalls;
      FStates.erase(&Sender);
    }
    const TRtcRequest& r = Sender.Request();
    // wait=1 blocks this request until Release is called or 10 s pass. FWaiting counts the blocked
    // requests for WaitUntilWaiting. FRelease stays true until Reset, so any later wait=1 request
    // passes straight through.
    if (r.QueryValue("wait") == "1") {
      std::unique_lock<std::mutex> lock(FLock);
      ++FWaiting;
      FCond.notify_all();
      FCond.wait_for(lock, 10s, [this] { return FRelease; });
    }
    // The link's own reason phrase is sent exactly as given; the test checks "Bad Request." with
    // status 404.
    if (r.QueryValue("status") == "404") Sender.Response().setStatus(404, "Bad Request.");
    // delay is in milliseconds and is passed to setSendDelay for this response only. std::stoi
    // throws on a value that is not a number.
    if (r.HasQueryValue("delay")) Sender.Response().setSendDelay(std::chrono::milliseconds(std::stoi(r.QueryValue("delay"))));
    Sender.Response().setCookie("ID", "ABC");
    Sender.Response().setCookie("Other", "1");
    // The answer is Method|FileName|Name|ContentLength|bytes received|DataReceived calls|body. For
    // example, POST /echo?name=x%20y carrying "hello" gives "POST|/echo|x y|5|5|1|hello". "Name"
    // finds "name" because value names are upper-cased. A chunked request reports 0 as its
    // ContentLength.
    Sender.WriteEx(r.Method() + "|" + r.FileName() + "|" + r.QueryValue("Name") + "|" +
                   std::to_string(r.ContentLength()) + "|" + std::to_string(body.size()) + "|" +
                   std::to_string(calls) + "|" + body);
    Sender.Write();
  }
  // Waits (bounded) until that many requests wait; false if they never do.
  bool WaitUntilWaiting(int requests = 1) {
    // The wait is bounded at 10 s, so a test whose request never arrives fails instead of hanging.
    std::unique_lock<std::mutex> lock(FLock);
    return FCond.wait_for(lock, 10s, [&] { return FWaiting >= requests; });
  }
  void Release() {
    std::lock_guard<std::mutex> guard(FLock);
    FRelease = true;
    FCond.notify_all();
  }
  // For a next round of waiting requests.
  void Reset() {
    // Needed between rounds, because FRelease would otherwise let every later wait=1 request
    // through and FWaiting keeps counting up.
    std::lock_guard<std::mutex> guard(FLock);
    FRelease = false;
    FWaiting = 0;
  }

private:
  struct State {
    std::string body;
    int dataCalls = 0;
  };
  // Entries are keyed by connection, so bodies arriving on several connections at once never mix.
  std::map<TRtcConnection*, State> FStates;  // requests whose body is arriving
  std::mutex FLock;
  std::condition_variable FCond;
  int FWaiting = 0;
  bool FRelease = false;
};

using testing::TempLog;

// A copy of what OnDisconnect saw on the connection's last request. openAtDisconnecting is the
// connection count recorded by the OnDisconnecting event just before it.
struct Disconnect {
  std::string peer, host, method, uri, referer, agent;
  std::uint64_t announced = 0, received = 0;
  int openAtDisconnecting = 0;
};

class HttpServerTest : public ::testing::Test {
protected:
  // Port "0" lets the system pick a free port, which LocalPort then reports. Each event handler
  // records under FLock. OnDisconnect also notifies FCond so that WaitDisconnects can wake.
  // FOpenAtDisconnecting holds the latest OnDisconnecting value until OnDisconnect copies it.
  void SetUp() override {
    FServer.setServerPort("0");
    FServer.AddLink(&FLink);
    FServer.OnConnecting = [this](TRtcConnection& c) {
      std::lock_guard<std::mutex> g(FLock);
      // The record reads "address:port [count]". The test expects "[1]" for a single client, so
      // the count already includes the connection being reported.
      FConnecting.push_back(c.PeerAddr() + ":" + c.PeerPort() + " [" + std::to_string(c.TotalConnectionCount()) + "]");
    };
    FServer.OnDisconnecting = [this](TRtcConnection& c) {
      std::lock_guard<std::mutex> g(FLock);
      FOpenAtDisconnecting = c.TotalConnectionCount();
    };
    FServer.OnDisconnect = [this](TRtcConnection& c) {
      std::lock_guard<std::mutex> g(FLock);
      const TRtcRequest& r = c.Request();
      FDisconnects.push_back({c.PeerAddr(), r.Host(), r.Method(), r.URI(), r.Referer(), r.Agent(), r.ContentLength(),
                              r.ContentIn(), FOpenAtDisconnecting});
      FCond.notify_all();
    };
    ASSERT_TRUE(FServer.Listen());
    FPort = static_cast<unsigned short>(std::stoi(FServer.LocalPort()));
  }

  // Waits up to 10 s for at least n disconnect records. It returns false when they do not arrive.
  bool WaitDisconnects(std::size_t n) {
    std::unique_lock<std::mutex> lock(FLock);
    return FCond.wait_for(lock, 10s, [&] { return FDisconnects.size() >= n; });
  }

  // Each call uses a new connection, so a later check also shows that the server still accepts new
  // clients.
  HttpReply Echo(const std::string& target = "/echo", const std::string& body = {}) {
    HttpTestClient client(FPort);
    return client.Request("POST", target, body);
  }

  EchoLink FLink;
  std::mutex FLock;
  std::condition_variable FCond;
  std::vector<std::string> FConnecting;
  std::vector<Disconnect> FDisconnects;
  int FOpenAtDisconnecting = -1;
  unsigned short FPort = 0;
  TRtcHttpServer FServer;  // last: its events use the members above until it is gone
};

TEST_F(HttpServerTest, AnswersWithStatusCookiesAndExactContentLength) {
  HttpTestClient client(FPort);
  HttpReply r = client.Request("POST", "/echo?name=x%20y&Other=2", "hello");
  ASSERT_FALSE(r.closed);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reason, "OK");
  // The body is read back as method POST, path /echo, the decoded name "x y", Content-Length 5, 5
  // bytes received in one call, and then the body itself.
  EXPECT_EQ(r.body, "POST|/echo|x y|5|5|1|hello");
  EXPECT_EQ(r.contentLength, std::to_string(r.body.size()));
  EXPECT_EQ(r.cookies, (std::vector<std::string>{"ID=ABC", "Other=1"}));

  // Keep-alive: a second request on the same connection, with a status of the link's own.
  r = client.Request("GET", "/echo?status=404");
  ASSERT_FALSE(r.closed);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.reason, "Bad Request.");
  // A GET without a body still reaches DataReceived exactly once, with 0 announced and 0 received.
  EXPECT_EQ(r.body, "GET|/echo||0|0|1|");
}

// The 300000-byte body arrives in two sends with a pause between them. The count field must still
// be 1, which shows that the server holds the request until the body is complete before calling
// the link.
TEST_F(HttpServerTest, HoldsTheRequestUntilTheBodyIsComplete) {
  HttpTestClient client(FPort);
  const std::string body(300000, 'b');
  client.Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 300000\r\n\r\n" + body.substr(0, 1000));
  std::this_thread::sleep_for(100ms);
  client.Send(body.substr(1000));
  HttpReply r = client.Read();
  ASSERT_FALSE(r.closed);
  const std::string head = "POST|/echo||300000|300000|";
  ASSERT_EQ(r.body.substr(0, head.size()), head);
  // bar ends the calls field that follows the fixed prefix, and everything after it is the echoed
  // body.
  const auto bar = r.body.find('|', head.size());
  // The bytes came in several parts; the link sees the request once, whole.
  EXPECT_EQ(std::stoi(r.body.substr(head.size(), bar - head.size())), 1);
  EXPECT_EQ(r.body.substr(bar + 1), body);
}

// The server must send the interim 100 response before the client sends any body bytes.
TEST_F(HttpServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
  HttpTestClient client(FPort);
  client.Send("POST /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  EXPECT_EQ(client.Read().status, 100);
  client.Send("abc");
  HttpReply r = client.Read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "POST|/echo||3|3|1|abc");
}

TEST_F(HttpServerTest, ChunkedBodyIsCollected) {
  HttpTestClient client(FPort);
  client.Send("POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  HttpReply r = client.Read();
  ASSERT_FALSE(r.closed);
  // "POST|/echo||0|5|" is 16 characters long. A chunked request shows 0 announced and 5 bytes
  // collected from chunks of 3 and 2.
  EXPECT_EQ(r.body.substr(0, 16), "POST|/echo||0|5|");
  EXPECT_EQ(r.body.substr(r.body.size() - 5), "abcde");
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
  HttpTestClient client(FPort);
  // Four requests arrive in one send. The last one announces 4 bytes but carries only "wx", and
  // "yz" follows later, so the fourth answer must wait for it without disturbing the first three.
  client.Send(
      "POST /echo?name=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"
      "GET /echo?name=2 HTTP/1.1\r\nHost: h\r\n\r\n"
      "POST /echo?name=3 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nde\r\n0\r\n\r\n"
      "POST /echo?name=4 HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nwx");
  EXPECT_EQ(client.Read().body, "POST|/echo|1|3|3|1|abc");
  EXPECT_EQ(client.Read().body, "GET|/echo|2|0|0|1|");
  const std::string chunked = client.Read().body;
  // The 17-character prefix is the method, the path, name 3, 0 announced and 2 received.
  EXPECT_EQ(chunked.substr(0, 17), "POST|/echo|3|0|2|");
  EXPECT_EQ(chunked.substr(chunked.size() - 3), "|de");
  std::this_thread::sleep_for(50ms);
  client.Send("yz");
  HttpReply last = client.Read();
  ASSERT_FALSE(last.closed);
  EXPECT_EQ(last.body.substr(0, 17), "POST|/echo|4|4|4|");
  EXPECT_EQ(last.body.substr(last.body.size() - 4), "wxyz");
}

// A request that arrives while the one before it runs (pipelined, or sent
// early) waits for it, whether it would run on a worker or in place, and is
// then read without the client sending anything more.
TEST_F(HttpServerTest, RequestsArrivingWhileOneRunsAreAnsweredInOrder) {
  // The same sequence runs twice: once with the second request on a worker, once with it in place.
  // Either way it must queue behind the blocked first request.
  for (const char* next : {"/echo?name=2", "/echo?name=2&inplace=1"}) {
    HttpTestClient client(FPort);
    client.Send(HttpTestClient::RequestText("GET", "/echo?wait=1&name=1", "", ""));
    ASSERT_TRUE(FLink.WaitUntilWaiting()) << next;
    client.Send(HttpTestClient::RequestText("GET", next, "", "") +
                HttpTestClient::RequestText("GET", "/echo?inplace=1&name=3", "", ""));
    std::this_thread::sleep_for(50ms);  // the bytes are in before the release
    FLink.Release();
    EXPECT_EQ(client.Read().body, "GET|/echo|1|0|0|1|") << next;
    EXPECT_EQ(client.Read().body, "GET|/echo|2|0|0|1|") << next;
    EXPECT_EQ(client.Read().body, "GET|/echo|3|0|0|1|") << next;
    // The next round needs wait=1 to block again.
    FLink.Reset();
  }
  // In place, on a fresh connection, with a body, and then on a worker again.
  HttpTestClient client(FPort);
  EXPECT_EQ(client.Request("POST", "/echo?inplace=1&name=a", "xyz").body, "POST|/echo|a|3|3|1|xyz");
  EXPECT_EQ(client.Request("POST", "/echo?name=b", "uv").body, "POST|/echo|b|2|2|1|uv");
}

// More connections become readable at once than one wake-up of a network
// thread handles: each is answered, twice on the same connection, whether its
// request runs in place or on a worker.
TEST_F(HttpServerTest, ManyConnectionsReadyAtOnceAreAllAnswered) {
  std::vector<std::unique_ptr<HttpTestClient>> clients;
  // There are 300 connections, with the odd-numbered ones answered in place. Every connection
  // sends before any reply is read.
  for (int i = 0; i < 300; ++i) clients.push_back(std::make_unique<HttpTestClient>(FPort));
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const std::string target = "/echo?name=" + std::to_string(i) + (i % 2 ? "&inplace=1" : "");
      clients[i]->Send(HttpTestClient::RequestText("GET", target, "", ""));
    }
    for (std::size_t i = 0; i < clients.size(); ++i)
      ASSERT_EQ(clients[i]->Read().body, "GET|/echo|" + std::to_string(i) + "|0|0|1|") << "round " << round;
  }
}

TEST_F(HttpServerTest, BadInputClosesTheConnectionAndTheServerGoesOn) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each case must end with the connection closed and no reply. "/ECHO" belongs here because path
  // matching is case sensitive.
  const Case cases[] = {
      {"path no link accepts", "GET /other HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"path differing in case", "GET /ECHO HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"garbage before the request line", "\x01\x02garbage\r\nGET /echo HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"garbage header line", "GET /echo HTTP/1.1\r\nno colon here\r\n\r\n"},
      {"invalid content length", "POST /echo HTTP/1.1\r\nContent-Length: 12x\r\n\r\n"},
      {"invalid chunk size", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    HttpTestClient client(FPort);
    try {
      client.Send(c.bytes);
    } catch (const std::exception&) {
      // The server may close before all of an oversized header is sent.
    }
    EXPECT_TRUE(client.ClosedWithoutReply()) << c.name;
    HttpReply good = Echo();
    EXPECT_EQ(good.status, 200) << c.name;
  }
}

// Conflicting framing is closed without an answer: both Content-Length and chunked, two different
// lengths, a negative length, or a number past 64 bits. A body cut short after the client stops
// sending is closed too, while any complete request ahead of it is still answered. After each case
// a fresh Echo must succeed.
TEST_F(HttpServerTest, HostileFramingIsAnsweredOrClosedCleanly) {
  const std::string get = "GET /echo HTTP/1.1\r\nHost: h\r\n\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool halfClose;             // the client stops sending after the bytes
    std::vector<int> answers;   // the statuses expected, in order
    bool closes;                // then the server closes without another answer
  };
  const Case cases[] = {
      {"two requests in one packet", get + get, false, {200, 200}, false},
      {"Content-Length, then chunked",
       "POST /echo HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false,
       {}, true},
      {"chunked, then Content-Length",
       "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false,
       {}, true},
      {"two different Content-Lengths", "POST /echo HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       false, {}, true},
      {"negative Content-Length", "POST /echo HTTP/1.1\r\nContent-Length: -5\r\n\r\nabc", false, {}, true},
      {"Content-Length past 64 bits", "POST /echo HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", false,
       {}, true},
      {"chunk size past 64 bits",
       "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffffff\r\nabc\r\n0\r\n\r\n", false, {},
       true},
      {"body shorter than announced", "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", true, {}, true},
      {"chunked body cut before its last chunk", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
       true, {}, true},
      {"a request, then half of another", get + "GET /echo HTTP/1.1\r\nHo", true, {200}, true},
  };
  for (const auto& c : cases) {
    HttpTestClient client(FPort);
    client.Send(c.bytes);
    // The half close lets the server see the end of input instead of waiting for bytes that will
    // never come.
    if (c.halfClose) client.ShutdownSend();
    for (int status : c.answers) EXPECT_EQ(client.Read().status, status) << c.name;
    if (c.closes) {
      EXPECT_TRUE(client.ClosedWithoutReply()) << c.name;
    }
    EXPECT_EQ(Echo().status, 200) << c.name;
  }
}

// An exception thrown from a link is logged with its class name and message, or as "unknown
// exception" when it is not a std::exception, as with throw 42. A throw in CheckRequest or
// DataReceived closes the connection without a reply. ResponseDone throws only after the 200 has
// gone out.
TEST_F(HttpServerTest, ThrowingLinksAreLoggedWithClassAndMessage) {
  TempLog log;
  struct Case {
    const char* query;
    bool answered;
    std::string line;
  };
  const Case cases[] = {
      {"check", false, "HTTP event CheckRequest: Exception! std::runtime_error: no check"},
      {"data", false, "HTTP event DataReceived: Exception! ERtcSocketError: no data"},
      {"done", true, "HTTP event ResponseDone: Exception! unknown exception"},
  };
  for (const auto& c : cases) {
    HttpTestClient client(FPort);
    client.Send(HttpTestClient::RequestText("GET", std::string("/echo?throw=") + c.query, "", ""));
    if (c.answered)
      EXPECT_EQ(client.Read().status, 200) << c.query;
    else
      EXPECT_TRUE(client.ClosedWithoutReply()) << c.query;
    EXPECT_TRUE(log.Has(c.line)) << c.query << "\n" << log.Text();
    EXPECT_EQ(Echo().status, 200) << c.query;
  }
}

TEST_F(HttpServerTest, OversizedHeadersAreRefusedWith431) {
  std::string cookies;
  // 500 cookies of about 130 bytes each, all in one Cookie field.
  for (int i = 0; i < 500; ++i) cookies += "cookie" + std::to_string(i) + "=" + std::string(120, 'v') + "; ";
  struct Case {
    const char* name;
    std::string header;  // one header line without CR LF
    // Status 0 accepts either a 431 or a closed connection.
    int status;          // 0: 431 or a reset (the client is still sending when the server closes)
  };
  const Case cases[] = {
      {"a block just under the limit", "X-Big: " + std::string(kMaxHeaderBlockSize - 200, 'x'), 200},
      {"a 64 KiB field value", "X-Big: " + std::string(65534, 'x'), 431},
      {"a 64 KiB field name", std::string(65534, 'N') + ": v", 431},
      {"500 cookies", "Cookie: " + cookies, 431},
      {"many small fields", [] {
         // 3000 short fields of about 30 bytes each. No single field is long, so the 431 comes
         // from the header block as a whole.
         std::string many;
         for (int i = 0; i < 3000; ++i) many += "X-F" + std::to_string(i) + ": " + std::string(20, 'f') + "\r\n";
         return many + "X-Last: 1";
       }(), 431},
      {"a 2 MiB field value", "X-Big: " + std::string(2u << 20, 'x'), 0},
  };
  for (const auto& c : cases) {
    HttpTestClient client(FPort);
    try {
      client.Send("GET /echo HTTP/1.1\r\nHost: h\r\n" + c.header + "\r\n\r\n");
    } catch (const std::exception&) {
      // The server may close before all of it is sent.
    }
    HttpReply r = client.Read();
    if (c.status == 0) {
      EXPECT_TRUE(r.closed || r.status == 431) << c.name;
    } else {
      EXPECT_EQ(r.status, c.status) << c.name;
    }
    if (c.status == 431) {
      EXPECT_EQ(r.reason, "Request Header Fields Too Large") << c.name;
      EXPECT_TRUE(client.Read().closed) << c.name;
    }
    EXPECT_EQ(Echo().status, 200) << c.name;
  }
}

// The client announces 2048 bytes, sends 512 and closes. OnDisconnect must still see the request's
// host, method, URI, referer and agent, with 2048 announced and 512 received. OnDisconnecting
// reported 1 open connection, so the closing connection is still counted at that point.
TEST_F(HttpServerTest, DisconnectMidBodyReportsReceivedAndAnnouncedLengths) {
  {
    HttpTestClient client(FPort);
    client.Send("POST /echo?x=1 HTTP/1.1\r\nHost: myhost\r\nReferer: ref\r\nUser-Agent: agent\r\n"
                "Content-Length: 2048\r\n\r\n" +
                std::string(512, 'z'));
    // The pause lets the server read the 512 bytes before the client's destructor closes the
    // socket.
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(WaitDisconnects(1));
  {
    std::lock_guard<std::mutex> g(FLock);
    const Disconnect& d = FDisconnects[0];
    EXPECT_EQ(d.peer, "127.0.0.1");
    EXPECT_EQ(d.host, "myhost");
    EXPECT_EQ(d.method, "POST");
    EXPECT_EQ(d.uri, "/echo?x=1");
    EXPECT_EQ(d.referer, "ref");
    EXPECT_EQ(d.agent, "agent");
    EXPECT_EQ(d.announced, 2048u);
    EXPECT_EQ(d.received, 512u);
    EXPECT_EQ(d.openAtDisconnecting, 1);
    ASSERT_EQ(FConnecting.size(), 1u);
    EXPECT_EQ(FConnecting[0].substr(0, 10), "127.0.0.1:");
    EXPECT_EQ(FConnecting[0].substr(FConnecting[0].size() - 3), "[1]");
  }
  // A complete request followed by a close leaves nothing unaccounted for.
  EXPECT_EQ(Echo("/echo", "abc").status, 200);
  ASSERT_TRUE(WaitDisconnects(2));
  {
    std::lock_guard<std::mutex> g(FLock);
    EXPECT_EQ(FDisconnects[1].announced, FDisconnects[1].received);
  }
  // The count drops once the disconnect events have run.
  EXPECT_TRUE(testing::WaitFor([&] { return FServer.TotalConnectionCount() == 0; }));
}

TEST_F(HttpServerTest, BodiesPastTheLimitAreRefusedWith413AndLeftIncomplete) {
  // The default is 64 MiB. Lowering it to 1000 puts the limit exactly between the length-based
  // cases.
  EXPECT_EQ(FServer.MaxBodySize(), 64u * 1024 * 1024);
  FServer.setMaxBodySize(1000);
  // Chunk sizes are hexadecimal, so "258" is 600 bytes. Two such chunks make 1200, past the limit,
  // while "190" (400 bytes) plus one 600-byte chunk reaches exactly 1000.
  const std::string chunk600 = "258\r\n" + std::string(600, 'c') + "\r\n";
  struct Case {
    const char* name;
    std::string head;  // request line and header fields after "POST /echo?case=N HTTP/1.1\r\n"
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"length at the limit", "Content-Length: 1000\r\n", std::string(1000, 'b'), 200},
      {"length past the limit", "Content-Length: 1001\r\n", std::string(1001, 'b'), 413},
      {"huge announced length", "Content-Length: 1000000000000000\r\n", "abc", 413},
      {"expecting continue", "Expect: 100-continue\r\nContent-Length: 5000\r\n", "", 413},
      {"chunked past the limit", "Transfer-Encoding: chunked\r\n", chunk600 + chunk600 + "0\r\n\r\n", 413},
      {"chunked at the limit", "Transfer-Encoding: chunked\r\n",
       chunk600 + "190\r\n" + std::string(400, 'd') + "\r\n0\r\n\r\n", 200},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own URI so that its disconnect record can be told apart from the Echo
    // that follows.
    const std::string uri = "/echo?case=" + std::to_string(++n);
    {
      HttpTestClient client(FPort);
      client.Send("POST " + uri + " HTTP/1.1\r\nHost: h\r\n" + c.head + "\r\n" + c.body);
      HttpReply r = client.Read();
      EXPECT_EQ(r.status, c.status) << c.name;
      if (c.status == 413) {
        EXPECT_EQ(r.reason, "Request Entity Too Large") << c.name;
        EXPECT_TRUE(client.Read().closed) << c.name;
      }
    }
    EXPECT_EQ(Echo().status, 200) << c.name;
    // The disconnect events see the refused request as incomplete.
    std::unique_lock<std::mutex> lock(FLock);
    const Disconnect* d = nullptr;
    // The pointer into FDisconnects is used only while the lock is held, so appends from other
    // events cannot move the vector under it.
    FCond.wait_for(lock, 10s, [&] {
      for (const auto& x : FDisconnects)
        if (x.uri == uri) d = &x;
      return d != nullptr;
    });
    ASSERT_NE(d, nullptr) << c.name;
    EXPECT_EQ(d->method, "POST") << c.name;
    EXPECT_EQ(d->host, "h") << c.name;
    if (c.status == 413) {
      // Every 413 case, the chunked one included, must be recorded as incomplete: more than 1000
      // bytes announced and at most 1000 received.
      EXPECT_GT(d->announced, d->received) << c.name;
      EXPECT_GT(d->announced, 1000u) << c.name;
      EXPECT_LE(d->received, 1000u) << c.name;
    } else {
      EXPECT_EQ(d->received, 1000u) << c.name;
    }
  }
}

// The delayed answer must take at least about 1 s. An Echo on another connection during that time
// is answered sooner, and the next request on the same connection is not delayed.
TEST_F(HttpServerTest, DelayedResponseWaitsWithoutHoldingOthersUp) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  HttpTestClient slow(FPort);
  slow.Send(HttpTestClient::RequestText("GET", "/echo?delay=1000", "", ""));
  EXPECT_EQ(Echo().status, 200);
  const auto otherAnswered = Clock::now() - start;
  EXPECT_EQ(slow.Read().status, 200);
  const auto slowAnswered = Clock::now() - start;
  EXPECT_GE(slowAnswered, 900ms);
  EXPECT_LT(otherAnswered, slowAnswered);
  // The delay belongs to that one request.
  const auto next = Clock::now();
  EXPECT_EQ(slow.Request("GET", "/echo").status, 200);
  EXPECT_LT(Clock::now() - next, 900ms);
}

// A client stuck in its header, one stuck in its body and one whose request is running must not
// keep a fourth client waiting.
TEST_F(HttpServerTest, StalledOrBusyClientsDoNotBlockOthers) {
  HttpTestClient stalledHeader(FPort);
  stalledHeader.Send("POST /echo HTTP/1.1\r\nHost: h\r\n");
  HttpTestClient stalledBody(FPort);
  stalledBody.Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nab");
  HttpTestClient busy(FPort);
  busy.Send(HttpTestClient::RequestText("GET", "/echo?wait=1", "", ""));
  FLink.WaitUntilWaiting();
  EXPECT_EQ(Echo().status, 200);
  FLink.Release();
  EXPECT_EQ(busy.Read().status, 200);
}

// Requests are run on the network thread that read them while others are
// left for the network: more slow requests than there are network threads
// still leave another connection's request answered, and pipelined requests
// behind a slow one keep their order.
TEST_F(HttpServerTest, SlowRequestsOnEveryNetworkThreadDoNotHoldUpOthers) {
  // This is 4 more slow requests than hardware_concurrency reports, or just 4 when it reports 0.
  // Each slow request has a second one pipelined behind it, which must be answered after it.
  const int slowCount = static_cast<int>(std::thread::hardware_concurrency()) + 4;
  std::vector<std::unique_ptr<HttpTestClient>> slow;
  for (int i = 0; i < slowCount; ++i) {
    slow.push_back(std::make_unique<HttpTestClient>(FPort));
    slow.back()->Send(HttpTestClient::RequestText("GET", "/echo?wait=1&name=" + std::to_string(i), "", "") +
                      HttpTestClient::RequestText("GET", "/echo?name=next" + std::to_string(i), "", ""));
  }
  ASSERT_TRUE(FLink.WaitUntilWaiting(slowCount));
  EXPECT_EQ(Echo("/echo?name=quick").body, "POST|/echo|quick|0|0|1|");
  FLink.Release();
  for (int i = 0; i < slowCount; ++i) {
    EXPECT_EQ(slow[i]->Read().body, "GET|/echo|" + std::to_string(i) + "|0|0|1|");
    EXPECT_EQ(slow[i]->Read().body, "GET|/echo|next" + std::to_string(i) + "|0|0|1|");
  }
}

#ifdef _WIN32
TEST_F(HttpServerTest, RunningOutOfDescriptorsPausesAcceptingAndKeepsTheListener) {
  GTEST_SKIP() << "Windows has no descriptor limit (RLIMIT_NOFILE) to run out of";
}
#else
// A raw loopback connection (no io_context, so one descriptor each).
int ConnectRaw(unsigned short port) {
  // The 10 s receive timeout keeps the test's recv calls from blocking forever. When connect
  // fails, the socket is closed and -1 is returned.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fd;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// The descriptor limit is lowered to 40 above what the process has open. Four running requests are
// started, and the rest of the descriptors are then taken with eventfds. A client that queues now
// cannot be accepted: AcceptFailures rises while the listener stays open. Once descriptors are
// free again, the same listener serves that queued client.
TEST_F(HttpServerTest, RunningOutOfDescriptorsPausesAcceptingAndKeepsTheListener) {
  TempLog log;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> fds;  // idle connections and fillers
  // Closes every descriptor and restores the limit even when an ASSERT returns early.
  struct TRestore {
    rlimit lim;
    std::vector<int>& fds;
    ~TRestore() {
      for (int fd : fds) ::close(fd);
      ::setrlimit(RLIMIT_NOFILE, &lim);
    }
  } restore{saved, fds};
  // On Linux, /proc/self/fd lists the process's open descriptors.
  const auto openNow = std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  rlimit low{static_cast<rlim_t>(openNow + 40), saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  // Connections whose requests run (none waits for a request, so none can
  // be closed for a descriptor), then every descriptor left taken.
  const std::string busy = HttpTestClient::RequestText("GET", "/echo?wait=1", "", "");
  // None of these connections waits for a request, so none can be closed to free a descriptor, and
  // IdleClosedForDescriptors stays 0.
  for (int i = 0; i < 4; ++i) {
    fds.push_back(ConnectRaw(FPort));
    ASSERT_EQ(::send(fds.back(), busy.data(), busy.size(), MSG_NOSIGNAL), static_cast<ssize_t>(busy.size()));
  }
  ASSERT_TRUE(FLink.WaitUntilWaiting(4));
  ASSERT_EQ(FServer.TotalConnectionCount(), 4);
  // The loop takes descriptors until eventfd fails, and the failure must be EMFILE.
  for (int fd; (fd = ::eventfd(0, EFD_CLOEXEC)) >= 0;) fds.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  // One descriptor for a client: the server has none left to accept it with.
  ::close(fds.back());
  fds.pop_back();
  const int queued = ConnectRaw(FPort);
  ASSERT_GE(queued, 0);
  fds.push_back(queued);
  ASSERT_TRUE(testing::WaitFor([&] { return FServer.AcceptFailures() > 0; }));
  EXPECT_TRUE(FServer.isListening());

  // Descriptors free again: the queued connection is served by the same listener.
  for (std::size_t i = 4; i + 1 < fds.size(); ++i) ::close(fds[i]);
  fds.erase(fds.begin() + 4, fds.end() - 1);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  const std::string request = HttpTestClient::RequestText("GET", "/echo?name=queued", "", "");
  ASSERT_EQ(::send(queued, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char buf[512];
  // The short reply is expected to arrive within a single recv of 512 bytes.
  const ssize_t n = ::recv(queued, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  const std::string reply(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("GET|/echo|queued|"), std::string::npos) << reply;
  EXPECT_EQ(Echo().status, 200);
  EXPECT_EQ(FServer.IdleClosedForDescriptors(), 0u);
  // Releasing the four busy requests lets them finish before the fixture is torn down.
  FLink.Release();
  EXPECT_TRUE(log.Has(": accepting again after ")) << log.Text();
  EXPECT_NE(log.Text().find("(Too many open files)."), std::string::npos) << log.Text();
  EXPECT_EQ(log.Text().find(" lost ("), std::string::npos) << log.Text();
}

#endif

// Drain must return only after the running request has been answered and the disconnect events of
// both connections have run. The idle connection is closed, and the server stops wanting to
// listen. Listen then works again, on a newly chosen port read from LocalPort.
TEST_F(HttpServerTest, DrainWaitsForRunningRequestsAndDisconnectEvents) {
  HttpTestClient idle(FPort);
  EXPECT_EQ(idle.Request("GET", "/echo").status, 200);
  HttpTestClient busy(FPort);
  busy.Send(HttpTestClient::RequestText("GET", "/echo?wait=1", "", ""));
  FLink.WaitUntilWaiting();
  std::size_t disconnectsAtReturn = 0;
  std::thread drainer([&] {
    FServer.Drain();
    std::lock_guard<std::mutex> g(FLock);
    disconnectsAtReturn = FDisconnects.size();
  });
  FLink.Release();
  drainer.join();
  EXPECT_EQ(disconnectsAtReturn, 2u);
  EXPECT_EQ(FServer.TotalConnectionCount(), 0);
  EXPECT_FALSE(FServer.WantsToListen());
  EXPECT_TRUE(idle.ClosedWithoutReply());
  // The server listens again after a drain.
  ASSERT_TRUE(FServer.Listen());
  HttpTestClient again(static_cast<unsigned short>(std::stoi(FServer.LocalPort())));
  EXPECT_EQ(again.Request("GET", "/echo").status, 200);
}

// Listening on the port the fixture already holds fails: the error reaches OnListenError and the
// server does not listen. On port 0, OnListenStart reports the real port. StopListen fires
// OnListenStop once, and a second StopListen fires nothing.
TEST_F(HttpServerTest, ListenEventsAndErrors) {
  std::string started, error;
  int stops = 0;
  TRtcHttpServer other;
  other.OnListenStart = [&](TRtcConnection& c) { started = c.LocalPort(); };
  other.OnListenStop = [&](TRtcConnection&) { ++stops; };
  other.OnListenError = [&](TRtcConnection&, const std::exception& e) {
    error = ExceptionClassName(e) + ">" + e.what();
  };
  other.setServerPort(std::to_string(FPort));  // taken by the fixture's server
  EXPECT_FALSE(other.Listen());
  EXPECT_FALSE(other.isListening());
  // Fifteen characters is exactly the length of "ERtcSocketError".
  EXPECT_EQ(error.substr(0, 15), "ERtcSocketError");

  other.setServerPort("0");
  ASSERT_TRUE(other.Listen());
  EXPECT_TRUE(other.isListening());
  EXPECT_EQ(started, other.LocalPort());
  EXPECT_NE(started, "0");
  other.StopListen();
  EXPECT_FALSE(other.isListening());
  EXPECT_EQ(stops, 1);
  other.StopListen();
  EXPECT_EQ(stops, 1);
}

// The stop: idle connections close at once, a request in flight is answered
// with "Connection: close" and its connection takes no further request.
TEST_F(HttpServerTest, StopListenClosesIdleConnectionsAndAnswersRequestsInFlight) {
  HttpTestClient idle(FPort);
  EXPECT_EQ(idle.Request("GET", "/echo").status, 200);
  HttpTestClient busy(FPort);
  busy.Send(HttpTestClient::RequestText("GET", "/echo?wait=1", "", "") +
            HttpTestClient::RequestText("GET", "/echo?Name=second", "", ""));
  ASSERT_TRUE(FLink.WaitUntilWaiting());
  FServer.StopListen();
  EXPECT_TRUE(FServer.Stopping());
  EXPECT_TRUE(idle.ClosedWithoutReply());
  // After the stop, new connections are refused, so constructing a client throws.
  EXPECT_THROW(HttpTestClient{FPort}, std::exception);
  // This returns false while the busy connection is still open.
  EXPECT_FALSE(FServer.WaitForConnections(std::chrono::steady_clock::now() + 50ms));

  FLink.Release();
  const HttpReply reply = busy.Read();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.connection, "close");
  // The request pipelined behind the running one gets no answer.
  EXPECT_TRUE(busy.ClosedWithoutReply()) << "the pipelined second request was answered";
  EXPECT_TRUE(FServer.WaitForConnections(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(FServer.TotalConnectionCount(), 0);
  std::lock_guard<std::mutex> g(FLock);
  EXPECT_EQ(FDisconnects.size(), 2u);
}

// After the listener is dropped, the server must open it again on the same port within 5 s. Echo
// may throw until then, so each failed attempt counts as not yet.
TEST_F(HttpServerTest, LostListenerIsOpenedAgain) {
  FServer.DropListenerForTest();
  HttpReply r;
  EXPECT_TRUE(testing::WaitFor(
      [&] {
        try {
          r = Echo();
          return r.status == 200;
        } catch (const std::exception&) {
          return false;
        }
      },
      5s));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(FServer.isListening());
  EXPECT_EQ(std::to_string(FPort), FServer.LocalPort());
}

}  // namespace
}  // namespace vesk95
