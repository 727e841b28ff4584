// The program itself, started as a service manager or a user would start it:
// readiness, serving, a clean stop on SIGTERM, a start failure, the terminal
// monitor of desktop mode, and the server location error.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>
#include "test_files.h"
#include "test_program.h"

extern char** environ;

namespace vesk95 {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::ChildLeakOptions;
using testing::Today;
using testing::WaitFor;
using namespace std::chrono_literals;


// A TCP socket listening on a free loopback-reachable port, or just the port.
struct TPortHolder {
  // The listening socket while the port is held, or -1 once Release has closed it.
  int fd = -1;
  std::string port;
  // The address is value-initialised, so sin_port is 0 and the kernel picks a free port;
  // getsockname then reads back which one. With keep false the socket is closed at once, so the
  // port is only likely to be free when the program binds it. With keep true it stays bound and
  // listening, so the program cannot take it.
  explicit TPortHolder(bool keep) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // ntohs turns the port from network byte order into the host number that is written as decimal
    // text.
    port = std::to_string(ntohs(a.sin_port));
    if (!keep) Release();
  }
  // Closing in the destructor frees a kept port when the test ends.
  ~TPortHolder() { Release(); }
  void Release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Connects to the loopback port; empty text when the connection is refused,
// else what the server answered to request before closing or within 10 s
// (its head only, unless untilClosed).
std::string Ask(const std::string& port, const std::string& request, bool* connected = nullptr,
                bool untilClosed = false) {
  const int fd = testing::ConnectLoopback(port);
  const bool ok = fd >= 0;
  // connected is filled in before any data moves, so a caller can tell a refused connection from
  // an empty answer.
  if (connected) *connected = ok;
  std::string answer;
  if (ok) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    char buf[4096];
    // Each poll waits up to 10 s for more data. A quiet 10 s, an end of stream (n == 0) or an
    // error ends the read. Without untilClosed the loop stops once the header terminator has
    // arrived, so any body may be partly or wholly missing.
    while (::poll(&p, 1, 10000) > 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
      if (!untilClosed && answer.find("\r\n\r\n") != std::string::npos) break;
    }
    ::close(fd);
  }
  return answer;
}

class Program : public ::testing::Test {
protected:
  // Each test runs its own copy of the server in a fresh temporary folder. The LOG folder,
  // server.txt, stdout, stderr and the notify socket therefore all sit beside that copy.
  void SetUp() override {
    app = tmp.Path();
    program = app / "vesk95-server";
    fs::copy_file(VESK95_SERVER_PROGRAM, program);
  }
  void TearDown() override {
    // After ExitCode has reaped the child, pid is -1; if a test ends before that, it still holds
    // the live child's pid.
    testing::KillChild(pid);
    if (notifyFd >= 0) ::close(notifyFd);
  }

