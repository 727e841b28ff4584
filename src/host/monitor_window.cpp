// The monitor window.
#include "host/monitor_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QMessageBox>
#include <QStyle>
#include <QStyleFactory>
#include <cstdlib>
#include <iostream>

#include "host/desktop_server.h"
#include "host/monitor_events.h"
#include "host/monitor_texts.h"
#include "base/log.h"
#include "platform/os/process.h"

namespace vesk95 {
namespace {

// The size is passed explicitly, so no length scan is needed and the Vietnamese UTF-8 texts keep
// their diacritics.
QString Q(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

}  // namespace

TsrvMainForm::TsrvMainForm(TdmdmSrvr& dm) : FDm(dm) {
  setWindowTitle(Q(kMonitorCaption));
  // The hints give a title, system menu, minimise and close button but no maximise button, in
  // keeping with the fixed size.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(645, 309);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  setFont(font);

  pnl1.setObjectName("pnl1");
  pnl1.setFrameShape(QFrame::NoFrame);
  // The 57-pixel panel sits at y = 309 − 57 = 252 along the bottom; the log fills the 252 pixels
  // above it.
  pnl1.setGeometry(0, 309 - 57, 645, 57);

  lblConnectCount.setObjectName("lblConnectCount");
  lblConnectCount.move(16, 16);
  lblConnectCount.setText(Q(kConnectCountInitial));
  lblConnectCount.adjustSize();
  Label1.setObjectName("Label1");
  Label1.move(16, 35);
  // Both labels show the initial caption until the first server event replaces it.
  Label1.setText(Q(kConnectCountInitial));
  Label1.adjustSize();

  cxButton1.setObjectName("cxButton1");
  cxButton1.setGeometry(449, 16, 89, 33);
  cxButton1.setText(QStringLiteral("Install service"));
  // ClickFocus keeps Tab from landing on the buttons; they take focus only when clicked.
  cxButton1.setFocusPolicy(Qt::ClickFocus);
  cxButton2.setObjectName("cxButton2");
  cxButton2.setGeometry(544, 16, 89, 33);
  cxButton2.setText(QStringLiteral("UnInstall service"));
  cxButton2.setFocusPolicy(Qt::ClickFocus);
  // The window is the connection context, so the lambdas are disconnected when it is destroyed.
  connect(&cxButton1, &QPushButton::clicked, this, [this] { cxButton1Click(); });
  connect(&cxButton2, &QPushButton::clicked, this, [this] { cxButton2Click(); });

  mLog.setObjectName("mLog");
  mLog.setGeometry(0, 0, 645, 309 - 57);

  Hin1 = pm1.addAction(Q("Hiện"));
  Hin1->setObjectName("Hin1");
  hot1 = pm1.addAction(Q("Thoát"));
  hot1->setObjectName("hot1");
  connect(Hin1, &QAction::triggered, this, [this] { Hin1Click(); });
  connect(hot1, &QAction::triggered, this, [this] { hot1Click(); });
  Tray.setContextMenu(&pm1);
  Tray.setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));

  // FormCreate comes last because it starts the server, whose events write into the controls laid
  // out above.
  FormCreate();
}

// The hand-over is closed here too, so waiters are released even when CloseHandOver was never
// called; a second Close only sets the same state again.
TsrvMainForm::~TsrvMainForm() { FGuiThread.Close(); }

void TsrvMainForm::FormCreate() {
  EnableLogging();
  Tray.setToolTip(windowTitle());
  // With a notification area the window starts hidden and only "Hiện" shows it; without one it is
  // shown, since nothing else could reach it.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    Tray.show();
    hide();
  } else {
    show();
  }

  // The hooks are set before subscribing and starting, so even the first event raised on a worker
  // thread is handed over to the GUI thread.
  FDm.httpSERVER().setMainThreadHooks([this] { return FGuiThread.InMainThread(); },
                                      [this](const std::function<void()>& call) { FGuiThread.Sync(call); });
  SubscribeMonitor(FDm, *this);

  FDm.Start();
}

void TsrvMainForm::SetCountLabel(const std::string& text) {
  lblConnectCount.setText(Q(text));
  lblConnectCount.adjustSize();
}

void TsrvMainForm::ServerListenStart(TRtcConnection& Sender) {
  // On a worker thread the handler reruns itself through Sender.Sync; the lambda captures Sender
  // and the arguments by reference, so it relies on that call having finished the rerun before
  // returning. Every handler below opens the same way.
  if (!Sender.inMainThread()) return Sender.Sync([&] { ServerListenStart(Sender); });
  Label1.setText(Q(ListenStartText(FDm.ConfiguredPort())));
  Label1.adjustSize();
  // repaint draws the label now rather than on the next pass of the event loop.
  Label1.repaint();
  mLog.appendPlainText(QStringLiteral("Server started."));
}

void TsrvMainForm::ServerListenStop(TRtcConnection& Sender) {
  if (!Sender.inMainThread()) return Sender.Sync([&] { ServerListenStop(Sender); });
  Label1.setText(Q(kListenStopText));
  Label1.adjustSize();
  mLog.appendPlainText(QStringLiteral("Server stopped."));
}

