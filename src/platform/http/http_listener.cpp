// The listeners of TRtcHttpServer (plain and TLS): opening a socket,
// accepting connections (pausing after an accept error that leaves the socket
// intact), refusing the addresses that are not allowed, and opening a lost
// listener again.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/log.h"
#include "platform/http/http_server_impl.h"
#include "platform/http/http_session.h"

namespace vesk95 {

namespace {

// The pause in accepting after an accept error that leaves the listener intact.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);
// The pause after waiting connections were closed to free descriptors: time
// for their closes to run.
constexpr auto kClosedPause = std::chrono::milliseconds(20);

#ifdef _WIN32
// Windows sockets report their own (WSAE*) codes.
bool IsOutOfDescriptors(const beast::error_code& ec) {
  return ec.category() == boost::system::system_category() && (ec.value() == WSAEMFILE || ec.value() == WSAENOBUFS);
}

bool IsPassingAcceptError(const beast::error_code& ec) {
  if (ec == asio::error::would_block || ec == asio::error::try_again) return true;
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case WSAEMFILE: case WSAENOBUFS: case WSAECONNABORTED: case WSAECONNRESET: case WSAENETDOWN:
    case WSAENETRESET: case WSAEHOSTDOWN: case WSAEHOSTUNREACH: case WSAENETUNREACH: case WSAEOPNOTSUPP:
    case WSAEACCES: case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY:
      return true;
    default:
      return false;
  }
}
#else
bool IsOutOfDescriptors(const beast::error_code& ec) {
  return ec.category() == boost::system::system_category() && (ec.value() == EMFILE || ec.value() == ENFILE);
}

// Accept errors that leave the listener intact: out of descriptors, buffers
// or memory, a peer that left before being accepted, and the network errors
// that accept(2) passes on from a new connection.
bool IsPassingAcceptError(const beast::error_code& ec) {
  if (ec == asio::error::would_block || ec == asio::error::try_again) return true;
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED: case EPROTO: case EPERM:
    case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}
#endif

}  // namespace

bool TRtcHttpServer::Impl::OpenAcceptor(TListenSocket& l, unsigned short port, std::string& error) {
  beast::error_code ec;
  const asio::ip::address address = asio::ip::make_address(Owner.FServerAddr, ec);
  if (ec) {
    error = "Invalid address \"" + Owner.FServerAddr + "\"";
    return false;
  }
  const tcp::endpoint endpoint(address, port);
  l.Acceptor.emplace(ListenIoc());
  l.Acceptor->open(endpoint.protocol(), ec);
#ifdef _WIN32
  // SO_REUSEADDR would let another program bind the same port on Windows:
  // the port is this server's alone instead.
  if (!ec) {
    const BOOL exclusive = TRUE;
    if (::setsockopt(l.Acceptor->native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0)
      ec.assign(::WSAGetLastError(), boost::system::system_category());
  }
#else
  if (!ec) l.Acceptor->set_option(asio::socket_base::reuse_address(true), ec);
#endif
  if (!ec) l.Acceptor->bind(endpoint, ec);
  if (!ec) l.Acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = ec.message();
    beast::error_code ignored;
    l.Acceptor->close(ignored);
    l.Acceptor.reset();
    return false;
  }
  l.BoundPort = l.Acceptor->local_endpoint(ec).port();
  return true;
}

// The connection is accepted onto the event loop of the network thread it
// will be served by.
void TRtcHttpServer::Impl::DoAccept(TListenSocket& l) {
  TNetThread& net = NextThread();
  l.Acceptor->async_accept(net.Ioc, [this, &net, &l](const beast::error_code& ec, tcp::socket socket) {
    OnAccepted(ec, std::move(socket), net, l);
  });
}

