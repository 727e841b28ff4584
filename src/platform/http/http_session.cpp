// THttpSession: reading a request, offering it to the links, delivering its
// body, writing the response, refusals and the close of one connection.
#include "platform/http/http_session.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/log.h"
#include "base/text.h"
#include "platform/http/http_query.h"

namespace vesk95 {

namespace http = boost::beast::http;

namespace {

// After a refusal the client's further bytes are read and dropped for a
// while, so that it sees the answer rather than a reset.
constexpr std::size_t kLingerBytes = 1u << 20;
constexpr auto kLingerTime = std::chrono::seconds(1);

// "30 s" or "250 ms".
std::string DurationText(std::chrono::milliseconds d) {
  return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s" : std::to_string(d.count()) + " ms";
}

}  // namespace

THttpSession::TLive::TLive(TRtcHttpServer::Impl& impl, const void* key) : FImpl(impl), FKey(key) {
  std::lock_guard<std::mutex> guard(FImpl.SessionsLock);
  ++FImpl.LiveSessions;
}

THttpSession::TLive::~TLive() {
  std::lock_guard<std::mutex> guard(FImpl.SessionsLock);
  FImpl.Sessions.erase(FKey);
  if (--FImpl.LiveSessions == 0) FImpl.SessionsGone.notify_all();
}

THttpSession::THttpSession(TRtcHttpServer& server, tcp::socket socket)
    : FLive(*server.FImpl, this),
      FServer(server),
      FImpl(*server.FImpl),
      FSocket(std::move(socket)),
      FQueue(std::make_shared<TSerialQueue>(server.FImpl->Pool)),
      FConn(server, false),
      FTimer(FSocket.get_executor()),
      FDeadline(FSocket.get_executor()) {}

THttpSession::~THttpSession() {
  ReleaseBodies();
  if (FStarted && !FDisconnectedRan) {
    WriteLogLine("HTTP connection " + FConn.FPeerAddr + ":" + FConn.FPeerPort +
                 " ended without its disconnect events.");
    --FServer.FConnectionCount;
  }
}

void THttpSession::Start() {
  beast::error_code ec;
  auto peer = FSocket.remote_endpoint(ec);
  if (!ec) {
    FConn.FPeerAddr = peer.address().to_string();
    FConn.FPeerPort = std::to_string(peer.port());
  }
  auto local = FSocket.local_endpoint(ec);
  if (!ec) {
    FConn.FLocalAddr = local.address().to_string();
    FConn.FLocalPort = std::to_string(local.port());
  }
  ++FServer.FConnectionCount;
  FStarted = true;
  // Never in place: the listener calls this under its lock, which the
  // handlers may take, and the next accept waits for it.
  Queue(
      [self = shared_from_this()] {
        Fire("OnConnecting", self->FServer.OnConnecting, self->FConn);
        Fire("OnClientConnect", self->FServer.OnClientConnect, self->FConn);
      },
      false);
  // On the strand, like everything that follows.
  asio::dispatch(FSocket.get_executor(), [self = shared_from_this()] { self->ReadHeader(false); });
}

void THttpSession::RequestClose() {
  asio::post(FSocket.get_executor(), [self = shared_from_this()] { self->Close(); });
}

void THttpSession::RequestCloseIfIdle() {
  asio::post(FSocket.get_executor(), [self = shared_from_this()] {
    if (self->FWaitingSince.load() != 0) self->Close();
  });
}

// Network thread: runs the task on the connection's serial queue; with
// mayRunHere, here and now when the queue is idle and the server's inline
// budget has room.
void THttpSession::Queue(std::function<void()> task, bool mayRunHere) {
  const bool queued =
      mayRunHere ? FQueue->RunHereOrPost(std::move(task), FImpl.Inline) : FQueue->Post(std::move(task));
  if (!queued)
    WriteLogLine("HTTP connection " + FConn.FPeerAddr + ":" + FConn.FPeerPort +
                 ": the worker threads have stopped; an event of it is dropped.");
}

// Strand: waits for the next request. After an answer with nothing of the
// next request read yet, the idle limit runs until its first byte arrives;
// then (or at once) the header limit until the header block is complete.
void THttpSession::ReadHeader(bool afterAnswer) {
  if (FClosed) return;
  // A stopping server takes no further request on a connection.
  if (FImpl.Stopping) return Close();
  FParser.emplace();
  FParser->header_limit(kMaxHeaderBlockSize);
  // No body limit. (boost::none would trip Beast 1.74's optional comparison
  // on Content-Length bodies, so the largest value stands for "none".)
  FParser->body_limit(std::numeric_limits<std::uint64_t>::max());
  FLimits = FImpl.Limits();
  FBodyTimed = false;
  FWaitingSince = std::max<std::int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count());
  if (afterAnswer && FBuffer.size() == 0) {
    ArmDeadline(TDeadline::Idle);
    FSocket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const beast::error_code& ec) {
      if (self->FClosed) return;
      if (ec) return self->Close();
      self->StartHeaderRead();
    });
    return;
  }
  StartHeaderRead();
}