  // Binds a datagram socket at app/notify, which tests pass to the program as NOTIFY_SOCKET so
  // that its state messages arrive here. The memcpy copies the path with its terminating NUL.
  void OpenNotifySocket() {
    notifyFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = (app / "notify").string();
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(notifyFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  // The next datagram within the time limit, or empty.
  std::string Notification(int timeoutMs = 30000) {
    pollfd p{notifyFd, POLLIN, 0};
    // A timeout or a poll error both give empty text, which the tests use to assert that no
    // message came.
    if (::poll(&p, 1, timeoutMs) <= 0) return {};
    char buf[512];
    // One recv takes one whole datagram, up to 512 bytes.
    ssize_t n = ::recv(notifyFd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }


  // Starts the program without a display, with the given environment values.
  void Launch(const std::map<std::string, std::string>& env, const std::vector<std::string>& args = {}) {
    std::vector<std::string> envText;
    // DISPLAY and WAYLAND_DISPLAY are dropped so the program sees no display. NOTIFY_SOCKET is
    // dropped so that only tests which open the socket pass one. LSAN_OPTIONS is replaced below.
    // Any name given in env is dropped too, so its value replaces the inherited one instead of
    // appearing twice.
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      // An entry without '=' makes find return npos, so the whole entry is taken as the name.
      std::string name = entry.substr(0, entry.find('='));
      if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "NOTIFY_SOCKET" || name == "LSAN_OPTIONS" ||
          env.count(name))
        continue;
      envText.push_back(entry);
    }
    envText.push_back("LSAN_OPTIONS=" + ChildLeakOptions(app));
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    // envp and argv point into the strings of envText and argText, so those vectors must stay
    // alive and unresized until posix_spawn returns.
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{program.string()};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin reads from /dev/null. stdout and stderr go to files in app, truncated on each launch,
    // which the tests read back.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (app / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (app / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn returns an error number instead of setting errno; 0 means the child was created
    // and pid now holds its id.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  // The exit code once the program ended within the limit; -1 otherwise.
  int ExitCode(std::chrono::milliseconds limit = 30s) {
    int status = 0;
    // The predicate reaps the child without blocking and turns true once it has ended. A child
    // that is still running at the limit, or that ended by a signal such as SIGKILL, gives -1.
    const bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) return -1;
    // Clearing pid once the child is reaped keeps TearDown from signalling a pid the system may
    // have reused.
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The log file's name carries the date from Today(), so Log reads the file of the day the test
  // reads it.
  std::string Log() const { return ReadAll(app / "LOG" / ("vesk95-server." + Today() + ".log")); }

  testing::TempFolder tmp{"vesk95-program"};
  fs::path app, program;
  pid_t pid = -1;
  int notifyFd = -1;
};

TEST_F(Program, UnderAServiceManagerItReportsReadinessServesAndStopsCleanlyOnSigterm) {
  OpenNotifySocket();
  // The port is released at once so that the program can bind it.
  TPortHolder free(false);
  Launch({{"NOTIFY_SOCKET", (app / "notify").string()}, {"VESK95_PORT", free.port}});

  const std::string ready = Notification();
  // rfind with position 0 is a prefix test: the first message must begin with READY=1 and must
  // also carry MAINPID of the spawned child.
  ASSERT_EQ(ready.rfind("READY=1\n", 0), 0u) << ready << ReadAll(app / "stderr");
  EXPECT_NE(ready.find("MAINPID=" + std::to_string(pid)), std::string::npos) << ready;
  EXPECT_NE(Log().find("; SERVER STARTED on Port " + free.port + " ...\r\n"), std::string::npos) << Log();

  const std::string answer = Ask(free.port, "GET /biolife HTTP/1.1\r\nHost: test\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 404 Bad Request.\r\n", 0), 0u) << answer;

  // A SIGTERM must give exactly STOPPING=1 and then exit code 0.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(Notification(), "STOPPING=1");
  EXPECT_EQ(ExitCode(), 0) << ReadAll(app / "stderr");
  const std::string log = Log();
  EXPECT_NE(log.find("++++ 127.0.0.1:"), std::string::npos) << log;
  // The stop closes the connections still open after "SERVER STOPPED.": only
  // their disconnect lines may follow it.
  const std::string stopLine = "; SERVER STOPPED.\r\n";
  const auto stopped = log.find(stopLine);
  ASSERT_NE(stopped, std::string::npos) << log;
  std::istringstream after(log.substr(stopped + stopLine.size()));
  // Every line after the stop line must be a disconnect line; an empty remainder also passes.
  for (std::string line; std::getline(after, line);)
    EXPECT_NE(line.find("; ---- 127.0.0.1:"), std::string::npos) << line;
  bool connected = true;
  // Once the program has ended, the port must refuse connections.
  Ask(free.port, "", &connected);
  EXPECT_FALSE(connected);
  // In service mode nothing goes to stdout, unlike the monitor lines of desktop mode.
  EXPECT_EQ(ReadAll(app / "stdout"), "");
}

// With a drain time, SIGTERM marks the server as draining for the balancer
// while it goes on serving; a second SIGTERM ends the drain and the program
// stops as usual.
TEST_F(Program, ADrainingServiceTellsTheBalancerServesOnAndASecondSigtermStopsIt) {
  OpenNotifySocket();
  TPortHolder free(false), admin(false);
  Launch({{"NOTIFY_SOCKET", (app / "notify").string()},
          {"VESK95_PORT", free.port},
          {"VESK95_ADMIN_PORT", admin.port},
          {"VESK95_DRAIN_SECONDS", "600"}});
  const std::string ready = Notification();
  ASSERT_EQ(ready.rfind("READY=1\n", 0), 0u) << ready << ReadAll(app / "stderr");

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(Notification(), "STOPPING=1");
  // The probes below wait up to 10 s for the draining log line, so they run only while the drain
  // is in effect.
  ASSERT_TRUE(WaitFor([&] { return Log().find("Stop: draining for 600 s") != std::string::npos; }, 10s)) << Log();
  // Connection: close together with untilClosed reads the answer to the end, so the JSON body
  // holding the status is there in full.
  const std::string health = Ask(admin.port, "GET /health HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n",
                                   nullptr, true);
  EXPECT_EQ(health.rfind("HTTP/1.1 503 ", 0), 0u) << health;
  EXPECT_NE(health.find("\"status\":\"draining\""), std::string::npos) << health;
  const std::string answer = Ask(free.port, "GET /biolife HTTP/1.1\r\nHost: test\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 404 Bad Request.\r\n", 0), 0u) << answer;
  // While draining, no stop line may have been written yet.
  EXPECT_EQ(Log().find("SERVER STOPPED."), std::string::npos);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(ExitCode(), 0) << ReadAll(app / "stderr");
  const std::string log = Log();
  EXPECT_NE(log.find("Stop: the drain was cut short by a second stop request."), std::string::npos) << log;
  EXPECT_NE(log.find("SERVER STOPPED."), std::string::npos) << log;
}