void TRtcHttpServer::Impl::OnAccepted(const beast::error_code& ec, tcp::socket socket, TNetThread& net,
                                      TListenSocket& l) {
  TMutexLock guard(ListenLock);
  if (!WantListen || !l.Acceptor) return;
  if (ec) {
    if (ec == asio::error::operation_aborted) return;
    if (IsPassingAcceptError(ec)) {
      // Keep the listener (its queued connections stay) and try again
      // shortly; out of descriptors, free some from connections that only
      // wait for a request.
      ++AcceptFailures;
      const std::size_t closed = IsOutOfDescriptors(ec) ? CloseLongestWaiting() : 0;
      l.BurstClosed += closed;
      if (l.BurstFailures++ == 0) {
        l.BurstError = ec.message();
        WriteLogLine(std::string(l.Name()) + " on port " + std::to_string(l.BoundPort) + ": accept failed (" + l.BurstError +
                     "); trying again every " + std::to_string(kAcceptPause.count()) + " ms" +
                     (closed > 0 ? ", closing the connections that wait longest for a request." : "."));
      }
      if (!l.PauseTimer) l.PauseTimer.emplace(ListenIoc());
      l.PauseTimer->expires_after(closed > 0 ? kClosedPause : kAcceptPause);
      l.PauseTimer->async_wait([this, &l](const beast::error_code& tec) {
        if (tec) return;
        TMutexLock g(ListenLock);
        if (WantListen && l.Acceptor) DoAccept(l);
      });
      return;
    }
    // The listener is lost: close it and open it again.
    WriteLogLine(std::string(l.Name()) + " on port " + std::to_string(l.BoundPort) + " lost (" + ec.message() + ")" +
                 (Owner.FRestartOnListenLost ? "; opening it again." : "."));
    beast::error_code ignored;
    l.Acceptor->close(ignored);
    l.Acceptor.reset();
    if (Owner.FRestartOnListenLost) ScheduleRestart(l);
    return;
  }
  if (l.BurstFailures > 0) {
    // Logged now too, as the line at the start of the burst may not have
    // found a descriptor to be written with.
    WriteLogLine(std::string(l.Name()) + " on port " + std::to_string(l.BoundPort) + ": accepting again after " +
                 std::to_string(l.BurstFailures) + " failed accepts (" + l.BurstError + ")" +
                 (l.BurstClosed > 0 ? "; " + std::to_string(l.BurstClosed) + " waiting connections closed." : "."));
    l.BurstFailures = 0;
    l.BurstClosed = 0;
  }
  // The allow-list is checked before anything of the connection is read.
  if (!Owner.FAllowed.empty()) {
    beast::error_code pec;
    const tcp::endpoint peer = socket.remote_endpoint(pec);
    TRtcAddressBytes address{};
    if (!pec) {
      address = peer.address().is_v4()
                    ? asio::ip::make_address_v6(asio::ip::v4_mapped, peer.address().to_v4()).to_bytes()
                    : peer.address().to_v6().to_bytes();
    }
    if (pec || !AddressAllowed(Owner.FAllowed, address)) {
      Owner.FRefused.fetch_add(1, std::memory_order_relaxed);
      LogLimit(pec ? std::string("an unknown address") : NormalIpAddress(peer.address().to_string()),
               "refused: not among the allowed addresses");
      beast::error_code ignored;
      socket.close(ignored);
      return DoAccept(l);
    }
  }
  std::shared_ptr<TRtcTlsContext> tls;
  if (l.Tls) {
    TMutexLock g(TlsLock);
    tls = Tls;
  }
  auto session = std::make_shared<THttpSession>(Owner, net, std::move(socket), std::move(tls));
  {
    TMutexLock g(SessionsLock);
    Sessions.emplace(session.get(), session);
  }
  THttpSession::Begin(session);
  DoAccept(l);
}

void TRtcHttpServer::Impl::ScheduleRestart(TListenSocket& l) {
  l.RestartTimer.emplace(ListenIoc(), std::chrono::seconds(1));
  l.RestartTimer->async_wait([this, &l](const beast::error_code& ec) {
    if (ec) return;
    TMutexLock guard(ListenLock);
    if (!WantListen || l.Acceptor) return;
    std::string error;
    if (OpenAcceptor(l, l.BoundPort, error)) {
      WriteLogLine(std::string(l.Name()) + " on port " + std::to_string(l.BoundPort) + " open again.");
      DoAccept(l);
    } else {
      ScheduleRestart(l);
    }
  });
}

void TRtcHttpServer::Impl::CloseListeners() {
  for (TListenSocket& l : Listeners) {
    if (l.RestartTimer) l.RestartTimer->cancel();
    if (l.PauseTimer) l.PauseTimer->cancel();
    l.BurstFailures = 0;
    l.BurstClosed = 0;
    if (l.Acceptor) {
      beast::error_code ignored;
      l.Acceptor->close(ignored);
    }
  }
}

std::vector<std::shared_ptr<THttpSession>> TRtcHttpServer::Impl::OpenSessions() {
  std::vector<std::shared_ptr<THttpSession>> open;
  TMutexLock guard(SessionsLock);
  for (auto& [ptr, weak] : Sessions)
    if (auto s = weak.lock()) open.push_back(std::move(s));
  return open;
}

void TRtcHttpServer::Impl::CloseAll() {
  for (auto& s : OpenSessions()) s->RequestClose();
}

void TRtcHttpServer::Impl::CloseIdle() {
  for (auto& s : OpenSessions()) s->RequestCloseIfIdle();
}

std::size_t TRtcHttpServer::Impl::CloseLongestWaiting() {
  // Taken out of the table first: the last reference to a session must not
  // go under SessionsLock, which its destruction takes.
  std::vector<std::shared_ptr<THttpSession>> open;
  {
    TMutexLock guard(SessionsLock);
    open.reserve(Sessions.size());
    for (auto& [ptr, weak] : Sessions)
      if (auto s = weak.lock()) open.push_back(std::move(s));
  }
  std::vector<std::pair<std::int64_t, THttpSession*>> waiting;
  for (const auto& s : open)
    if (const std::int64_t since = s->WaitingSince(); since != 0) waiting.emplace_back(since, s.get());
  const std::size_t count = std::min(waiting.size(), std::max<std::size_t>(8, waiting.size() / 16));
  std::nth_element(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(count), waiting.end());
  for (std::size_t i = 0; i < count; ++i) waiting[i].second->RequestClose();
  ClosedForDescriptors += count;
  return count;
}

void TRtcHttpServer::DropListenerForTest() {
  TMutexLock guard(FImpl->ListenLock);
#ifdef _WIN32
  if (FImpl->Listeners[0].Acceptor) ::shutdown(FImpl->Listeners[0].Acceptor->native_handle(), SD_BOTH);
#else
  if (FImpl->Listeners[0].Acceptor) ::shutdown(FImpl->Listeners[0].Acceptor->native_handle(), SHUT_RDWR);
#endif
}

}  // namespace vesk95