void THttpSession::StartHeaderRead() {
  ArmDeadline(TDeadline::Header);
  http::async_read_header(FSocket, FBuffer, *FParser,
                          [self = shared_from_this()](const beast::error_code& ec, std::size_t n) {
                            self->FServer.FStats.CountIn(n);
                            self->OnHeader(ec);
                          });
}

// Strand: arms the deadline of the kind (a zero limit: none), replacing any
// other. Never after the close, which cancels the timer: its wait holds the
// session.
void THttpSession::ArmDeadline(TDeadline kind) {
  if (FClosed) return;
  const auto time = kind == TDeadline::Idle     ? FLimits.IdleTime
                    : kind == TDeadline::Header ? FLimits.HeaderTime
                    : FLimits.MinBodyRate > 0   ? FLimits.BodyRateWindow
                                                : std::chrono::milliseconds(0);
  const unsigned run = ++FDeadlineRun;
  if (time.count() <= 0) {
    FDeadline.cancel();
    return;
  }
  FDeadline.expires_after(time);
  FDeadline.async_wait([self = shared_from_this(), run, kind](const beast::error_code& ec) {
    if (ec || run != self->FDeadlineRun || self->FClosed) return;
    self->OnDeadline(kind);
  });
}

void THttpSession::CancelDeadline() {
  ++FDeadlineRun;
  FDeadline.cancel();
}

void THttpSession::OnDeadline(TDeadline kind) {
  const std::string& peer = FConn.FPeerAddr;
  switch (kind) {
    case TDeadline::Idle:
      return Close();
    case TDeadline::Header:
      FImpl.LogLimit(peer, "closed: no complete request header within " + DurationText(FLimits.HeaderTime));
      return Close();
    case TDeadline::BodyRate: {
      const std::uint64_t least =
          FLimits.MinBodyRate * static_cast<std::uint64_t>(FLimits.BodyRateWindow.count()) / 1000;
      if (FWindowBytes >= least) {
        FWindowBytes = 0;
        return ArmDeadline(TDeadline::BodyRate);
      }
      FImpl.LogLimit(peer, "closed: request body slower than " + std::to_string(FLimits.MinBodyRate) +
                               " bytes/s over " + DurationText(FLimits.BodyRateWindow));
      return Close();
    }
  }
}

void THttpSession::OnHeader(const beast::error_code& ec) {
  if (FClosed) return;
  FWaitingSince = 0;
  CancelDeadline();
  if (ec == http::error::header_limit) return Refuse(431, "Request Header Fields Too Large");
  if (ec) return Close();
  const auto announced = FParser->content_length();
  if (announced && *announced > FServer.MaxBodySize()) {
    // Refused unread; the request is filled for the disconnect events.
    Queue([self = shared_from_this()] {
      self->FillRequest();
      asio::dispatch(self->FSocket.get_executor(), [self] { self->RefuseBody(); });
    });
    return;
  }
  if (announced && *announced > 0) {
    if (!FServer.HoldBodies(*announced)) {
      Queue([self = shared_from_this()] {
        self->FillRequest();
        asio::dispatch(self->FSocket.get_executor(), [self] { self->RefuseOverBudget(); });
      });
      return;
    }
    FBodyCharge += *announced;
  }
  Queue([self = shared_from_this()] { self->OfferRequest(); });
}

