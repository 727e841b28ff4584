// The monitor window on a virtual display (Xvfb): texts and geometry, the
// hand-over of connection events from worker threads, the listen error box,
// and the notification-area icon with its menu (with a tray host, trayer).
// A screenshot of the window goes to the build's test output folder.
#include "host/monitor_window.h"

#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/log.h"
#include "test_files.h"

// Passed to posix_spawnp so each helper inherits the test's environment, including the DISPLAY
// that is set later.
extern char** environ;

// The session bus and GLib libraries under Qt keep buffers for the life of the
// process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libglib-2.0.so\n"; }

namespace vesk95 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A started helper program, ended (SIGTERM) and reaped when destroyed.
class TChild {
public:
  TChild() = default;
  // Copying is removed because two copies would signal and reap the same process id twice.
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  ~TChild() { Stop(); }
  // argText is taken by value so its strings live as long as argv points into them; argv ends with
  // the nullptr that posix_spawnp requires.
  bool Start(std::vector<std::string> argText, int keepFd = -1) {
    std::vector<char*> argv;
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The helper's output goes to /dev/null so it does not mix with the test's output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // keepFd becomes descriptor 3 in the child, which is where "-displayfd 3" makes Xvfb write its
    // display number.
    if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
    const bool ok = posix_spawnp(&FPid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // On failure FPid is set back to -1, so Stop does nothing.
    if (!ok) FPid = -1;
    return ok;
  }
  void Stop() {
    // Returns at once when nothing was started or Stop already ran, so the destructor can follow
    // an explicit Stop.
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    ::waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

private:
  pid_t FPid = -1;
};

// Runs Qt events in slices of up to 20 ms with 5 ms pauses until done() holds, and returns false
// once the limit passes. done() is checked first, so a condition that already holds returns true
// without processing any events.
bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Binding to port 0 lets the kernel choose a free port, getsockname reads which one it chose, and
// the socket is closed again so the server can bind that port.
std::string FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return std::to_string(ntohs(a.sin_port));
}

int ConnectTo(const std::string& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect is recorded as a test failure, but the descriptor is still returned.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

class MonitorWindow : public ::testing::Test {
protected:
  // One Xvfb serves the whole suite. The parent closes its copy of the pipe's write end so that
  // read() reaches end of file if Xvfb exits without writing.
  static void SetUpTestSuite() {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const bool started = xvfb.Start({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, fds[1]);
    ::close(fds[1]);
    std::string display;
    char c;
    while (started && ::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(fds[0]);
    // When no display number arrived, app stays null and SetUp skips every test.
    if (display.empty()) return;
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Uses a runtime folder per process id with owner-only permissions, as the XDG base directory
    // rules require for that folder.
    const std::string runtime = "/tmp/vesk95-xdg-" + std::to_string(::getpid());
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // argc and argv are static because QApplication needs them valid for its whole lifetime.
    app = std::make_unique<QApplication>(argc, argv);
  }
  static void TearDownTestSuite() {
    // The application goes before Xvfb so Qt leaves the display while the display server still
    // runs.
    app.reset();
    xvfb.Stop();
  }

  // Each test gets a new folder, log path and free port; the tests check that the server is
  // listening only after they build the form.
  void SetUp() override {
    if (!app) GTEST_SKIP() << "no virtual display (Xvfb) could be started";
    folder = tmp.Path();
    SetLogProgramPath(folder / "vesk95-server");
    EnableLogging();
    port = FreePort();
    settings.Port = port;
    dm = std::make_unique<TdmdmSrvr>(TdmdmSrvr::TLocationErrorHandler{}, folder / "vesk95-server", settings);
  }
  void TearDown() override {
    // The hand-over is closed first so worker threads stop passing calls to the window; then the
    // server goes before the form, so no server thread still reaches the window.
    if (form) form->CloseHandOver();
    dm.reset();
    form.reset();
    DisableLogging();
  }
  QString Log() const { return form->mLog.toPlainText(); }

  static inline int argc = 1;
  static inline char arg0[] = "host_tests";
  static inline char* argv[] = {arg0, nullptr};
  static inline TChild xvfb;
  static inline std::unique_ptr<QApplication> app;

  testing::TempFolder tmp{"vesk95-window"};
  fs::path folder;
  std::string port;
  TServerSettings settings;
  std::unique_ptr<TdmdmSrvr> dm;
  std::unique_ptr<TsrvMainForm> form;
};

TEST_F(MonitorWindow, ShowsTheLayoutAndTheConnectionsOfItsServer) {
  // Whether a notification area exists decides whether the window starts shown.
  const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
  form = std::make_unique<TsrvMainForm>(*dm);
  ASSERT_TRUE(dm->httpSERVER().isListening());
  EXPECT_EQ(form->isVisible(), !tray) << "without a notification area the window shows";
  // With a notification area, Hin1 shows the window so the layout is checked on a shown window.
  if (tray) form->Hin1->trigger();

  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Máy chủ VESK 9.5"));
  EXPECT_EQ(form->size(), QSize(645, 309));
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_EQ(form->font().pixelSize(), 11);
  EXPECT_EQ(form->font().family(), QStringLiteral("Tahoma"));
  EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(form->pnl1.geometry(), QRect(0, 252, 645, 57));
  EXPECT_EQ(form->pnl1.frameShape(), QFrame::NoFrame);
  EXPECT_EQ(form->lblConnectCount.pos(), QPoint(16, 16));
  EXPECT_EQ(form->lblConnectCount.text(), QString::fromUtf8("Số người sử dụng"));
  EXPECT_EQ(form->Label1.pos(), QPoint(16, 35));
  EXPECT_EQ(form->cxButton1.geometry(), QRect(449, 16, 89, 33));
  EXPECT_EQ(form->cxButton1.text(), QStringLiteral("Install service"));
  EXPECT_EQ(form->cxButton2.geometry(), QRect(544, 16, 89, 33));
  EXPECT_EQ(form->cxButton2.text(), QStringLiteral("UnInstall service"));
  EXPECT_FALSE(form->cxButton1.focusPolicy() & Qt::TabFocus);
  EXPECT_FALSE(form->cxButton2.focusPolicy() & Qt::TabFocus);
  EXPECT_EQ(form->mLog.geometry(), QRect(0, 0, 645, 252));
  ASSERT_EQ(form->pm1.actions().size(), 2);
  EXPECT_EQ(form->pm1.actions()[0]->text(), QString::fromUtf8("Hiện"));
  EXPECT_EQ(form->pm1.actions()[1]->text(), QString::fromUtf8("Thoát"));
  EXPECT_EQ(form->Tray.contextMenu(), &form->pm1);
  EXPECT_EQ(form->Tray.toolTip(), form->windowTitle());

  EXPECT_EQ(form->Label1.text(), QString::fromStdString("Server started. Port: " + port));
  EXPECT_EQ(Log(), QStringLiteral("Server started."));

  // The connection makes the server call the window's handlers from a worker thread; Pump runs the
  // GUI events that carry those calls over.
  int client = ConnectTo(port);
  ASSERT_TRUE(Pump([&] { return Log().contains("Client login: "); }));
  ASSERT_TRUE(Pump([&] { return form->lblConnectCount.text() == QString::fromUtf8("Số người sử dụng: 1"); }))
      << form->lblConnectCount.text().toStdString();
  const QStringList lines = Log().split('\n');
  // Exactly two lines are expected: the start-up line and one login line.
  ASSERT_EQ(lines.size(), 2);
  // A login line holds the address, two spaces, a number, " - " and a date and time.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Client login: 127\\.0\\.0\\.1  \\d+ - \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                  .match(lines[1])
                  .hasMatch())
      << lines[1].toStdString();

  const fs::path shot = fs::path(VESK95_TEST_OUTPUT_DIR) / "monitor_window.png";
  fs::create_directories(shot.parent_path());
  EXPECT_TRUE(form->grab().save(QString::fromStdString(shot.string())));

  ::close(client);
  // Closing the client socket produces a logout line; only the start of the count label is checked
  // afterwards, not the number.
  ASSERT_TRUE(Pump([&] { return Log().contains("Client logout: 127.0.0.1  "); }));
  EXPECT_FALSE(form->lblConnectCount.text().endsWith('.'));
  EXPECT_TRUE(form->lblConnectCount.text().startsWith(QString::fromUtf8("Số người sử dụng: ")));
}

TEST_F(MonitorWindow, APortInUseShowsTheListenErrorBox) {
  // holder binds the same port first, so dm cannot listen on it.
  TdmdmSrvr holder({}, folder / "vesk95-server", settings);
  holder.Start();
  ASSERT_TRUE(holder.httpSERVER().isListening());

  QString shown;
  // Checks every 20 ms for a modal message box, records its text and accepts it; until a box
  // shows, it schedules itself again.
  std::function<void()> closeBox = [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = box->text();
      box->accept();
    } else {
      QTimer::singleShot(20, closeBox);
    }
  };
  QTimer::singleShot(20, closeBox);
  // The constructor runs the box's modal loop, which is where closeBox's timer fires; it returns
  // only after the box has been accepted.
  form = std::make_unique<TsrvMainForm>(*dm);
  EXPECT_FALSE(dm->httpSERVER().isListening());
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Error starting WebServer!\r\nERtcSocketError>"))) << shown.toStdString();
  EXPECT_TRUE(form->isVisible());
}

TEST_F(MonitorWindow, WithANotificationAreaItStartsHiddenAndItsMenuShowsAndCloses) {
  TChild trayer;
  // trayer provides a notification area on the virtual display; if Qt does not see one within 5 s,
  // the test is skipped.
  ASSERT_TRUE(trayer.Start({"trayer", "--edge", "top"}));
  if (!Pump([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5s)) GTEST_SKIP() << "trayer did not start";

  form = std::make_unique<TsrvMainForm>(*dm);
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(form->Tray.isVisible());

  form->Hin1->trigger();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->Label1.text(), QString::fromStdString("Server started. Port: " + port));
  EXPECT_EQ(Log(), QStringLiteral("Server started."));

  // Triggering hot1 leaves the window hidden.
  form->hot1->trigger();
  EXPECT_FALSE(form->isVisible());
  // The icon is hidden before trayer is stopped by its TChild destructor at the end of the scope.
  form->Tray.hide();
}

}  // namespace
}  // namespace vesk95
