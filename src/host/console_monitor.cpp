// The terminal monitor.
#include "host/console_monitor.h"

#include <ostream>

#include "host/monitor_events.h"
#include "host/monitor_texts.h"

namespace vesk95 {

// The monitor subscribes as it is built, so it must exist before dm starts and outlive dm's
// listening, because the slots keep references to it.
TConsoleMonitor::TConsoleMonitor(TdmdmSrvr& dm, std::ostream& out, std::ostream& err)
    : FDm(dm), FOut(out), FErr(err) {
  SubscribeMonitor(dm, *this);
}

void TConsoleMonitor::Line(std::ostream& to, const std::string& text) {
  // One lock covers both streams, so lines written from different threads never interleave and
  // come out whole.
  std::lock_guard<std::mutex> guard(FLock);
  // std::endl flushes, so each event shows at once even when the output is piped.
  to << text << std::endl;
}

void TConsoleMonitor::ServerListenStart(TRtcConnection&) {
  Line(FOut, ListenStartText(FDm.ConfiguredPort()));
}

void TConsoleMonitor::ServerListenStop(TRtcConnection&) { Line(FOut, "Server stopped."); }

void TConsoleMonitor::ServerListenError(TRtcConnection&, const std::exception& E) { Line(FErr, ListenErrorText(E)); }

void TConsoleMonitor::ServerConnecting(TRtcConnection& Sender) {
  // A login prints e.g. "Client login: <address>  <port> - <time> [Số người sử dụng: 3.]", the
  // count taken from the sender's total.
  Line(FOut, ClientLoginLine(Sender.PeerAddr(), Sender.PeerPort()) + " [" +
                 ConnectCountText(Sender.TotalConnectionCount(), true) + "]");
}

// These two events print nothing; the counts appear only with the login and logout lines.
void TConsoleMonitor::ServerDisconnecting(TRtcConnection&) {}

void TConsoleMonitor::ClientConnect(TRtcConnection&) {}

void TConsoleMonitor::ClientDisConnect(TRtcConnection& Sender) {
  // The logout count has no final full stop, e.g. "[Số người sử dụng: 2]".
  Line(FOut, ClientLogoutLine(Sender.PeerAddr(), Sender.PeerPort()) + " [" +
                 ConnectCountText(Sender.TotalConnectionCount(), false) + "]");
}

}  // namespace vesk95
