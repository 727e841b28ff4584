// The Win32 monitor window (run under a display: Windows, or wine on a
// virtual X display): layout and texts read back from the real controls, the
// hand-over of connection events from the server's worker threads, the
// listen error box, and the notification-area menu. Skipped where no window
// can be shown.
#ifdef NOGDI
#undef NOGDI  // the font is read back with GetObjectW
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#ifdef GetObject
#undef GetObject
#endif

#include "host/monitor_window_win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "test_files.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Converts in two passes. With length -1, the first call counts the terminating null, and the last
// resize drops it: "Hiện" gives n = 5 and a 4-character string.
std::wstring W(const char* utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::wstring Text(HWND window) {
  // One extra character makes room for the null that GetWindowTextW writes; the string is then cut
  // to the count actually copied.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The control's rectangle in its parent's client coordinates.
RECT Placement(HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  // Treating the RECT as two POINTs converts both corners from screen coordinates to the parent's
  // client coordinates.
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

bool SameRect(const RECT& r, int x, int y, int w, int h) {
  // Compares position and size, not the right and bottom edges, so expectations read as x, y,
  // width and height.
  return r.left == x && r.top == y && r.right - r.left == w && r.bottom - r.top == h;
}

// Runs the thread's messages until done() or the limit has passed.
bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Waits up to 20 ms for any input, then dispatches every queued message; done() is checked
    // before each round.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

// Winsock for the test's own client sockets, for the life of the object.
class TWinsock {
public:
  TWinsock() {
    WSADATA data;
    // Asks for Winsock 2.2; WSACleanup runs only when startup succeeded, so each successful start
    // is matched by one cleanup.
    FStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~TWinsock() {
    if (FStarted) WSACleanup();
  }
  TWinsock(const TWinsock&) = delete;
  TWinsock& operator=(const TWinsock&) = delete;

private:
  bool FStarted = false;
};

// A client socket, closed when the object ends or on Close.
class TClient {
public:
  explicit TClient(const std::string& port) : FSocket(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(std::stoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connects at once in the constructor; Connected() reports whether that worked.
    FConnected = connect(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TClient() { Close(); }
  TClient(const TClient&) = delete;
  TClient& operator=(const TClient&) = delete;
  bool Connected() const { return FConnected; }
  // Calling Close a second time does nothing, because the socket is then INVALID_SOCKET.
  void Close() {
    if (FSocket != INVALID_SOCKET) closesocket(FSocket);
    FSocket = INVALID_SOCKET;
  }

private:
  SOCKET FSocket;
  bool FConnected = false;
};

std::string FreePort() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0 on the loopback address lets the system pick a free port, which getsockname then reads
  // back.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  return std::to_string(ntohs(a.sin_port));
}

// Writes the window's client area, as the screen shows it, to a 24-bit BMP
// file; false when it cannot.
bool SaveScreenshot(HWND window, const fs::path& file) {
  RECT r{};
  GetClientRect(window, &r);
  // The client rectangle starts at 0,0, so right and bottom are the width and height.
  const int w = r.right, h = r.bottom;
  HDC screen = GetDC(window);
  if (!screen) return false;
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  const bool copied = BitBlt(memory, 0, 0, w, h, screen, 0, 0, SRCCOPY) != FALSE;
  // The old object is put back before GetDIBits, which needs the bitmap not to be selected into a
  // device context.
  SelectObject(memory, old);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = w;
  // A positive height asks for rows from the bottom up, which is the order a BMP file stores them
  // in.
  info.biHeight = h;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // Each row is padded to a multiple of 4 bytes: a width of 645 gives 1935 bytes, rounded up to
  // 1936.
  const DWORD rowBytes = static_cast<DWORD>((w * 3 + 3) & ~3);
  std::string pixels(rowBytes * static_cast<DWORD>(h), '\0');
  // GetDIBits returns the number of rows copied, so success means all h rows were read.
  const bool read = GetDIBits(memory, bitmap, 0, static_cast<UINT>(h), pixels.data(),
                              reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS) == h;
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, screen);
  if (!copied || !read) return false;
  BITMAPFILEHEADER head{};
  head.bfType = 0x4D42;  // "BM"
  // The pixels follow the two headers directly (14 + 40 bytes); for 645×309 that gives bfSize = 54
  // + 1936 × 309 = 598278.
  head.bfOffBits = sizeof head + sizeof info;
  head.bfSize = head.bfOffBits + static_cast<DWORD>(pixels.size());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&head), sizeof head);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  // Returns false if any of the three writes failed.
  return static_cast<bool>(out);
}

class MonitorWindowWin : public ::testing::Test {
protected:
  void SetUp() override {
    // WindowsAvailable decides whether the test runs or is skipped.
    if (!TsrvMainForm::WindowsAvailable()) GTEST_SKIP() << "no window can be shown here (no display)";
    folder = tmp.Path();
    SetLogProgramPath(folder / "vesk95-server.exe");
    EnableLogging();
    port = FreePort();
    settings.Port = port;
    dm = std::make_unique<TdmdmSrvr>(TdmdmSrvr::TLocationErrorHandler{}, folder / "vesk95-server.exe", settings);
  }
  void TearDown() override {
    // The same order as the Qt fixture: the hand-over is closed, then the server goes, then the
    // window.
    if (form) form->CloseHandOver();
    dm.reset();
    form.reset();
    DisableLogging();
    // A closed window leaves its WM_QUIT behind for the next test's pump.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  std::wstring Log() const { return Text(form->mLog); }
  // SendMessageW runs the window's handler before returning, so the command's effects are visible
  // on the next line.
  void Command(int id) { SendMessageW(form->Handle(), WM_COMMAND, MAKEWPARAM(id, 0), 0); }

  TWinsock winsock;
  testing::TempFolder tmp{"vesk95-window"};
  fs::path folder;
  std::string port;
  TServerSettings settings;
  std::unique_ptr<TdmdmSrvr> dm;
  std::unique_ptr<TsrvMainForm> form;
  // Written on the window's thread only.
  std::wstring afterConnecting, afterClientConnect, afterClientDisconnect;
};

TEST_F(MonitorWindowWin, ShowsTheLayoutAndTheConnectionsOfItsServer) {
  form = std::make_unique<TsrvMainForm>(*dm);
  ASSERT_TRUE(dm->httpSERVER().isListening());
  const HWND hwnd = form->Handle();
  // The window starts shown only when no notification area took the icon.
  EXPECT_EQ(IsWindowVisible(hwnd) != FALSE, !form->TrayShown()) << "without a notification area the window shows";
  Command(TsrvMainForm::kHin1);
  EXPECT_TRUE(IsWindowVisible(hwnd));

  EXPECT_EQ(Text(hwnd), W("Máy chủ VESK 9.5"));
  RECT clientArea{};
  GetClientRect(hwnd, &clientArea);
  EXPECT_TRUE(SameRect(clientArea, 0, 0, 645, 309));
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME) << "a fixed single border";
  LOGFONTW font{};
  // WM_GETFONT returns the label's font handle, and GetObjectW fills the LOGFONTW from it; a
  // negative lfHeight is the character height in pixels, here 11.
  ASSERT_NE(GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form->Label1, WM_GETFONT, 0, 0)), sizeof font, &font), 0);
  EXPECT_EQ(font.lfHeight, -11);
  EXPECT_STREQ(font.lfFaceName, L"Tahoma");

  EXPECT_TRUE(SameRect(Placement(form->pnl1), 0, 252, 645, 57));
  EXPECT_TRUE(SameRect(Placement(form->mLog), 0, 0, 645, 252));
  EXPECT_EQ(Placement(form->lblConnectCount).left, 16);
  EXPECT_EQ(Placement(form->lblConnectCount).top, 16);
  EXPECT_EQ(Text(form->lblConnectCount), W("Số người sử dụng"));
  EXPECT_EQ(Placement(form->Label1).left, 16);
  EXPECT_EQ(Placement(form->Label1).top, 35);
  EXPECT_TRUE(SameRect(Placement(form->cxButton1), 449, 16, 89, 33));
  EXPECT_EQ(Text(form->cxButton1), L"Install service");
  EXPECT_TRUE(SameRect(Placement(form->cxButton2), 544, 16, 89, 33));
  EXPECT_EQ(Text(form->cxButton2), L"UnInstall service");
  EXPECT_FALSE(GetWindowLongPtrW(form->cxButton1, GWL_STYLE) & WS_TABSTOP);
  EXPECT_FALSE(GetWindowLongPtrW(form->cxButton2, GWL_STYLE) & WS_TABSTOP);
  EXPECT_TRUE(GetWindowLongPtrW(form->mLog, GWL_STYLE) & ES_READONLY);
  ASSERT_EQ(GetMenuItemCount(form->pm1), 2);
  wchar_t item[32];
  GetMenuStringW(form->pm1, 0, item, 32, MF_BYPOSITION);
  EXPECT_EQ(std::wstring(item), W("Hiện"));
  GetMenuStringW(form->pm1, 1, item, 32, MF_BYPOSITION);
  EXPECT_EQ(std::wstring(item), W("Thoát"));

  EXPECT_EQ(Text(form->Label1), W(("Server started. Port: " + port).c_str()));
  EXPECT_EQ(Log(), L"Server started.");

  // The count label as each event's handler left it, read on the window's
  // thread right after the handler (the fixture outlives late events).
  dm->FOnConnect = [this](TRtcConnection& c) {
    form->ServerConnecting(c);
    // Sync runs the read on the window's thread right after the handler, so these strings are
    // written only there; the test reads them on that same thread inside Pump.
    c.Sync([this] { afterConnecting = Text(form->lblConnectCount); });
  };
  dm->FOnClientConnect = [this](TRtcConnection& c) {
    form->ClientConnect(c);
    c.Sync([this] { afterClientConnect = Text(form->lblConnectCount); });
  };
  dm->FOnClientDisconnect = [this](TRtcConnection& c) {
    form->ClientDisConnect(c);
    c.Sync([this] { afterClientDisconnect = Text(form->lblConnectCount); });
  };

  TClient client(port);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(Pump([&] { return !afterClientConnect.empty(); }));
  // The connecting handler leaves a full stop after the count, and the client-connect handler
  // leaves the count without one.
  EXPECT_EQ(afterConnecting, W("Số người sử dụng: 1."));
  EXPECT_EQ(afterClientConnect, W("Số người sử dụng: 1"));
  const std::wstring log = Log();
  // The edit control separates lines with "\r\n".
  const size_t lineBreak = log.find(L"\r\n");
  ASSERT_NE(lineBreak, std::wstring::npos) << "one line per event";
  EXPECT_EQ(log.substr(0, lineBreak), L"Server started.");
  EXPECT_TRUE(std::regex_match(log.substr(lineBreak + 2),
                               std::wregex(LR"(Client login: 127\.0\.0\.1  \d+ - \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << "log: " << std::string(log.begin(), log.end());

  const fs::path shot = fs::path(VESK95_TEST_OUTPUT_DIR) / "monitor_window_win.bmp";
  fs::create_directories(shot.parent_path());
  // Paints any pending invalid parts first, so the screenshot shows the current texts.
  UpdateWindow(hwnd);
  EXPECT_TRUE(SaveScreenshot(hwnd, shot));

  client.Close();
  ASSERT_TRUE(Pump([&] { return !afterClientDisconnect.empty(); }));
  // The count after a disconnect is not fixed, so only the form of the label is checked.
  EXPECT_TRUE(std::regex_match(afterClientDisconnect, std::wregex(W("Số người sử dụng: \\d+"))))
      << "no full stop after a client-disconnect";
  EXPECT_NE(Log().find(L"\r\nClient logout: 127.0.0.1  "), std::wstring::npos);
}

// The box's text, read by a timer of the window's thread while the box runs
// its modal loop, and the box closed again.
std::wstring gBoxText;
std::wstring gBoxCaption;
std::wstring gBoxButton;

// A thread timer has no window, so the callback uses globals and looks for the box itself. It
// searches this thread for a visible dialog of the standard dialog class "#32770". If none shows
// yet, it returns and waits for the next tick of the box's modal loop.
void CALLBACK CloseMessageBox(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM found) -> BOOL {
        wchar_t cls[16];
        if (GetClassNameW(window, cls, 16) && std::wstring(cls) == L"#32770" && IsWindowVisible(window)) {
          *reinterpret_cast<HWND*>(found) = window;
          // Returning FALSE stops the enumeration at the first visible dialog found.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&box));
  if (!box) return;
  // The timer is stopped once the box is found, so it does not fire again while the box closes.
  KillTimer(nullptr, timer);
  gBoxCaption = Text(box);
  // The message is the box's longest static text.
  EnumChildWindows(
      box,
      [](HWND child, LPARAM) -> BOOL {
        wchar_t cls[16];
        // Only a longer text replaces gBoxText, so each test clears it before showing a box.
        if (GetClassNameW(child, cls, 16) && _wcsicmp(cls, L"Static") == 0 && Text(child).size() > gBoxText.size())
          gBoxText = Text(child);
        return TRUE;
      },
      0);
  wchar_t button[64] = L"";
  // Reads the OK button's text; if there is no such button, the buffer stays empty.
  GetDlgItemTextW(box, IDOK, button, 64);
  gBoxButton = button;
  // Posting IDOK closes the box after this callback returns, which ends the modal loop, and the
  // call that showed the box then returns.
  PostMessageW(box, WM_COMMAND, IDOK, 0);
}

TEST_F(MonitorWindowWin, APortInUseShowsTheListenErrorBox) {
  TdmdmSrvr holder({}, folder / "vesk95-server.exe", settings);
  holder.Start();
  ASSERT_TRUE(holder.httpSERVER().isListening());

  gBoxText.clear();
  // A 50 ms timer on the thread, with no window; it is dispatched by the message box's own modal
  // loop while the constructor waits.
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, CloseMessageBox);
  ASSERT_NE(timer, 0u);
  form = std::make_unique<TsrvMainForm>(*dm);  // returns once the box is closed
  KillTimer(nullptr, timer);
  EXPECT_FALSE(dm->httpSERVER().isListening());
  // rfind with position 0 returns 0 only when gBoxText starts with the expected text.
  EXPECT_EQ(gBoxText.rfind(L"Error starting WebServer!\r\nERtcSocketError>", 0), 0u)
      << std::string(gBoxText.begin(), gBoxText.end());
  EXPECT_EQ(gBoxCaption, W("Máy chủ VESK 9.5"));
  // Label1 keeps its first text instead of the "Server started" line, because the server did not
  // start.
  EXPECT_EQ(Text(form->Label1), W("Số người sử dụng")) << "the window stays, not listening";
}

TEST_F(MonitorWindowWin, TheServerLocationErrorBoxHasItsOwnButton) {
  gBoxText.clear();
  gBoxButton.clear();
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, CloseMessageBox);
  ASSERT_NE(timer, 0u);
  ShowServerLocationError("Chú ý", "Thông tin về máy chủ sai");  // returns once the box is closed
  KillTimer(nullptr, timer);
  EXPECT_EQ(gBoxCaption, W("Chú ý"));
  EXPECT_EQ(gBoxText, W("Thông tin về máy chủ sai"));
  // The "&" marks the next letter as the button's keyboard shortcut.
  EXPECT_EQ(gBoxButton, L"&Quay ra");
}

TEST_F(MonitorWindowWin, ItsMenuShowsTheWindowAndThoatEndsTheProgram) {
  form = std::make_unique<TsrvMainForm>(*dm);
  if (!form->TrayShown()) GTEST_SKIP() << "no notification area took the icon";
  const HWND hwnd = form->Handle();
  EXPECT_FALSE(IsWindowVisible(hwnd)) << "only the icon shows after start-up";

  Command(TsrvMainForm::kHin1);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(Text(form->Label1), W(("Server started. Port: " + port).c_str()));
  EXPECT_EQ(Log(), L"Server started.");

  // khot1 destroys the window, sets the form's handle to nullptr and leaves a WM_QUIT in the
  // thread's queue.
  Command(TsrvMainForm::khot1);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(form->Handle(), nullptr);
  MSG msg;
  // The filter takes only WM_QUIT from the queue.
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "closing the window ends the loop";
}

TEST_F(MonitorWindowWin, TheButtonsStartTheProgramAgainToInstallOrRemoveTheService) {
  // The program the buttons start: a script that writes its arguments down,
  // one line per start.
  const fs::path program = folder / "record-arguments.cmd";
  const fs::path record = folder / "arguments.txt";
  // "%*" is all the arguments and "%~dp0" is the script's own folder; ">>" appends, so each start
  // adds one line to arguments.txt.
  std::ofstream(program) << "@echo off\r\necho %*>> \"%~dp0arguments.txt\"\r\n";
  // The form is given the script as the program its buttons start.
  form = std::make_unique<TsrvMainForm>(*dm, program);

  auto lines = [&] {
    std::vector<std::string> out;
    std::istringstream in(testing::ReadAll(record));
    for (std::string line; std::getline(in, line);) {
      // The script writes CRLF line ends, so the "\r" left by getline is removed.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line);
    }
    return out;
  };
  Command(TsrvMainForm::kcxButton1);
  // The button starts the program without waiting for it, so the test polls the record file for up
  // to 30 s.
  ASSERT_TRUE(Pump([&] { return lines().size() == 1; }, 30s)) << "the program was not started";
  Command(TsrvMainForm::kcxButton2);
  ASSERT_TRUE(Pump([&] { return lines().size() == 2; }, 30s)) << "the program was not started again";
  // The install button passes "/INSTALL" and the uninstall button passes "/UNINSTALL", in that
  // order.
  EXPECT_EQ(lines(), (std::vector<std::string>{"/INSTALL", "/UNINSTALL"}));
}

}  // namespace
}  // namespace vesk95
