// TsrvMainForm on Windows, a Win32 window: the listening state, the number of
// open client connections and a running list of client logins and logouts,
// two buttons that install or remove the service, and an icon in the
// notification area whose menu shows the window ("Hiện") or ends the program
// ("Thoát"). Its desktop mode is RunWindowDesktop (desktop_window.h).
//
// Creating the window subscribes it to the data module's seven event slots and
// starts the server. The window starts hidden when the notification area took
// its icon, and shown when it did not.
//
// Threads: made, used and destroyed on one thread, the window's (GUI) thread,
// which runs the message loop. The event handlers may be called on any
// thread: a worker thread hands its call over to the window's thread and waits
// for it. Ownership: the window owns its controls, font, menu and icon; the
// data module is the caller's and must stop listening (or be destroyed)
// before the window is destroyed.
#pragma once

#include <windows.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>

#include "host/desktop_window.h"
#include "base/log.h"
#include "host/gui_thread.h"
#include "service/data_module.h"

namespace vesk95 {

VESK95_DECLARE_EXCEPTION(EWindowError, Exception);

class TsrvMainForm {
public:
  // The command ids of the buttons and of the pop-up menu's items.
  static constexpr int kcxButton1 = 101, kcxButton2 = 102, kHin1 = 201, khot1 = 202;

  // True when this session can show windows (false, for example, on a
  // desktop-less window station or under a compatibility layer without a
  // display).
  static bool WindowsAvailable();

  // Creates the window and its controls, then FormCreate. Raises EWindowError
  // (before touching dm) when the window cannot be created. program is what
  // the buttons start (the running program; tests pass another).
  explicit TsrvMainForm(TdmdmSrvr& dm, std::filesystem::path program = ProgramPath());
  ~TsrvMainForm();
  TsrvMainForm(const TsrvMainForm&) = delete;
  TsrvMainForm& operator=(const TsrvMainForm&) = delete;

  void ServerListenStart(TRtcConnection& Sender);
  void ServerListenStop(TRtcConnection& Sender);
  void ServerListenError(TRtcConnection& Sender, const std::exception& E);
  void ServerConnecting(TRtcConnection& Sender);
  void ServerDisconnecting(TRtcConnection& Sender);
  void ClientConnect(TRtcConnection& Sender);
  void ClientDisConnect(TRtcConnection& Sender);

  void cxButton1Click();
  void cxButton2Click();
  void Hin1Click();
  void hot1Click();

  // Ends the hand-over of worker calls (call when the message loop has ended).
  void CloseHandOver() { FGuiThread.Close(); }

  // The window; null once it has been destroyed (closed).
  HWND Handle() const { return FHandle.load(); }
  // True while the notification area shows the icon.
  bool TrayShown() const { return FTrayShown; }

  // The controls keep the names the window's layout gives them; null once
  // the window has been destroyed.
  HWND pnl1 = nullptr;             // the bottom panel holding the counts and the buttons
  HWND lblConnectCount = nullptr;  // the number of open client connections
  HWND Label1 = nullptr;           // the listening state: started on which port, or stopped
  HWND cxButton1 = nullptr;        // "Install service": starts the program with /INSTALL
  HWND cxButton2 = nullptr;        // "UnInstall service": starts the program with /UNINSTALL
  HWND mLog = nullptr;             // the event lines: start, stop, logins
  HMENU pm1 = nullptr;             // the notification-area icon's menu: Hin1 "Hiện", hot1 "Thoát"

private:
  struct TFontDeleter {
    void operator()(HFONT font) const noexcept;
  };
  struct TMenuDeleter {
    void operator()(HMENU menu) const noexcept;
  };

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  void FormCreate();
  void AddTrayIcon();
  void RemoveTrayIcon();
  void ShowTrayMenu();
  void SetLabel(HWND label, const std::string& text, bool redraw);
  void AppendLog(const std::string& line);
  void StartSelf(const wchar_t* argument);

  TdmdmSrvr& FDm;
  const std::filesystem::path FProgram;
  std::atomic<HWND> FHandle{nullptr};
  std::unique_ptr<std::remove_pointer_t<HFONT>, TFontDeleter> FFont;
  std::unique_ptr<std::remove_pointer_t<HMENU>, TMenuDeleter> FMenu;
  UINT FTaskbarCreated = 0;  // the message the shell sends when the taskbar is made anew
  bool FTrayShown = false;
  bool FDestroying = false;  // set by the destructor: destroying then does not end the loop
  // Wakes the window's thread with a posted message; fails once it is gone.
  TGuiThreadCall FGuiThread{[this] { return WakeGuiThread(); }};
  bool WakeGuiThread() const;
};

}  // namespace vesk95
