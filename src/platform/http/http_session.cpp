// THttpSession: reading a whole request, handing it to the connection's
// events, writing the response, refusals and the close of one connection;
// TNetThread: one network thread and the sweep of its sessions' time limits.
//
// System calls per request on a kept-alive connection: one read, once the
// wait for readable has fired (a read that fills the buffer reads again at
// once; a shorter one means the socket is drained, so the next read waits
// for readable instead of trying and failing), and one send of head and
// body together; the wait itself costs none (TReadWatch), and one wake-up
// of the thread serves all the sockets that became readable meanwhile. The wait for readable stays armed while a request is with
// the events, so that a pipelined request or the client's close is seen
// without a read that would find nothing.
#include "platform/http/http_session.h"

#include <array>
#include <limits>
#include <string>

#include "base/log.h"
#include "base/text.h"
#include "platform/http/http_query.h"
#ifdef VESK95_HAVE_TLS
#include <boost/asio/ssl.hpp>

#include "platform/http/tls_context.h"
#endif

namespace vesk95 {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// After a refusal the client's further bytes are read and dropped for a
// while, so that it sees the answer rather than a reset.
constexpr std::size_t kLingerBytes = 1u << 20;
constexpr auto kLingerTime = std::chrono::seconds(1);
// One read: a header block fits; a long body is read in larger pieces.
constexpr std::size_t kReadSize = 16 * 1024;
constexpr std::size_t kBodyReadSize = 256 * 1024;
#ifdef VESK95_HAVE_TLS
// One read of a TLS stream gives at most one record's 16 KiB; a response
// body up to this size is written with its head.
constexpr std::size_t kTlsReadSize = 16 * 1024;
#endif

// "30 s" or "250 ms".
std::string DurationText(std::chrono::milliseconds d) {
  return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s" : std::to_string(d.count()) + " ms";
}

std::int64_t NowTicks() { return std::max<std::int64_t>(1, Clock::now().time_since_epoch().count()); }

}  // namespace

// ---- TNetThread --------------------------------------------------------------

TNetThread::TNetThread(TRtcHttpServer& server)
    : Watch(Ioc), FServer(server), FWork(asio::make_work_guard(Ioc)), FSweep(Ioc), FThread([this] { Run(); }) {}

TNetThread::~TNetThread() { Stop(); }

void TNetThread::Stop() {
  FWork.reset();
  Ioc.stop();
  if (FThread.joinable()) FThread.join();
}

// A handler that throws is logged and the loop goes on, so that no client
// input can end the process.
void TNetThread::Run() {
  for (;;) {
    try {
      Ioc.run();
      return;
    } catch (...) {
      LogCaughtException("HTTP network thread:");
    }
  }
}

// A session in this thread's list is this thread's: its role is this one.
void TNetThread::Add(std::shared_ptr<THttpSession> session) {
  session->FNet.Role.OnThisThread();
  session->FSlot = FSessions.size();
  FSessions.push_back(std::move(session));
  if (!FSweeping) ArmSweep();
}

void TNetThread::Remove(THttpSession& session) {
  session.FNet.Role.OnThisThread();
  const std::size_t slot = session.FSlot;
  if (slot >= FSessions.size() || FSessions[slot].get() != &session) return;
  if (slot + 1 != FSessions.size()) {
    FSessions[slot] = std::move(FSessions.back());
    FSessions[slot]->FNet.Role.OnThisThread();
    FSessions[slot]->FSlot = slot;
  }
  FSessions.pop_back();  // may be the last reference: nothing of the session is used after this
}

// A quarter of the shortest time limit, between 20 ms and a second.
void TNetThread::ArmSweep() {
  const TRtcConnectionLimits limits = FServer.ConnectionLimits();
  std::chrono::milliseconds period{1000};
  for (const auto limit : {limits.HeaderTime, limits.IdleTime, limits.BodyRateWindow})
    if (limit.count() > 0) period = std::min(period, limit / 4);
  period = std::max(period, std::chrono::milliseconds(20));
  FSweeping = true;
  FSweep.expires_after(period);
  FSweep.async_wait([this](const beast::error_code& ec) {
    Role.OnThisThread();
    FSweeping = false;
    if (!ec) Sweep();
  });
}

