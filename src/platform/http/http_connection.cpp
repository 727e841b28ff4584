// TRtcConnection: one client connection (or the listener) as the events and
// links see it.
#include "platform/http/http_server.h"

namespace vesk95 {

TRtcConnection::TRtcConnection(TRtcHttpServer& server, bool listener) : FServer(server), FListener(listener) {}

TRtcConnection::~TRtcConnection() = default;

int TRtcConnection::TotalConnectionCount() const { return FServer.TotalConnectionCount(); }

void TRtcConnection::Accept() { FRequest.FAccepted = true; }

std::string TRtcConnection::ReadEx() {
  std::lock_guard<std::mutex> guard(FBodyLock);
  std::string out;
  out.swap(FBodyIn);
  return out;
}

void TRtcConnection::WriteEx(std::string_view data) { FResponse.FBody.append(data); }

void TRtcConnection::Write() { FResponse.FDone = true; }

void TRtcConnection::setSessionHold(std::unique_ptr<TRtcSessionHold> hold) {
  auto old = std::move(FSession);
  FSession = std::move(hold);
  old.reset();
}

bool TRtcConnection::inMainThread() const { return FServer.inMainThread(); }
void TRtcConnection::Sync(const std::function<void()>& call) const { FServer.Sync(call); }

}  // namespace vesk95
