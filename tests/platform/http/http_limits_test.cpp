// Tests of the HTTP server's limits across requests, over real loopback
// connections: the budget of request bodies held in memory, the header,
// body-rate and idle time limits, and the closing of waiting connections at
// the descriptor limit (in a child server process started with a low limit).
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/http/http_server.h"
#include "platform/http/http_test_client.h"
#include "platform/http/http_test_log.h"
#include "test_files.h"
#include "test_program.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace vesk95 {
namespace {

using testing::HttpReply;
using testing::HttpTestClient;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Answers "/body" with the length of the body it was sent; "?wait=1" holds
// the processing of the complete body until Release.
class BodyLink : public TRtcAbsDataServerLink {
public:
  bool CheckRequest(TRtcConnection& Sender) override {
    Sender.setActiveLink(this);
    if (Sender.Request().FileName() != "/body") return false;
    Sender.Accept();
    return true;
  }
  void DataReceived(TRtcConnection& Sender) override {
    if (!Sender.Request().Complete()) return;  // the server keeps the bytes
    const std::string body = Sender.ReadEx();
    if (Sender.Request().QueryValue("wait") == "1") {
      std::unique_lock<std::mutex> lock(FLock);
      ++FWaiting;
      FCond.notify_all();
      FCond.wait_for(lock, 10s, [this] { return FRelease; });
    }
    Sender.WriteEx(std::to_string(body.size()));
    Sender.Write();
  }
  bool WaitUntilWaiting() {
    std::unique_lock<std::mutex> lock(FLock);
    return FCond.wait_for(lock, 10s, [&] { return FWaiting > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> guard(FLock);
    FRelease = true;
    FCond.notify_all();
  }

private:
  std::mutex FLock;
  std::condition_variable FCond;
  int FWaiting = 0;
  bool FRelease = false;
};

using testing::TempLog;

class HttpLimitsTest : public ::testing::Test {
protected:
  void SetUp() override {
    FServer.setServerPort("0");
    FServer.AddLink(&FLink);
    ASSERT_TRUE(FServer.Listen());
    FPort = static_cast<unsigned short>(std::stoi(FServer.LocalPort()));
  }

  static std::string Post(const std::string& target, std::uint64_t length, const std::string& headers = {}) {
    return "POST " + target + " HTTP/1.1\r\nHost: h\r\n" + headers + "Content-Length: " + std::to_string(length) +
           "\r\n\r\n";
  }

  BodyLink FLink;
  unsigned short FPort = 0;
  TRtcHttpServer FServer;  // last: its requests use the link until it is gone
};

void ExpectBusyRefusal(HttpTestClient& client, const std::string& what) {
  const HttpReply r = client.Read();
  EXPECT_EQ(r.status, 503) << what;
  EXPECT_EQ(r.reason, "Service Unavailable") << what;
  EXPECT_EQ(r.retryAfter, "1") << what;
  EXPECT_TRUE(client.Read().closed) << what;
}

// The bodies of all connections share one budget: a request that would pass
// it is refused before its body is read, a chunked one once its bytes pass
// it; a body counts until its processing has returned or its connection
// closed.
TEST_F(HttpLimitsTest, RequestBodiesShareOneBudget) {
  TempLog log;
  EXPECT_EQ(FServer.MaxBodiesSize(), kDefaultMaxBodiesSize);
  FServer.setMaxBodiesSize(3000);

  // Half a body of 2000 bytes arrived: all of it is counted.
  HttpTestClient holding(FPort);
  holding.Send(Post("/body", 2000) + std::string(1000, 'a'));
  ASSERT_TRUE(testing::WaitFor([&] { return FServer.BodiesHeld() == 2000; }));

  HttpTestClient tooMuch(FPort);
  tooMuch.Send(Post("/body", 1001));
  ExpectBusyRefusal(tooMuch, "announced past the budget");
  HttpTestClient expecting(FPort);
  expecting.Send(Post("/body", 1500, "Expect: 100-continue\r\n"));
  ExpectBusyRefusal(expecting, "expecting continue, past the budget");  // no "100 Continue" first
  HttpTestClient chunked(FPort);
  const std::string chunk600 = "258\r\n" + std::string(600, 'c') + "\r\n";
  chunked.Send("POST /body HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk600 + chunk600);
  ExpectBusyRefusal(chunked, "chunked past the budget");
  EXPECT_TRUE(testing::WaitFor([&] { return FServer.BodiesHeld() == 2000; }));

  // Up to the budget is served, and the count goes back after the answer.
  HttpTestClient fits(FPort);
  EXPECT_EQ(fits.Request("POST", "/body", std::string(1000, 'f')).body, "1000");
  EXPECT_TRUE(testing::WaitFor([&] { return FServer.BodiesHeld() == 2000; }));
  EXPECT_EQ(fits.Request("POST", "/body", std::string(200, 'f')).body, "200");  // the connection goes on

  // A body under processing still counts; a client gone mid-body does not.
  holding.Send(std::string(1000, 'a'));
  EXPECT_EQ(holding.Read().body, "2000");
  HttpTestClient processing(FPort);
  processing.Send(Post("/body?wait=1", 2500) + std::string(2500, 'p'));
  ASSERT_TRUE(FLink.WaitUntilWaiting());
  EXPECT_EQ(FServer.BodiesHeld(), 2500u);
  HttpTestClient gone(FPort);
  gone.Send(Post("/body", 500) + "xy");
  EXPECT_TRUE(testing::WaitFor([&] { return FServer.BodiesHeld() == 3000; }));
  gone.Close();
  EXPECT_TRUE(testing::WaitFor([&] { return FServer.BodiesHeld() == 2500; }));
  FLink.Release();
  EXPECT_EQ(processing.Read().body, "2500");
  EXPECT_TRUE(testing::WaitFor([&] { return FServer.BodiesHeld() == 0; }));
  HttpTestClient chunkedFits(FPort);
  chunkedFits.Send("POST /body HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk600 + chunk600 +
                   chunk600 + "0\r\n\r\n");
  EXPECT_EQ(chunkedFits.Read().body, "1800");
  EXPECT_TRUE(testing::WaitFor([&] { return FServer.BodiesHeld() == 0; }));

  EXPECT_EQ(FServer.Stats().Responses(503), 3u);
  EXPECT_EQ(log.Count("refused (503): the request bodies held would pass 3000 bytes"), 1u) << log.Text();
}

// Sends the bytes one at a time, a pause between them, until the server
// closes the connection or the bytes run out; returns the time to the close
// (or -1 ms when it stayed open).
std::chrono::milliseconds DribbleUntilClosed(HttpTestClient& client, const std::string& bytes,
                                             std::chrono::milliseconds pause) {
  const auto start = Clock::now();
  for (char c : bytes) {
    try {
      client.Send(std::string(1, c));
    } catch (const std::exception&) {
      break;  // reset by the server
    }
    if (client.ClosedMeanwhile()) break;
    std::this_thread::sleep_for(pause);  // the slow client's pace
  }
  if (!client.ClosedWithoutReply()) return -1ms;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

class HttpTimeLimitsTest : public HttpLimitsTest {
protected:
  void SetUp() override {
    HttpLimitsTest::SetUp();
    TRtcConnectionLimits limits;
    limits.HeaderTime = 800ms;
    limits.IdleTime = 600ms;
    limits.MinBodyRate = 1000;
    limits.BodyRateWindow = 300ms;
    FServer.setConnectionLimits(limits);
  }
};

TEST_F(HttpTimeLimitsTest, SlowHeadersAndBodiesAreClosedAndLoggedOnceAMinute) {
  TempLog log;
  const std::string header = "GET /body HTTP/1.1\r\nHost: h\r\nX-Slow: " + std::string(200, 's') + "\r\n\r\n";
  {
    HttpTestClient slowloris(FPort);
    const auto closedAfter = DribbleUntilClosed(slowloris, header, 20ms);
    EXPECT_GE(closedAfter, 700ms);
    EXPECT_LT(closedAfter, 3s);
  }
  {
    // Connected without a byte: the header time runs from the connection's start.
    HttpTestClient silent(FPort);
    const auto start = Clock::now();
    EXPECT_TRUE(silent.ClosedWithoutReply());
    EXPECT_GE(Clock::now() - start, 700ms);
  }
  {
    // A body of 20 bytes a second, well below the rate.
    HttpTestClient slowBody(FPort);
    slowBody.Send(Post("/body", 100));
    const auto closedAfter = DribbleUntilClosed(slowBody, std::string(100, 'b'), 50ms);
    EXPECT_GE(closedAfter, 250ms);
    EXPECT_LT(closedAfter, 3s);
  }
  // A body at a fair pace over several windows is read, and a quick client is served.
  HttpTestClient steady(FPort);
  steady.Send(Post("/body", 3000));
  for (int i = 0; i < 10; ++i) {
    steady.Send(std::string(300, 'b'));
    std::this_thread::sleep_for(100ms);  // 3000 bytes a second
  }
  EXPECT_EQ(steady.Read().body, "3000");
  EXPECT_EQ(HttpTestClient(FPort).Request("GET", "/body").status, 200);

  // Three closes from one address, one line.
  EXPECT_EQ(log.Count("HTTP connection from 127.0.0.1 "), 1u) << log.Text();
  EXPECT_EQ(log.Count("HTTP connection from 127.0.0.1 closed: no complete request header within 800 ms"), 1u)
      << log.Text();
}

// Waiting for the next request is idle; a running request is not.
TEST_F(HttpTimeLimitsTest, IdleKeepAliveConnectionsCloseAfterTheIdleTime) {
  HttpTestClient client(FPort);
  EXPECT_EQ(client.Request("GET", "/body").status, 200);
  std::this_thread::sleep_for(300ms);  // within the idle time
  EXPECT_EQ(client.Request("GET", "/body").status, 200);
  const auto answered = Clock::now();
  EXPECT_TRUE(client.ClosedWithoutReply());
  const auto idle = Clock::now() - answered;
  EXPECT_GE(idle, 550ms);
  EXPECT_LT(idle, 3s);

  // The first byte ends the idle wait; the header time runs from it.
  HttpTestClient late(FPort);
  EXPECT_EQ(late.Request("GET", "/body").status, 200);
  std::this_thread::sleep_for(300ms);
  late.Send("GET /bo");
  std::this_thread::sleep_for(500ms);  // past the idle time, within the header time
  late.Send("dy HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(late.Read().status, 200);

  HttpTestClient busy(FPort);
  busy.Send(Post("/body?wait=1", 3) + "abc");
  ASSERT_TRUE(FLink.WaitUntilWaiting());
  std::this_thread::sleep_for(2s);  // past every limit while the request runs
  FLink.Release();
  EXPECT_EQ(busy.Read().body, "3");
}

#ifdef _WIN32
TEST(HttpDescriptorLimit, DescriptorLimitClosesTheLongestWaiting) {
  GTEST_SKIP() << "Windows has no descriptor limit to lower (RLIMIT_NOFILE) and no fork for the child server";
}
#else
// The server program of the next test, run as its child: serves /body on a
// free port, lowers its descriptor limit, prints the port and runs until its
// standard input ends.
constexpr const char* kChildVariable = "VESK95_HTTP_LIMITS_CHILD";
// Its descriptor limit, soft and hard, set once it listens.
constexpr rlim_t kChildLimit = 128;

TEST(HttpChildServer, ServeUntilInputEnds) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "the server of DescriptorLimitClosesTheLongestWaiting";
  BodyLink link;
  TRtcHttpServer server;
  server.setServerPort("0");
  server.setServerAddr("127.0.0.1");
  server.AddLink(&link);
  ASSERT_TRUE(server.Listen());
  const auto port = static_cast<unsigned short>(std::stoi(server.LocalPort()));
  // One request first: the undefined-behaviour checker of the sanitizer
  // build needs a descriptor (a pipe) to check an object's type it has not
  // seen before, and would report it falsely once they are gone.
  EXPECT_EQ(HttpTestClient(port).Request("GET", "/body").status, 200);
  ASSERT_TRUE(testing::WaitFor([&] { return server.TotalConnectionCount() == 0; }));
  EXPECT_TRUE(boost::system::error_code(EMFILE, boost::system::system_category()).failed());
  const rlimit low{kChildLimit, kChildLimit};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::cout << "port " << port << std::endl;
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  std::cout << "closed for descriptors " << server.IdleClosedForDescriptors() << std::endl;
}

std::size_t OpenDescriptors(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return n;
}

TEST(HttpDescriptorLimit, DescriptorLimitClosesTheLongestWaiting) {
  constexpr rlim_t kLimit = kChildLimit;
  constexpr int kIdle = 160;  // more than the child can hold
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(fromChild, O_CLOEXEC), 0);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=HttpChildServer.ServeUntilInputEnds";
  std::vector<char*> argv{const_cast<char*>(self.c_str()), filter.data(), nullptr};
  std::string marker = std::string(kChildVariable) + "=1";
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(marker.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::dup2(toChild[0], STDIN_FILENO) < 0 ||
        ::dup2(fromChild[1], STDOUT_FILENO) < 0)
      ::_exit(126);
    ::execve(self.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  struct TChild {
    pid_t pid;
    int in, out;
    ~TChild() {
      if (in >= 0) ::close(in);
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      ::close(out);
    }
  } child{pid, toChild[1], fromChild[0]};

  std::string said;
  auto readLine = [&] {
    said.clear();
    char c;
    while (::read(child.out, &c, 1) == 1 && c != '\n') said += c;
  };
  do readLine(); while (!said.empty() && said.rfind("port ", 0) != 0);
  ASSERT_EQ(said.rfind("port ", 0), 0u) << said;
  const std::string port = said.substr(5);

  std::vector<int> idle;
  struct TClose {
    std::vector<int>& fds;
    ~TClose() {
      for (int fd : fds) ::close(fd);
    }
  } closeIdle{idle};
  for (int i = 0; i < kIdle; ++i) {
    const int fd = testing::ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // The child at its limit, its accepts failing.
  ASSERT_TRUE(testing::WaitFor([&] { return OpenDescriptors(pid) >= kLimit - 10; }));

  const auto start = Clock::now();
  HttpTestClient client(static_cast<unsigned short>(std::stoi(port)));
  EXPECT_EQ(client.Request("GET", "/body").status, 200);
  EXPECT_LT(Clock::now() - start, 1s);
  // The connections waiting longest went first.
  timeval tv{5, 0};
  ::setsockopt(idle.front(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c;
  EXPECT_EQ(::recv(idle.front(), &c, 1, 0), 0);

  ::close(child.in);
  child.in = -1;
  readLine();
  EXPECT_EQ(said.rfind("closed for descriptors ", 0), 0u) << said;
  EXPECT_GE(std::stoul(said.substr(23)), static_cast<unsigned long>(kIdle) - kLimit) << said;
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  child.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

#endif

}  // namespace
}  // namespace vesk95