void TNetThread::Sweep() {
  const auto now = Clock::now();
  // From the end: a session that closes leaves its place to the last one,
  // which has been looked at already.
  for (std::size_t i = FSessions.size(); i-- > 0;) {
    if (i >= FSessions.size()) continue;
    std::shared_ptr<THttpSession> s = FSessions[i];
    s->FNet.Role.OnThisThread();
    s->CheckDeadline(now);
  }
  if (!FSessions.empty()) ArmSweep();
}

// ---- THttpSession: making and closing -----------------------------------------

THttpSession::TLive::TLive(TRtcHttpServer::Impl& impl, const void* key) : FImpl(impl), FKey(key) {
  TMutexLock guard(FImpl.SessionsLock);
  ++FImpl.LiveSessions;
}

THttpSession::TLive::~TLive() {
  TMutexLock guard(FImpl.SessionsLock);
  FImpl.Sessions.erase(FKey);
  if (--FImpl.LiveSessions == 0) FImpl.SessionsGone.notify_all();
}

THttpSession::THttpSession(TRtcHttpServer& server, TNetThread& net, tcp::socket socket,
                           std::shared_ptr<TRtcTlsContext> tls)
    : FLive(*server.FImpl, this),
      FServer(server),
      FImpl(*server.FImpl),
      FNet(net),
      FQueue(std::make_shared<TSerialQueue>(server.FImpl->Pool)),
      FConn(server, false),
      FSocket(std::move(socket)),
      FTlsContext(std::move(tls)),
      FTimer(net.Ioc) {
#ifdef VESK95_HAVE_TLS
  // Not yet shared: no other thread sees the session.
  FNet.Role.OnThisThread();
  if (FTlsContext) FTls.emplace(FSocket, FTlsContext->Context());
#endif
}

template <class F>
decltype(auto) THttpSession::WithStream(F&& f) {
#ifdef VESK95_HAVE_TLS
  if (FTls) return f(*FTls);
#endif
  return f(FSocket);
}

THttpSession::~THttpSession() {
  ReleaseBodies();
  if (FStarted && !FDisconnectedRan) {
    WriteLogLine("HTTP connection " + FConn.FPeerAddr + ":" + FConn.FPeerPort +
                 " ended without its disconnect events.");
    --FServer.FConnectionCount;
  }
}

template <class F>
void THttpSession::OnNetwork(F call) {
  asio::post(FNet.Ioc, [self = shared_from_this(), call = std::move(call)]() mutable { call(*self); });
}

void THttpSession::Begin(const std::shared_ptr<THttpSession>& session) {
  session->OnNetwork([](THttpSession& s) {
    s.FNet.Role.OnThisThread();
    s.Start();
  });
}

void THttpSession::Start() {
  {
    // No event is queued yet: the connection's data is this thread's to fill.
    FEvents.OnThisThread();
    beast::error_code ec;
    auto peer = FSocket.remote_endpoint(ec);
    if (!ec) {
      FConn.FPeerAddr = peer.address().to_string();
      FConn.FPeerPort = std::to_string(peer.port());
    }
    FPeerAddr = FConn.FPeerAddr;
    FPeerPort = FConn.FPeerPort;
    auto local = FSocket.local_endpoint(ec);
    if (!ec) {
      FConn.FLocalAddr = local.address().to_string();
      FConn.FLocalPort = std::to_string(local.port());
    }
  }
  FNet.Add(shared_from_this());
  beast::error_code ec;
  FSocket.non_blocking(true, ec);
  if (ec) {
    WriteLogLine("HTTP connection " + FPeerAddr + ":" + FPeerPort + " could not be made non-blocking (" +
                 ec.message() + ").");
  }
#ifdef VESK95_HAVE_TLS
  if (FTls) {
    if (ec) return Close();
    // The handshake has the header's time limit; the sweep closes a stalled one.
    FHandshaking = true;
    FLimits = FImpl.Limits();
    FWaitingSince = NowTicks();
    SetDeadline(TDeadline::Header);
    FTls->async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](const beast::error_code& hec) {
      self->FNet.Role.OnThisThread();
      self->Handshaken(hec);
    });
    return;
  }