void TsrvMainForm::ServerListenError(TRtcConnection& Sender, const std::exception& E) {
  if (!Sender.inMainThread()) return Sender.Sync([&] { ServerListenError(Sender, E); });
  // exec runs a modal loop until OK is pressed, so this handler does not finish before then.
  QMessageBox box(QMessageBox::NoIcon, windowTitle(), Q(ListenErrorText(E)), QMessageBox::Ok);
  box.setObjectName("ListenErrorBox");
  box.exec();
}

void TsrvMainForm::ServerConnecting(TRtcConnection& Sender) {
  if (!Sender.inMainThread()) return Sender.Sync([&] { ServerConnecting(Sender); });
  // Connecting shows the count with a full stop, the client events without one, e.g. "Số người sử
  // dụng: 2." against "Số người sử dụng: 2".
  SetCountLabel(ConnectCountText(Sender.TotalConnectionCount(), true));
  mLog.appendPlainText(Q(ClientLoginLine(Sender.PeerAddr(), Sender.PeerPort())));
}

void TsrvMainForm::ServerDisconnecting(TRtcConnection& Sender) {
  if (!Sender.inMainThread()) return Sender.Sync([&] { ServerDisconnecting(Sender); });
  // A disconnect only refreshes the count; the logout line comes from ClientDisConnect.
  SetCountLabel(ConnectCountText(Sender.TotalConnectionCount(), true));
}

void TsrvMainForm::ClientConnect(TRtcConnection& Sender) {
  if (!Sender.inMainThread()) return Sender.Sync([&] { ClientConnect(Sender); });
  SetCountLabel(ConnectCountText(Sender.TotalConnectionCount(), false));
  lblConnectCount.repaint();
}

void TsrvMainForm::ClientDisConnect(TRtcConnection& Sender) {
  if (!Sender.inMainThread()) return Sender.Sync([&] { ClientDisConnect(Sender); });
  SetCountLabel(ConnectCountText(Sender.TotalConnectionCount(), false));
  lblConnectCount.repaint();
  mLog.appendPlainText(Q(ClientLogoutLine(Sender.PeerAddr(), Sender.PeerPort())));
}

// The install runs in a separate run of this program, started with /INSTALL; this window keeps
// serving.
void TsrvMainForm::cxButton1Click() { StartProgram(ProgramPath(), {"/INSTALL"}); }

void TsrvMainForm::cxButton2Click() { StartProgram(ProgramPath(), {"/UNINSTALL"}); }

void TsrvMainForm::Hin1Click() {
  showNormal();
  raise();
  activateWindow();
}

// close leads to closeEvent, which ends the GUI loop rather than only hiding the window.
void TsrvMainForm::hot1Click() { close(); }

void TsrvMainForm::closeEvent(QCloseEvent* event) {
  event->accept();
  // Quitting makes app.exec in RunWindowDesktop return, which then closes the hand-over and stops
  // the server.
  QApplication::quit();
}

void ShowServerLocationError(const std::string& title, const std::string& message) {
  // The box starts with no buttons, so the single AcceptRole button added below is the only way
  // out, and it is the default for Enter.
  QMessageBox box(QMessageBox::NoIcon, Q(title), Q(message), QMessageBox::NoButton);
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  QPushButton* quit = box.addButton(Q(kServerLocationErrorButton), QMessageBox::AcceptRole);
  box.setDefaultButton(quit);
  box.exec();
}

namespace {

// A variable that is set but empty counts as no display.
bool DisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

std::optional<int> RunWindowDesktop(int argc, char** argv, const TServerSettings& settings) {
  // Returning before QApplication is built means nothing has started, and the caller can monitor
  // in the terminal.
  if (!DisplayAvailable()) return std::nullopt;
  QApplication app(argc, argv);
  // A missing style is only reported; the window still opens with the default look.
  if (!QStyleFactory::keys().contains(QStringLiteral("Silver"), Qt::CaseInsensitive)) {
    std::cerr << "The visual style \"Silver\" is not available; the default look is used." << std::endl;
  } else {
    QApplication::setStyle(QStringLiteral("Silver"));
  }

  // QApplication exists by now, so the location error box can be shown.
  TDesktopServer server(settings, ShowServerLocationError);
  if (server.TerminateRequested()) return 1;

  TsrvMainForm form(server.DataModule());
  server.CloseOnTermination(
      [&app] { QMetaObject::invokeMethod(&app, [] { QApplication::quit(); }, Qt::QueuedConnection); });

  const int rc = app.exec();
  // The hand-over is closed before the stop, so stop events raised on worker threads return at
  // once instead of waiting for a loop that has ended.
  form.CloseHandOver();
  // The form is declared after server and so is destroyed first; this Stop has already destroyed
  // the data module by then, as the window requires.
  server.Stop();
  return rc;
}

}  // namespace vesk95
