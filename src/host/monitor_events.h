// The data module's seven server events wired to a monitor: the window of
// either toolkit or the terminal monitor, each with the handlers
// ServerListenStart, ServerListenStop, ServerListenError, ServerConnecting,
// ServerDisconnecting, ClientConnect and ClientDisConnect.
//
// Threads: call before the data module starts; the monitor must outlive the
// data module's listening.
#pragma once

#include <exception>

#include "service/data_module.h"

namespace vesk95 {

template <class TMonitor>
void SubscribeMonitor(TdmdmSrvr& dm, TMonitor& monitor) {
  dm.FOnStart = [&monitor](TRtcConnection& c) { monitor.ServerListenStart(c); };
  dm.FOnStop = [&monitor](TRtcConnection& c) { monitor.ServerListenStop(c); };
  dm.FOnError = [&monitor](TRtcConnection& c, const std::exception& e) { monitor.ServerListenError(c, e); };
  dm.FOnConnect = [&monitor](TRtcConnection& c) { monitor.ServerConnecting(c); };
  dm.FOnDisconnect = [&monitor](TRtcConnection& c) { monitor.ServerDisconnecting(c); };
  dm.FOnClientConnect = [&monitor](TRtcConnection& c) { monitor.ClientConnect(c); };
  dm.FOnClientDisconnect = [&monitor](TRtcConnection& c) { monitor.ClientDisConnect(c); };
}

}  // namespace vesk95