TEST_F(Program, AServiceThatCannotListenFailsOnStartWithoutReadiness) {
  OpenNotifySocket();
  // keep true leaves the port bound by the test, so the program's listen fails. Expected: exit
  // code 1, the error on stderr and in the log, and no notification within 100 ms.
  TPortHolder taken(true);
  Launch({{"NOTIFY_SOCKET", (app / "notify").string()}, {"VESK95_PORT", taken.port}});
  EXPECT_EQ(ExitCode(), 1);
  const std::string err = ReadAll(app / "stderr");
  EXPECT_NE(err.find("Service failed on start: Error starting Web Server! ERtcSocketError>"), std::string::npos) << err;
  EXPECT_EQ(Notification(100), "");
  EXPECT_NE(Log().find("Error starting Web Server!\r\nERtcSocketError>"), std::string::npos) << Log();
}

TEST_F(Program, WithoutADisplayDesktopModeWritesTheMonitorLinesUntilSigint) {
  TPortHolder free(false);
  // With no NOTIFY_SOCKET and no display, the program runs in desktop mode and writes its monitor
  // lines to stdout.
  Launch({{"VESK95_PORT", free.port}});
  ASSERT_TRUE(WaitFor([&] { return ReadAll(app / "stdout").find("Server started. Port: " + free.port + "\n") != std::string::npos; }, 30s))
      << ReadAll(app / "stdout") << ReadAll(app / "stderr");
  Ask(free.port, "GET /biolife HTTP/1.1\r\nHost: test\r\n\r\n");
  // The logout line is awaited because it appears only once the connection from Ask has closed;
  // the login line must then already be there.
  EXPECT_TRUE(WaitFor([&] { return ReadAll(app / "stdout").find("Client logout: 127.0.0.1  ") != std::string::npos; }, 30s));
  EXPECT_NE(ReadAll(app / "stdout").find("Client login: 127.0.0.1  "), std::string::npos);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(ExitCode(), 0);
}

TEST_F(Program, AnUnusableServerLocationFileEndsTheProgramWithItsMessage) {
  // The test writes a SERVERIP line that the program rejects, so it must end with exit code 1.
  std::ofstream(app / "server.txt") << "SERVERIP:10.1.2.3\n";
  Launch({});
  EXPECT_EQ(ExitCode(), 1);
  // The message is matched byte for byte, so this file's UTF-8 text must match what the program
  // writes to both stderr and the log.
  const std::string message = "Thông tin về máy chủ sai, bạn phải lấy lại thông tin máy chủ từ SERVER";
  EXPECT_NE(ReadAll(app / "stderr").find(message), std::string::npos) << ReadAll(app / "stderr");
  EXPECT_NE(Log().find(message), std::string::npos);
}

}  // namespace
}  // namespace vesk95
