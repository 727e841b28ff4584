// The monitor of desktop mode without a display: the window's handlers, with
// the window's texts written as lines to the terminal (errors to standard
// error). Subscribes to the data module's seven event slots when created.
#pragma once

#include <iosfwd>
#include <mutex>

#include "service/data_module.h"

namespace vesk95 {

class TConsoleMonitor {
public:
  TConsoleMonitor(TdmdmSrvr& dm, std::ostream& out, std::ostream& err);

  void ServerListenStart(TRtcConnection& Sender);
  void ServerListenStop(TRtcConnection& Sender);
  void ServerListenError(TRtcConnection& Sender, const std::exception& E);
  void ServerConnecting(TRtcConnection& Sender);
  void ServerDisconnecting(TRtcConnection& Sender);
  void ClientConnect(TRtcConnection& Sender);
  void ClientDisConnect(TRtcConnection& Sender);

private:
  void Line(std::ostream& to, const std::string& text);

  TdmdmSrvr& FDm;
  std::ostream& FOut;
  std::ostream& FErr;
  std::mutex FLock;
};

}  // namespace vesk95