#endif
  Begun();
  if (ec) return Close();
  NextRequest(false);
}

// The connection counts from here and its connect events go to the queue.
void THttpSession::Begun() {
  ++FServer.FConnectionCount;
  FStarted = true;
  Queue([self = shared_from_this()] {
    self->FEvents.OnThisThread();
    Fire("OnConnecting", self->FServer.OnConnecting, self->FConn);
    Fire("OnClientConnect", self->FServer.OnClientConnect, self->FConn);
  });
}

void THttpSession::Handshaken(const beast::error_code& ec) {
  FHandshaking = false;
  if (FClosed) return;  // the time limit, or the server's stop
  if (ec) {
    FServer.FTlsHandshakeFailures.fetch_add(1, std::memory_order_relaxed);
    FImpl.LogLimit(FPeerAddr, "closed: TLS handshake failed (" + ec.message() + ")");
    return Close();
  }
  FServer.FTlsHandshakes.fetch_add(1, std::memory_order_relaxed);
  Begun();
  NextRequest(false);
}

void THttpSession::RequestClose() {
  OnNetwork([](THttpSession& s) {
    s.FNet.Role.OnThisThread();
    s.Close();
  });
}

void THttpSession::RequestCloseIfIdle() {
  OnNetwork([](THttpSession& s) {
    s.FNet.Role.OnThisThread();
    if (s.FWaitingSince.load() != 0) s.Close();
  });
}

void THttpSession::Queue(std::function<void()> task) {
  if (!FQueue->Post(std::move(task)))
    WriteLogLine("HTTP connection " + FPeerAddr + ":" + FPeerPort + ": the worker threads have stopped; an event of it is dropped.");
}

// Closes the socket once and queues the disconnect events, with the request
// as far as it arrived when it was not handed over.
void THttpSession::Close() {
  if (FClosed) return;
  FClosed = true;
  FWaitingSince = 0;
  FDeadline = TDeadline::None;
  FTimer.cancel();
  FNet.Watch.Forget(*this);
  beast::error_code ignored;
  FSocket.shutdown(tcp::socket::shutdown_both, ignored);
  FSocket.close(ignored);
  // A TLS connection whose handshake did not finish had no connect events.
  if (!FStarted) return FNet.Remove(*this);
  std::optional<TRtcRequest> partial;
  if (FHaveRequest) {
    FHaveRequest = false;
    partial = std::move(FIn);
  }
  Queue([self = shared_from_this(), partial = std::move(partial)]() mutable {
    self->FEvents.OnThisThread();
    if (partial) self->FConn.FRequest = std::move(*partial);
    self->Disconnected();
  });
  FNet.Remove(*this);
}

void THttpSession::Disconnected() {
  // The lambdas run here and now, within this event.
  TRtcConnection* conn = &FConn;
  Fire("OnDisconnecting", FServer.OnDisconnecting, *conn);
  if (conn->FActiveLink) Guarded("Disconnect", [conn] { conn->FActiveLink->Call_Disconnect(*conn); });
  Fire("OnClientDisconnect", FServer.OnClientDisconnect, *conn);
  Fire("OnDisconnect", FServer.OnDisconnect, *conn);
  Guarded("SessionClose", [conn] { conn->ReleaseSessionHold(); });
  FConn.ReadEx();
  ReleaseBodies();
  FDisconnectedRan = true;
  --FServer.FConnectionCount;
}

void THttpSession::ReleaseBodies() {
  if (const std::uint64_t charge = FBodyCharge.exchange(0)) FServer.ReleaseBodies(charge);
}

// ---- network side: reading ------------------------------------------------------