void THttpSession::RefuseBody() { Refuse(413, "Request Entity Too Large"); }

void THttpSession::RefuseOverBudget() {
  FImpl.LogLimit(FConn.FPeerAddr, "refused (503): the request bodies held would pass " +
                                      std::to_string(FServer.MaxBodiesSize()) + " bytes");
  Refuse(503, "Service Unavailable", "Retry-After: 1\r\n");
}

void THttpSession::RefuseTaken(TTake taken) {
  if (taken == TTake::OverBudget) return RefuseOverBudget();
  RefuseBody();
}

// Queue or destructor: the bytes counted for this connection's body go back.
void THttpSession::ReleaseBodies() {
  if (const std::uint64_t charge = FBodyCharge.exchange(0)) FServer.ReleaseBodies(charge);
}

// Queue, while the network leaves the parser alone: a new request from the
// parsed header.
void THttpSession::FillRequest() {
  FConn.FRequest.Reset();
  FConn.FResponse.Reset();
  FConn.ReadEx();
  FConn.FActiveLink = nullptr;
  const auto& h = FParser->get();
  TRtcRequest& r = FConn.FRequest;
  r.FMethod = std::string(h.method_string());
  r.FURI = std::string(h.target());
  TRtcRequestTarget target = ParseRequestTarget(r.FURI);
  r.FFileName = std::move(target.FileName);
  r.FQuery = std::move(target.Query);
  r.FQueryValues = std::move(target.Values);
  for (const auto& field : h) r.FHeaders.emplace_back(std::string(field.name_string()), std::string(field.value()));
  r.FContentLength = FParser->content_length() ? *FParser->content_length() : 0;
}

// Queue: fill the request from the header and ask the links.
void THttpSession::OfferRequest() {
  FillRequest();
  TRtcRequest& r = FConn.FRequest;
  const auto& h = FParser->get();
  FKeepAlive = h.keep_alive();
  FVersion = h.version();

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
  if (accepted && !r.FAccepted) accepted = nullptr;
  if (accepted) {
    if (FBodyCharge.load() > 0) {
      // The announced length is counted: the body grows in one piece, never copied.
      std::lock_guard<std::mutex> guard(FConn.FBodyLock);
      FConn.FBodyIn.reserve(static_cast<std::size_t>(r.FContentLength));
    }
    if (!FConn.FActiveLink) FConn.FActiveLink = accepted;
    Guarded("RequestAccepted", [&] { FConn.FActiveLink->Call_RequestAccepted(FConn); });
  }
  const bool expectContinue = SameTextAscii(r.Header("Expect"), "100-continue") && !FParser->is_done();
  if (!accepted) FServer.FStats.CountUnanswered();
  if (accepted && !expectContinue && !FClosed && ParseBufferedBody()) return;
  asio::dispatch(FSocket.get_executor(), [self = shared_from_this(), ok = accepted != nullptr, expectContinue] {
    if (!ok) return self->Close();
    if (!expectContinue) return self->ReadBody();
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(self->FSocket, asio::buffer(kContinue),
                      [self](const beast::error_code& ec, std::size_t n) {
                        self->FServer.FStats.CountOut(n);
                        if (ec) return self->Close();
                        self->ReadBody();
                      });
  });
}

// Queue, while the network leaves the parser alone (between the header and
// the reply to OfferRequest): parses the body bytes that came with the
// header. When they complete the request, delivers it here and returns true;
// otherwise the network reads the rest (false), or closes on a parse error.
bool THttpSession::ParseBufferedBody() {
  while (!FParser->is_done() && FBuffer.size() > 0) {
    beast::error_code ec;
    const std::size_t used = FParser->put(FBuffer.data(), ec);
    FBuffer.consume(used);
    FServer.FStats.CountIn(used);
    if (ec == http::error::need_more) break;
    if (ec) {
      RequestClose();
      return true;
    }
    if (used == 0) break;
  }
  if (!FParser->is_done()) return false;
  if (const TTake taken = TakeBodyBytes(); taken != TTake::Taken) {
    FConn.FRequest.FContentLength = FOverLength;
    asio::dispatch(FSocket.get_executor(), [self = shared_from_this(), taken] { self->RefuseTaken(taken); });
    return true;
  }
  Deliver(true);
  return true;
}

