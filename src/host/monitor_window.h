// TsrvMainForm, the monitor window of desktop mode: the listening state, the
// number of open client connections and a running list of client logins and
// logouts, two buttons that install or remove the service, and an icon in
// the notification area whose menu shows the window ("Hiện") or ends the
// program ("Thoát").
//
// Creating the window subscribes it to the data module's seven event slots and
// starts the server. The handlers run on the GUI thread: a worker thread hands
// its call over and waits. The window starts hidden when a notification area
// exists, and shown when none does. The data module must stop listening (or
// be destroyed) before the window is destroyed. Its desktop mode is
// RunWindowDesktop (desktop_window.h).
#pragma once

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QWidget>
#include <exception>
#include <string>

#include "host/desktop_window.h"
#include "host/gui_thread.h"
#include "service/data_module.h"

namespace vesk95 {

class TsrvMainForm : public QWidget {
public:
  explicit TsrvMainForm(TdmdmSrvr& dm);
  ~TsrvMainForm() override;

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

  // Ends the hand-over of worker calls (call when the GUI loop has ended).
  void CloseHandOver() { FGuiThread.Close(); }

  // The controls keep the names the window's layout gives them.
  QFrame pnl1{this};                     // the bottom panel holding the counts and the buttons
  QLabel lblConnectCount{&pnl1};         // the number of open client connections
  QLabel Label1{&pnl1};                  // the listening state: started on which port, or stopped
  QPushButton cxButton1{&pnl1};          // "Install service": starts the program with /INSTALL
  QPushButton cxButton2{&pnl1};          // "UnInstall service": starts the program with /UNINSTALL
  QPlainTextEdit mLog{this};             // the event lines: start, stop, logins, errors
  QMenu pm1{this};                       // the notification-area icon's menu
  QAction* Hin1 = nullptr;               // "Hiện": shows the window
  QAction* hot1 = nullptr;               // "Thoát": ends the program
  QSystemTrayIcon Tray{this};            // the notification-area icon

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void FormCreate();
  void SetCountLabel(const std::string& text);

  TdmdmSrvr& FDm;
  // Wakes the GUI thread through a queued call on this window.
  TGuiThreadCall FGuiThread{[this] {
    QMetaObject::invokeMethod(this, [this] { FGuiThread.RunPending(); }, Qt::QueuedConnection);
    return true;
  }};
};

}  // namespace vesk95