// Waits for the next request. After an answer with nothing of the next
// request read yet, the idle limit runs until its first byte arrives; then
// (or at once) the header limit until the header block is complete.
void THttpSession::NextRequest(bool afterAnswer) {
  if (FClosed) return;
  // A stopping server takes no further request on a connection.
  if (FImpl.Stopping) return Close();
  FParser.emplace();
  FParser->header_limit(kMaxHeaderBlockSize);
  // No body limit. (boost::none would trip Beast 1.74's optional comparison
  // on Content-Length bodies, so the largest value stands for "none".)
  FParser->body_limit(std::numeric_limits<std::uint64_t>::max());
  FHeaderSeen = false;
  FProcessing = false;
  FLimits = FImpl.Limits();
  FWaitingSince = NowTicks();
  if (afterAnswer && FBuffer.size() == 0) {
    SetDeadline(TDeadline::Idle);
    if (!FReadable) return ArmReadWait();
    FReadable = false;
    return ReadSome();
  }
  SetDeadline(TDeadline::Header);
  FReadable = false;
  Pump();
}

// Parses what the buffer holds, then reads when more is needed.
void THttpSession::Pump() {
  if (Parse()) ReadSome();
}

void THttpSession::ReadSome() {
  if (FTlsContext) return ReadTls();
  for (;;) {
    if (FClosed) return;
    FArrived = false;  // what has come is read now
    const bool inBody = FHeaderSeen && FParser->content_length() && *FParser->content_length() > kReadSize;
    const auto space = FBuffer.prepare(inBody ? kBodyReadSize : kReadSize);
    beast::error_code ec;
    const std::size_t n = FSocket.read_some(space, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return ArmReadWait();
    if (ec) return Close();
    FBuffer.commit(n);
    FServer.FStats.CountIn(n);
    FWindowBytes += n;
    if (FDeadline == TDeadline::Idle) SetDeadline(TDeadline::Header);
    if (!Parse()) return;
    // A short read drained the socket: wait for more rather than try.
    if (n < space.size()) return ArmReadWait();
  }
}

void THttpSession::ArmReadWait() {
  if (FTlsContext) return ReadTls();
  if (FWaitPending || FClosed) return;
  FWaitPending = true;
  FNet.Watch.Wait(*this);
}

// A TLS connection has one read of its stream in flight at most: while it
// waits for a request, while its request is with the events (to see the
// client's close or a pipelined request, as a plain connection does) and
// while it lingers after a refusal. The bytes land in a buffer of their own
// and are appended to FBuffer, which the parser may consume meanwhile.
void THttpSession::ReadTls() {
#ifdef VESK95_HAVE_TLS
  if (FTlsReading || FClosed || !FTls) return;
  FTlsReading = true;
  auto chunk = std::make_shared<std::array<char, kTlsReadSize>>();
  FTls->async_read_some(asio::buffer(*chunk), [self = shared_from_this(), chunk](const beast::error_code& ec,
                                                                                  std::size_t n) {
    THttpSession& s = *self;
    s.FNet.Role.OnThisThread();
    if (n > 0 && !s.FClosed) {
      const auto space = s.FBuffer.prepare(n);
      asio::buffer_copy(space, asio::buffer(*chunk, n));
      s.FBuffer.commit(n);
    }
    s.OnTlsRead(ec, n);
  });
#endif
}

void THttpSession::OnTlsRead(const beast::error_code& ec, std::size_t n) {
  FTlsReading = false;
  if (FClosed) return;
  FServer.FStats.CountIn(n);
  if (FRefusing) {
    FLingered += n;
    FBuffer.clear();
    if (ec || FLingered > kLingerBytes) return Close();
    return ReadTls();
  }
  if (ec) return Close();
  FWindowBytes += n;
  if (FDeadline == TDeadline::Idle) SetDeadline(TDeadline::Header);
  if (FProcessing) return;  // parsed when the answer is out
  if (Parse()) ReadTls();
}

void THttpSession::OnReadable(const beast::error_code& ec) {
  FWaitPending = false;
  if (FClosed) return;
  if (ec) return Close();
  if (FProcessing || FRefusing) {
    FReadable = true;
    return;
  }
  ReadSome();
}

// Parses the buffered bytes. True when more bytes are needed; false when the
// request was handed on, refused, or the connection closed.
bool THttpSession::Parse() {
  for (;;) {
    if (FClosed || FRefusing || FProcessing) return false;
    if (FHeaderSeen && FParser->is_done()) {
      RequestComplete();
      return false;
    }
    if (FBuffer.size() == 0) return true;
    beast::error_code ec;
    const std::size_t used = FParser->put(FBuffer.data(), ec);
    FBuffer.consume(used);
    const bool needMore = ec == http::error::need_more;
    if (ec == http::error::header_limit) {
      Refuse(431, "Request Header Fields Too Large");
      return false;
    }
    if (ec && !needMore) {
      Close();
      return false;
    }
    if (!FHeaderSeen) {
      if (!FParser->is_header_done()) return true;
      FHeaderSeen = true;
      if (!HeaderDone()) return false;
      continue;
    }
    // A piece of a chunked body may come with "need more" for the rest.
    if (!TakeBody()) return false;
    if ((needMore || used == 0) && !FParser->is_done()) return true;
  }
}

// The header block is complete: the request is filled from it, its body
// checked against the limits, and a client that waits for it told to go on.
// False when the request was refused or the reading goes on elsewhere.
bool THttpSession::HeaderDone() {
  FWaitingSince = 0;
  const auto& h = FParser->get();
  FIn.Reset();
  TRtcRequest& r = FIn;
  r.FMethod = std::string(h.method_string());
  r.FURI = std::string(h.target());
  TRtcRequestTarget target = ParseRequestTarget(r.FURI);
  r.FFileName = std::move(target.FileName);
  r.FQuery = std::move(target.Query);
  r.FQueryValues = std::move(target.Values);
  for (const auto& field : h) r.FHeaders.emplace_back(std::string(field.name_string()), std::string(field.value()));
  const auto announced = FParser->content_length();
  r.FContentLength = announced ? *announced : 0;
  FHaveRequest = true;
  FKeepAlive = h.keep_alive();
  FVersion = h.version();
  FParser->eager(true);

  if (announced && *announced > FServer.MaxBodySize()) {
    // Refused unread; the request stays for the disconnect events.
    Refuse(413, "Request Entity Too Large");
    return false;
  }
  if (announced && *announced > 0) {
    if (!FServer.HoldBodies(*announced)) {
      RefuseOverBudget();
      return false;
    }
    FBodyCharge += *announced;
    // The announced length is counted: the body grows in one piece.
    FParser->get().body().reserve(static_cast<std::size_t>(*announced));
  }
  if (FParser->is_done()) return true;
  FWindowBytes = 0;
  SetDeadline(TDeadline::BodyRate);
  if (!SameTextAscii(r.Header("Expect"), "100-continue")) return true;
  static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  WithStream([this](auto& stream) {
    asio::async_write(stream, asio::buffer(kContinue), [self = shared_from_this()](const beast::error_code& ec,
                                                                                  std::size_t n) {
      THttpSession& s = *self;
      s.FNet.Role.OnThisThread();
      s.FServer.FStats.CountOut(n);
      if (s.FClosed) return;
      if (ec) return s.Close();
      s.Pump();
    });
  });
  return false;
}

// The body bytes the parser took count for the request; false when they take
// a chunked body past the size limit or the bodies' budget (refused then: the
// request counts as incomplete with the length that had arrived).
bool THttpSession::TakeBody() {
  std::string& got = FParser->get().body();
  const std::uint64_t before = FIn.FContentIn;
  const std::uint64_t total = got.size();
  if (total == before) return true;
  const bool chunked = !FParser->content_length();
  if (total > FServer.MaxBodySize() || (chunked && !FServer.HoldBodies(total - before))) {
    const bool tooLarge = total > FServer.MaxBodySize();
    FIn.FContentLength = total;
    got.clear();
    if (tooLarge)
      Refuse(413, "Request Entity Too Large");
    else
      RefuseOverBudget();
    return false;
  }
  if (chunked) FBodyCharge += total - before;
  FIn.FContentIn = total;
  return true;
}

// The whole request is in: it goes to the events, and the network waits
// for its response (watching the socket meanwhile).
void THttpSession::RequestComplete() {
  SetDeadline(TDeadline::None);
  TIncoming in;
  in.request = std::move(FIn);
  in.request.FComplete = true;
  in.body = std::move(FParser->get().body());
  in.request.FContentIn = in.body.size();
  FHaveRequest = false;
  FProcessing = true;
  ArmReadWait();
  HandOver(std::move(in));
}

// When nothing of the connection is queued, the links are asked here, and a
// request that they answer in place runs here too; otherwise the request
// goes to the connection's queue in one piece.
void THttpSession::HandOver(TIncoming in) {
  FInPlace = false;
  if (FQueue->Idle()) {
    FEvents.OnThisThread();
    if (!Offer(std::move(in))) return Close();
    bool inPlace = false;
    TRtcConnection* conn = &FConn;
    Guarded("AnswersInPlace", [&inPlace, conn] { inPlace = conn->FActiveLink->AnswersInPlace(*conn); });
    if (inPlace) {
      FInPlace = true;
      return Send(Answer());
    }
    return Queue([self = shared_from_this()] {
      self->FEvents.OnThisThread();
      self->OnNetwork([out = self->Answer()](THttpSession& s) mutable {
        s.FNet.Role.OnThisThread();
        s.Send(std::move(out));
      });
    });
  }
  Queue([self = shared_from_this(), in = std::move(in)]() mutable {
    self->FEvents.OnThisThread();
    if (!self->Offer(std::move(in))) return self->RequestClose();
    self->OnNetwork([out = self->Answer()](THttpSession& s) mutable {
      s.FNet.Role.OnThisThread();
      s.Send(std::move(out));
    });
  });
}

// ---- events side ----------------------------------------------------------------

// The request becomes the connection's current one and the links are asked
// in turn; the accepting link, or none.
TRtcAbsDataServerLink* THttpSession::Offer(TIncoming in) {
  FConn.FRequest = std::move(in.request);
  FConn.FResponse.Reset();
  FConn.FBodyIn = std::move(in.body);
  FConn.FActiveLink = nullptr;
  TRtcAbsDataServerLink* accepted = nullptr;
  try {
    for (auto* link : FServer.FLinks) {
      if (link->CheckRequest(FConn)) {
        accepted = link;
        break;
      }
    }
  } catch (...) {
    LogCaughtException("HTTP event CheckRequest:");
    accepted = nullptr;
  }
  if (accepted && !FConn.FRequest.FAccepted) accepted = nullptr;
  if (!accepted) {
    FServer.FStats.CountUnanswered();
    FConn.ReadEx();
    return nullptr;
  }
  if (!FConn.FActiveLink) FConn.FActiveLink = accepted;
  return accepted;
}

// The accepted request's notifications; its response as the link left it.
THttpSession::TOutgoing THttpSession::Answer() {
  TRtcConnection* conn = &FConn;
  Guarded("RequestAccepted", [conn] { conn->FActiveLink->Call_RequestAccepted(*conn); });
  bool failed = false;
  try {
    FConn.FActiveLink->DataReceived(FConn);
  } catch (...) {
    LogCaughtException("HTTP event DataReceived:");
    failed = true;
  }
  // What the link left of the body goes now, and with it its count.
  FConn.ReadEx();
  ReleaseBodies();
  FConn.ReleaseSessionHold();
  TRtcResponse& r = FConn.FResponse;
  TOutgoing out;
  out.status = r.FStatusCode;
  out.reason = r.FStatusText;
  out.cookies = r.FCookies;
  out.headers = r.FHeaders;
  out.body = std::move(r.FBody);
  r.FBody.clear();
  out.delay = r.FSendDelay;
  out.close = failed || r.FCloseWithoutAnswer;
  return out;
}

void THttpSession::ResponseDone() {
  TRtcConnection* conn = &FConn;
  if (conn->FActiveLink) Guarded("ResponseDone", [conn] { conn->FActiveLink->Call_ResponseDone(*conn); });
}

// ---- network side: writing --------------------------------------------------------

void THttpSession::Send(TOutgoing out) {
  if (FClosed) return;
  if (out.close) return Close();
  FOut = std::move(out);
  if (FOut.delay.count() <= 0) return WriteResponse();
  FTimer.expires_after(FOut.delay);
  FTimer.async_wait([self = shared_from_this()](const beast::error_code& ec) {
    self->FNet.Role.OnThisThread();
    if (!ec) self->WriteResponse();  // cancelled: the connection closed meanwhile
  });
}

void THttpSession::WriteResponse() {
  if (FClosed) return;
  // While the server stops, a connection closes after its response, and says so.
  if (FImpl.Stopping) FKeepAlive = false;
  std::string& h = FHead;
  h.clear();
  h += FVersion == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  h += std::to_string(FOut.status);
  h += ' ';
  h += FOut.reason;
  h += "\r\n";
  for (const auto& [name, value] : FOut.cookies) h += "Set-Cookie: " + name + "=" + value + "\r\n";
  for (const auto& [name, value] : FOut.headers) h += name + ": " + value + "\r\n";
  if (FVersion >= 11 && !FKeepAlive) h += "Connection: close\r\n";
  if (FVersion < 11 && FKeepAlive) h += "Connection: keep-alive\r\n";
  h += "Content-Length: ";
  h += std::to_string(FOut.body.size());
  h += "\r\n\r\n";
  FServer.FStats.CountResponse(FOut.status);
  FSent = 0;
  Flush();
}

// Sends head and body with one call; what the socket does not take at once
// goes with an asynchronous write.
void THttpSession::Flush() {
#ifdef VESK95_HAVE_TLS
  // Through TLS with asynchronous writes. The stream makes one record of
  // each buffer it is given: a short body goes in the head's buffer, so
  // that a small response is one record.
  if (FTls) {
    std::array<asio::const_buffer, 2> parts = {asio::buffer(FHead), asio::buffer(FOut.body)};
    if (FOut.body.size() <= kTlsReadSize) {
      FHead += FOut.body;
      parts = {asio::buffer(FHead), asio::const_buffer()};
    }
    asio::async_write(*FTls, parts, [self = shared_from_this()](const beast::error_code& wec, std::size_t w) {
      THttpSession& s = *self;
      s.FNet.Role.OnThisThread();
      s.FServer.FStats.CountOut(w);
      s.OnWritten(wec);
    });
    return;
  }
#endif
  const std::size_t total = FHead.size() + FOut.body.size();
  while (FSent < total) {
    std::array<asio::const_buffer, 2> parts;
    if (FSent < FHead.size()) {
      parts = {asio::buffer(FHead) + FSent, asio::buffer(FOut.body)};
    } else {
      parts = {asio::const_buffer(), asio::buffer(FOut.body) + (FSent - FHead.size())};
    }
    beast::error_code ec;
    const std::size_t n = FSocket.write_some(parts, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      asio::async_write(FSocket, parts, [self = shared_from_this()](const beast::error_code& wec, std::size_t w) {
        THttpSession& s = *self;
        s.FNet.Role.OnThisThread();
        s.FServer.FStats.CountOut(w);
        s.OnWritten(wec);
      });
      return;
    }
    if (ec) return OnWritten(ec);
    FSent += n;
    FServer.FStats.CountOut(n);
  }
  OnWritten({});
}

void THttpSession::OnWritten(const beast::error_code& ec) {
  FOut = TOutgoing();
  FHead.clear();
  if (FInPlace && FQueue->Idle()) {
    FEvents.OnThisThread();
    ResponseDone();
  } else {
    Queue([self = shared_from_this()] {
      self->FEvents.OnThisThread();
      self->ResponseDone();
    });
  }
  if (ec || !FKeepAlive || FClosed) return Close();
  NextRequest(true);
}

// ---- network side: time limits and refusals ------------------------------------------

void THttpSession::SetDeadline(TDeadline kind) {
  const auto time = kind == TDeadline::Idle       ? FLimits.IdleTime
                    : kind == TDeadline::Header   ? FLimits.HeaderTime
                    : kind == TDeadline::BodyRate && FLimits.MinBodyRate > 0 ? FLimits.BodyRateWindow
                                                  : std::chrono::milliseconds(0);
  if (kind == TDeadline::None || time.count() <= 0) {
    FDeadline = TDeadline::None;
    return;
  }
  FDeadline = kind;
  FDeadlineAt = Clock::now() + time;
}

void THttpSession::CheckDeadline(Clock::time_point now) {
  if (FClosed || FDeadline == TDeadline::None || now < FDeadlineAt) return;
  OnDeadline(FDeadline);
}

void THttpSession::OnDeadline(TDeadline kind) {
  const std::string& address = FPeerAddr;
  switch (kind) {
    case TDeadline::None:
      return;
    case TDeadline::Idle:
      return Close();
    case TDeadline::Header:
      if (FHandshaking) {
        FServer.FTlsHandshakeFailures.fetch_add(1, std::memory_order_relaxed);
        FImpl.LogLimit(address, "closed: no TLS handshake within " + DurationText(FLimits.HeaderTime));
        return Close();
      }
      FImpl.LogLimit(address, "closed: no complete request header within " + DurationText(FLimits.HeaderTime));
      return Close();
    case TDeadline::BodyRate: {
      const std::uint64_t least =
          FLimits.MinBodyRate * static_cast<std::uint64_t>(FLimits.BodyRateWindow.count()) / 1000;
      if (FWindowBytes >= least) {
        FWindowBytes = 0;
        return SetDeadline(TDeadline::BodyRate);
      }
      FImpl.LogLimit(address, "closed: request body slower than " + std::to_string(FLimits.MinBodyRate) +
                                  " bytes/s over " + DurationText(FLimits.BodyRateWindow));
      return Close();
    }
  }
}

void THttpSession::RefuseOverBudget() {
  FImpl.LogLimit(FPeerAddr, "refused (503): the request bodies held would pass " + std::to_string(FServer.MaxBodiesSize()) +
                     " bytes");
  Refuse(503, "Service Unavailable", "Retry-After: 1\r\n");
}

// Answers with a bare status line and closes the connection.
void THttpSession::Refuse(unsigned status, std::string_view reason, std::string_view extraHeaders) {
  if (FClosed || FRefusing) return;
  FRefusing = true;
  SetDeadline(TDeadline::None);
  FServer.FStats.CountResponse(static_cast<int>(status));
  auto text = std::make_shared<std::string>("HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                                            "\r\n" + std::string(extraHeaders) +
                                            "Content-Length: 0\r\nConnection: close\r\n\r\n");
  WithStream([this, &text](auto& stream) {
    asio::async_write(stream, asio::buffer(*text),
                      [self = shared_from_this(), text](const beast::error_code& ec, std::size_t n) {
                        THttpSession& s = *self;
                        s.FNet.Role.OnThisThread();
                        s.FServer.FStats.CountOut(n);
                        if (ec) return s.Close();
                        s.Linger();
                      });
  });
}

// After a refusal, shuts the sending side and drops what the client still
// sends, up to kLingerBytes or kLingerTime, then closes.
void THttpSession::Linger() {
  if (FClosed) return;
  beast::error_code ignored;
  FSocket.shutdown(tcp::socket::shutdown_send, ignored);
  FTimer.expires_after(kLingerTime);
  FTimer.async_wait([self = shared_from_this()](const beast::error_code& ec) {
    self->FNet.Role.OnThisThread();
    if (!ec) self->Close();
  });
  FBuffer.clear();
  DiscardSome();
}

void THttpSession::DiscardSome() {
  if (FTlsContext) return ReadTls();
  FSocket.async_read_some(FBuffer.prepare(16384), [self = shared_from_this()](const beast::error_code& ec,
                                                                               std::size_t n) {
    THttpSession& s = *self;
    s.FNet.Role.OnThisThread();
    s.FLingered += n;
    s.FServer.FStats.CountIn(n);
    if (ec || s.FLingered > kLingerBytes) return s.Close();
    s.DiscardSome();
  });
}

}  // namespace vesk95