void THttpSession::ReadBody() {
  if (FClosed) return;
  if (FParser->is_done()) return BodyComplete();
  if (!FBodyTimed) {
    FBodyTimed = true;
    FWindowBytes = 0;
    ArmDeadline(TDeadline::BodyRate);
  }
  http::async_read_some(FSocket, FBuffer, *FParser,
                        [self = shared_from_this()](const beast::error_code& ec, std::size_t n) {
                          self->FServer.FStats.CountIn(n);
                          self->FWindowBytes += n;
                          self->OnBody(ec);
                        });
}

// Strand, or queue while the network leaves the parser alone: moves the
// parsed body bytes to the connection. Moves nothing when they would take
// the body past the size limit or (a chunked body, counted as it arrives)
// the bodies' budget; FOverLength then holds the length they would have made.
THttpSession::TTake THttpSession::TakeBodyBytes() {
  std::string& got = FParser->get().body();
  if (got.empty()) return TTake::Taken;
  const std::uint64_t total = FConn.FRequest.FContentIn.load() + got.size();
  TTake refusal = TTake::Taken;
  if (total > FServer.MaxBodySize())
    refusal = TTake::TooLarge;
  else if (!FParser->content_length() && !FServer.HoldBodies(got.size()))
    refusal = TTake::OverBudget;
  if (refusal != TTake::Taken) {
    FOverLength = total;
    got.clear();
    return refusal;
  }
  if (!FParser->content_length()) FBodyCharge += got.size();
  {
    std::lock_guard<std::mutex> guard(FConn.FBodyLock);
    FConn.FBodyIn.append(got);
  }
  FConn.FRequest.FContentIn += got.size();
  got.clear();
  return TTake::Taken;
}

void THttpSession::OnBody(const beast::error_code& ec) {
  if (FClosed) return;
  if (const TTake taken = TakeBodyBytes(); taken != TTake::Taken) {
    // A chunked body past a limit: the request counts as incomplete with
    // the length that had arrived.
    Queue([self = shared_from_this(), taken] {
      self->FConn.FRequest.FContentLength = self->FOverLength;
      asio::dispatch(self->FSocket.get_executor(), [self, taken] { self->RefuseTaken(taken); });
    });
    return;
  }
  if (ec) return Close();
  if (FParser->is_done()) return BodyComplete();
  Queue([self = shared_from_this()] { self->Deliver(false); });
  ReadBody();
}

void THttpSession::BodyComplete() {
  CancelDeadline();
  Queue([self = shared_from_this()] { self->Deliver(true); });
}

// Queue: hand arrived bytes to the accepting link; on the last call the
// response is collected and handed to the network.
void THttpSession::Deliver(bool last) {
  if (last) FConn.FRequest.FComplete = true;
  bool failed = false;
  try {
    if (FConn.FActiveLink) FConn.FActiveLink->DataReceived(FConn);
  } catch (...) {
    LogCaughtException("HTTP event DataReceived:");
    failed = true;
  }
  if (!last) return;
  // What the link left of the body goes now, and with it its count.
  FConn.ReadEx();
  ReleaseBodies();
  FConn.ReleaseSessionHold();
  const auto delay = FConn.FResponse.FSendDelay;
  const bool close = failed || FConn.FResponse.FCloseWithoutAnswer;
  asio::dispatch(FSocket.get_executor(), [self = shared_from_this(), close, delay] {
    if (close) return self->Close();
    if (delay.count() <= 0) return self->WriteResponse();
    self->FTimer.expires_after(delay);
    self->FTimer.async_wait([self](const beast::error_code& ec) {
      if (!ec) self->WriteResponse();  // cancelled: the connection closed meanwhile
    });
  });
}

