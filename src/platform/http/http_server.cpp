// TRtcHttpServer: settings, listening and its stop, the drain, the
// main-thread hooks and the counters. The listener is in http_listener.cpp,
// one connection in http_session.cpp.
#include "platform/http/http_server.h"

#include <algorithm>
#include <charconv>

#include "base/log.h"
#include "platform/http/http_server_impl.h"

namespace vesk95 {

// Slot is code minus 100, e.g. 404 reads slot 304; codes outside 100..599 read as 0.
std::uint64_t TRtcHttpStats::Responses(int statusCode) const {
  if (statusCode < kFirstStatus || statusCode > kLastStatus) return 0;
  return FByStatus[statusCode - kFirstStatus].load(std::memory_order_relaxed);
}

// Codes outside 100..599 are dropped without a count.
void TRtcHttpStats::CountResponse(int statusCode) {
  if (statusCode < kFirstStatus || statusCode > kLastStatus) return;
  FByStatus[statusCode - kFirstStatus].fetch_add(1, std::memory_order_relaxed);
}

// The listener connection is made with listener = true; it is the Sender of the listen events.
TRtcHttpServer::TRtcHttpServer()
    : FListenerConnection(std::make_unique<TRtcConnection>(*this, true)), FImpl(std::make_unique<Impl>(*this)) {}

void TRtcHttpServer::setMaxBodySize(std::uint64_t bytes) { FMaxBodySize.store(bytes); }

std::uint64_t TRtcHttpServer::MaxBodySize() const { return FMaxBodySize.load(); }

// A compare-and-swap loop: a failed exchange reloads held and the check runs again. held > limit
// is tested first so that limit - held cannot wrap when the limit was lowered below what is held.
// Example: limit 100, held 90, bytes 20: 20 > 10, refused.
bool TRtcHttpServer::HoldBodies(std::uint64_t bytes) {
  const std::uint64_t limit = FMaxBodiesSize.load();
  std::uint64_t held = FBodiesHeld.load();
  do {
    if (held > limit || bytes > limit - held) return false;
  } while (!FBodiesHeld.compare_exchange_weak(held, held + bytes));
  return true;
}

TRtcConnectionLimits TRtcHttpServer::ConnectionLimits() const { return FImpl->Limits(); }

void TRtcHttpServer::setConnectionLimits(const TRtcConnectionLimits& limits) {
  TMutexLock guard(FImpl->LimitsLock);
  FImpl->ConnLimits = limits;
}

std::uint64_t TRtcHttpServer::IdleClosedForDescriptors() const { return FImpl->ClosedForDescriptors.load(); }

// Logs a line at most once a minute for each address. The table is capped at 4096 entries: stale
// entries are dropped first, and when it is still full it is emptied.
void TRtcHttpServer::Impl::LogLimit(const std::string& address, const std::string& text) {
  constexpr auto kOncePer = std::chrono::minutes(1);
  const auto now = std::chrono::steady_clock::now();
  {
    TMutexLock guard(LimitLogLock);
    if (LimitLogged.size() >= 4096) {
      std::erase_if(LimitLogged, [&](const auto& entry) { return now - entry.second >= kOncePer; });
      if (LimitLogged.size() >= 4096) LimitLogged.clear();  // bounded, at the cost of a repeated line
    }
    // A new address logs at once; a known one logs only when its minute has passed, and its time
    // is then renewed.
    auto [at, added] = LimitLogged.try_emplace(address, now);
    if (!added) {
      if (now - at->second < kOncePer) return;
      at->second = now;
    }
  }
  // Written after LimitLogLock is released, so that the log write runs outside the lock.
  WriteLogLine("HTTP connection from " + address + " " + text + " (logged once a minute for each address).");
}

// The loop covers spurious wake-ups; on timeout the current count decides, so a last close at the
// deadline still returns true.
bool TRtcHttpServer::WaitForConnections(std::chrono::steady_clock::time_point until) {
  Impl& impl = *FImpl;
  TMutexLock guard(impl.SessionsLock);
  while (impl.LiveSessions != 0)
    if (impl.SessionsGone.wait_until(impl.SessionsLock, until) == std::cv_status::timeout) return impl.LiveSessions == 0;
  return true;
}

bool TRtcHttpServer::Stopping() const { return FImpl->Stopping.load(); }

// StopListen comes first so that no new session can arrive while CloseAll and the wait run. The
// wait is bounded for 5 s only to log once; it then goes on without limit.
void TRtcHttpServer::Drain() {
  StopListen();
  FImpl->CloseAll();
  Impl& impl = *FImpl;
  TMutexLock guard(impl.SessionsLock);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (impl.LiveSessions != 0)
    if (impl.SessionsGone.wait_until(impl.SessionsLock, until) == std::cv_status::timeout) break;
  if (impl.LiveSessions == 0) return;
  WriteLogLine("HTTP server: waiting for " + std::to_string(impl.LiveSessions) +
               " connections to finish their work.");
  while (impl.LiveSessions != 0) impl.SessionsGone.wait(impl.SessionsLock);
}

// Listener objects are reset under ListenLock, so no accept or timer callback can use them while
// they go.
void TRtcHttpServer::Impl::StopThreads() {
  {
    // The listener's timers go before the loop they belong to.
    TMutexLock guard(ListenLock);
    for (TListenSocket& l : Listeners) {
      l.RestartTimer.reset();
      l.PauseTimer.reset();
      l.Acceptor.reset();
    }
  }
  for (auto& net : Net) net->Stop();
  Pool.Stop();
  Net.clear();
}

// Drain leaves no session, so StopThreads can stop the loops and pool without cutting work short.
TRtcHttpServer::~TRtcHttpServer() {
  Drain();
  // No session is left, so nothing more reaches the network or the workers.
  FImpl->StopThreads();
  FImpl.reset();
  // Only TRtcDataServerLink keeps a back pointer to the server; it is cleared so that it does not
  // outlive the server.
  for (auto* link : FLinks)
    if (auto* own = dynamic_cast<TRtcDataServerLink*>(link)) own->FServer = nullptr;
}

void TRtcHttpServer::setMainThreadHooks(std::function<bool()> inMainThread,
                                        std::function<void(const std::function<void()>&)> syncCall) {
  FInMainThread = std::move(inMainThread);
  FSyncCall = std::move(syncCall);
}

// With no hook installed, no thread counts as the main thread.
bool TRtcHttpServer::inMainThread() const { return FInMainThread ? FInMainThread() : false; }

// Inside the main thread, or with no hook, the call runs right here instead of through the hook.
void TRtcHttpServer::Sync(const std::function<void()>& call) const {
  if (FSyncCall && !inMainThread())
    FSyncCall(call);
  else
    call();
}

// The ports are copied into the listeners, checked, and opened under ListenLock; the events fire
// after the lock is released.
bool TRtcHttpServer::Listen(bool) {
  std::string error, failedPort;
  bool ok = false;
  {
    TMutexLock guard(FImpl->ListenLock);
    // Already listening: success without reopening or reading the port settings again.
    if (FImpl->WantListen && FImpl->AllOpen()) return true;
    FImpl->Listeners[0].Port = FServerPort;
    FImpl->Listeners[1].Port = FTlsPort;
    FImpl->Listeners[1].Tls = true;
    ok = true;
    if (FServerPort.empty() && FTlsPort.empty()) {
      error = "no port to listen on";
      ok = false;
    } else if (!FTlsPort.empty() && !kRtcHaveTls) {
      failedPort = FTlsPort;
      error = "this build has no TLS";
      ok = false;
    } else if (!FTlsPort.empty() && !TlsContext()) {
      failedPort = FTlsPort;
      error = "no TLS certificate loaded";
      ok = false;
    }
    for (Impl::TListenSocket& l : FImpl->Listeners) {
      if (!ok || l.Port.empty()) continue;
      unsigned port = 0;
      // The whole text must be the number: "8080x" fails the end check, "70000" the range check,
      // "-1" the parse.
      const auto [end, perr] = std::from_chars(l.Port.data(), l.Port.data() + l.Port.size(), port);
      if (perr != std::errc() || end != l.Port.data() + l.Port.size() || port > 65535) {
        error = "Invalid port \"" + l.Port + "\"";
        ok = false;
      } else if (!FImpl->OpenAcceptor(l, static_cast<unsigned short>(port), error)) {
        ok = false;
      }
      // After the first failure ok stays false and later listeners are skipped, so failedPort
      // names the first port that failed.
      if (!ok) failedPort = l.Port;
    }
    // On failure every listener is closed, so a plain port opened before a failing TLS port is not
    // left open.
    if (!ok) {
      for (Impl::TListenSocket& l : FImpl->Listeners) {
        beast::error_code ignored;
        if (l.Acceptor) l.Acceptor->close(ignored);
        l.Acceptor.reset();
      }
    } else {
      FImpl->Stopping = false;
      FImpl->WantListen = true;
      // The listener connection reports the plain port when one is set, else the TLS port.
      const Impl::TListenSocket& first = FServerPort.empty() ? FImpl->Listeners[1] : FImpl->Listeners[0];
      FListenerConnection->FLocalPort = std::to_string(first.BoundPort);
      FListenerConnection->FLocalAddr = FServerAddr;
      for (Impl::TListenSocket& l : FImpl->Listeners)
        if (l.Acceptor) FImpl->DoAccept(l);
    }
  }
  if (!ok) {
    if (OnListenError) {
      const ERtcSocketError e("Error binding to port " + failedPort + ": " + error);
      Guarded("OnListenError", [&] { OnListenError(*FListenerConnection, e); });
    }
    return false;
  }
  for (auto* link : FLinks) Guarded("ListenStart", [&] { link->Call_ListenStart(*FListenerConnection); });
  Fire("OnListenStart", OnListenStart, *FListenerConnection);
  return true;
}

// WantListen is cleared under ListenLock; the accept, pause and restart callbacks check it under
// the same lock, so none starts another accept afterwards.
void TRtcHttpServer::StopListen() {
  {
    TMutexLock guard(FImpl->ListenLock);
    if (!FImpl->WantListen) return;
    FImpl->WantListen = false;
    FImpl->Stopping = true;
    FImpl->CloseListeners();
  }
  FImpl->CloseIdle();
  for (auto* link : FLinks) Guarded("ListenStop", [&] { link->Call_ListenStop(*FListenerConnection); });
  Fire("OnListenStop", OnListenStop, *FListenerConnection);
}

std::uint64_t TRtcHttpServer::AcceptFailures() const { return FImpl->AcceptFailures.load(); }

bool TRtcHttpServer::isListening() const {
  TMutexLock guard(FImpl->ListenLock);
  return FImpl->AllOpen();
}

bool TRtcHttpServer::WantsToListen() const {
  TMutexLock guard(FImpl->ListenLock);
  return FImpl->WantListen;
}

// BoundPort holds the port really bound, e.g. the one picked for "0"; empty when not listening or
// no plain port is set.
std::string TRtcHttpServer::LocalPort() const {
  TMutexLock guard(FImpl->ListenLock);
  return FImpl->WantListen && !FImpl->Listeners[0].Port.empty() ? std::to_string(FImpl->Listeners[0].BoundPort)
                                                                 : std::string();
}

std::string TRtcHttpServer::TlsLocalPort() const {
  TMutexLock guard(FImpl->ListenLock);
  return FImpl->WantListen && !FImpl->Listeners[1].Port.empty() ? std::to_string(FImpl->Listeners[1].BoundPort)
                                                                 : std::string();
}

void TRtcHttpServer::setTlsContext(std::shared_ptr<TRtcTlsContext> context) {
  TMutexLock guard(FImpl->TlsLock);
  FImpl->Tls = std::move(context);
}

std::shared_ptr<TRtcTlsContext> TRtcHttpServer::TlsContext() const {
  TMutexLock guard(FImpl->TlsLock);
  return FImpl->Tls;
}

// A link already attached is not added twice.
void TRtcHttpServer::AddLink(TRtcAbsDataServerLink* link) {
  if (std::find(FLinks.begin(), FLinks.end(), link) == FLinks.end()) FLinks.push_back(link);
}

void TRtcHttpServer::RemoveLink(TRtcAbsDataServerLink* link) {
  FLinks.erase(std::remove(FLinks.begin(), FLinks.end(), link), FLinks.end());
}


}  // namespace vesk95