void THttpSession::WriteResponse() {
  if (FClosed) return;
  auto res = std::make_shared<http::response<http::string_body>>();
  TRtcResponse& r = FConn.FResponse;
  res->version(FVersion);
  res->result(static_cast<unsigned>(r.FStatusCode));
  res->reason(r.FStatusText);
  for (const auto& [name, value] : r.FCookies) res->insert(http::field::set_cookie, name + "=" + value);
  for (const auto& [name, value] : r.FHeaders) res->insert(name, value);
  FServer.FStats.CountResponse(r.FStatusCode);
  res->body() = std::move(r.FBody);
  r.FBody.clear();
  // While the server stops, a connection closes after its response, and says so.
  if (FImpl.Stopping) FKeepAlive = false;
  res->keep_alive(FKeepAlive);
  res->prepare_payload();
  http::async_write(FSocket, *res,
                    [self = shared_from_this(), res](const beast::error_code& ec, std::size_t n) {
                      self->FServer.FStats.CountOut(n);
                      self->OnWritten(ec);
                    });
}

void THttpSession::OnWritten(const beast::error_code& ec) {
  Queue([self = shared_from_this()] {
    if (self->FConn.FActiveLink) Guarded("ResponseDone", [&] { self->FConn.FActiveLink->Call_ResponseDone(self->FConn); });
  });
  if (ec || !FKeepAlive) return Close();
  ReadHeader(true);
}

// Strand: answers with a bare status line and closes the connection.
void THttpSession::Refuse(unsigned status, std::string_view reason, std::string_view extraHeaders) {
  if (FClosed || FRefusing) return;
  FRefusing = true;
  CancelDeadline();
  FServer.FStats.CountResponse(static_cast<int>(status));
  auto text = std::make_shared<std::string>("HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                                            "\r\n" + std::string(extraHeaders) +
                                            "Content-Length: 0\r\nConnection: close\r\n\r\n");
  asio::async_write(FSocket, asio::buffer(*text),
                    [self = shared_from_this(), text](const beast::error_code& ec, std::size_t n) {
                      self->FServer.FStats.CountOut(n);
                      if (ec) return self->Close();
                      self->Linger();
                    });
}

// Strand: after a refusal, shuts the sending side and drops what the
// client still sends, up to kLingerBytes or kLingerTime, then closes.
void THttpSession::Linger() {
  if (FClosed) return;
  beast::error_code ignored;
  FSocket.shutdown(tcp::socket::shutdown_send, ignored);
  FTimer.expires_after(kLingerTime);
  FTimer.async_wait([self = shared_from_this()](const beast::error_code& ec) {
    if (!ec) self->Close();
  });
  FBuffer.clear();
  DiscardSome();
}

void THttpSession::DiscardSome() {
  FSocket.async_read_some(FBuffer.prepare(16384), [self = shared_from_this()](const beast::error_code& ec,
                                                                               std::size_t n) {
    self->FLingered += n;
    self->FServer.FStats.CountIn(n);
    if (ec || self->FLingered > kLingerBytes) return self->Close();
    self->DiscardSome();
  });
}

// Strand: closes the socket once and queues the disconnect events.
void THttpSession::Close() {
  if (FClosed) return;
  FClosed = true;
  FWaitingSince = 0;
  FTimer.cancel();
  FDeadline.cancel();
  beast::error_code ignored;
  FSocket.shutdown(tcp::socket::shutdown_both, ignored);
  FSocket.close(ignored);
  Queue([self = shared_from_this()] { self->Disconnected(); });
}

void THttpSession::Disconnected() {
  Fire("OnDisconnecting", FServer.OnDisconnecting, FConn);
  if (FConn.FActiveLink) Guarded("Disconnect", [&] { FConn.FActiveLink->Call_Disconnect(FConn); });
  Fire("OnClientDisconnect", FServer.OnClientDisconnect, FConn);
  Fire("OnDisconnect", FServer.OnDisconnect, FConn);
  Guarded("SessionClose", [&] { FConn.ReleaseSessionHold(); });
  FConn.ReadEx();
  ReleaseBodies();
  FDisconnectedRan = true;
  --FServer.FConnectionCount;
}

}  // namespace vesk95
