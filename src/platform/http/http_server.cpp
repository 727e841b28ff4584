// The HTTP server component over Beast/Asio: listener with restart, one
// THttpSession per client connection (network on a strand, events on a serial
// queue of the worker pool), request and response objects, the link chain.
#include "platform/http/http_server.h"

#include <sys/socket.h>

#include <cerrno>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <limits>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <unordered_map>

#include "log/log.h"
#include "platform/http/worker_pool.h"

namespace vesk95 {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr std::size_t kNetworkThreads = 2;
constexpr std::size_t kMaxWorkers = 128;
// After a refusal the client's further bytes are read and dropped for a
// while, so that it sees the answer rather than a reset.
constexpr std::size_t kLingerBytes = 1u << 20;
constexpr auto kLingerTime = std::chrono::seconds(1);
// The pause in accepting after an accept error that leaves the listener intact.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);
const std::string kEmpty;

// A request body that collects the arriving bytes without reserving the
// announced length up front (a client may announce any length).
struct CollectBody {
  using value_type = std::string;
  static std::uint64_t size(const value_type& v) { return v.size(); }

  class reader {
  public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : FBody(body) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      std::size_t n = 0;
      for (auto b : beast::buffers_range_ref(buffers)) {
        FBody.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      ec = {};
      return n;
    }
    void finish(beast::error_code& ec) { ec = {}; }

  private:
    value_type& FBody;
  };
};

using RequestParser = http::request_parser<CollectBody>;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string UrlDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Runs an event handler or link notification; what it throws is logged under
// the name of the event, and the connection goes on.
template <class F>
void Guarded(std::string_view event, F&& f) {
  try {
    f();
  } catch (...) {
    LogCaughtException("HTTP event " + std::string(event) + ":");
  }
}

void Fire(std::string_view name, const TRtcNotifyEvent& event, TRtcConnection& sender) {
  if (event) Guarded(name, [&] { event(sender); });
}

}  // namespace

// ---- request, response ----------------------------------------------------

const std::string& TRtcRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : FHeaders)
    if (SameTextAscii(n, name)) return v;
  return kEmpty;
}

const std::string& TRtcRequest::QueryValue(std::string_view name) const {
  const std::string key = AsciiUpperCase(name);
  for (const auto& [n, v] : FQueryValues)
    if (n == key) return v;
  return kEmpty;
}

bool TRtcRequest::HasQueryValue(std::string_view name) const {
  const std::string key = AsciiUpperCase(name);
  return std::any_of(FQueryValues.begin(), FQueryValues.end(), [&](const auto& p) { return p.first == key; });
}

void TRtcRequest::Reset() {
  FMethod.clear();
  FURI.clear();
  FFileName.clear();
  FQuery.clear();
  FHeaders.clear();
  FQueryValues.clear();
  FContentLength = 0;
  FContentIn = 0;
  FComplete = false;
  FAccepted = false;
}

void TRtcResponse::setCookie(std::string_view name, std::string value) {
  for (auto& [n, v] : FCookies)
    if (SameTextAscii(n, name)) {
      v = std::move(value);
      return;
    }
  FCookies.emplace_back(std::string(name), std::move(value));
}

std::string TRtcResponse::Cookie(std::string_view name) const {
  for (const auto& [n, v] : FCookies)
    if (SameTextAscii(n, name)) return v;
  return {};
}

void TRtcResponse::Reset() {
  FStatusCode = 200;
  FStatusText = "OK";
  FCookies.clear();
  FHeaders.clear();
  FBody.clear();
  FDone = false;
  FSendDelay = std::chrono::milliseconds(0);
}

// ---- counters ----

std::uint64_t TRtcHttpStats::Responses(int statusCode) const {
  if (statusCode < kFirstStatus || statusCode > kLastStatus) return 0;
  return FByStatus[statusCode - kFirstStatus].load(std::memory_order_relaxed);
}

void TRtcHttpStats::CountResponse(int statusCode) {
  if (statusCode < kFirstStatus || statusCode > kLastStatus) return;
  FByStatus[statusCode - kFirstStatus].fetch_add(1, std::memory_order_relaxed);
}

// ---- links ----------------------------------------------------------------

TRtcDataServerLink::~TRtcDataServerLink() {
  setServer(nullptr);
  for (auto* child : FChildren) child->ParentLinkGone(this);
}

void TRtcDataServerLink::setServer(TRtcHttpServer* server) {
  if (FServer == server) return;
  if (FServer) FServer->RemoveLink(this);
  FServer = server;
  if (FServer) FServer->AddLink(this);
}

void TRtcDataServerLink::AddChild(TRtcAbsDataServerLink* child) {
  if (std::find(FChildren.begin(), FChildren.end(), child) == FChildren.end()) FChildren.push_back(child);
}

void TRtcDataServerLink::RemoveChild(TRtcAbsDataServerLink* child) {
  FChildren.erase(std::remove(FChildren.begin(), FChildren.end(), child), FChildren.end());
}

bool TRtcDataServerLink::CheckRequest(TRtcConnection& Sender) {
  for (auto* child : FChildren) {
    if (child->CheckRequest(Sender)) return true;
  }
  return false;
}

void TRtcDataServerLink::DataReceived(TRtcConnection& Sender) {
  if (auto* link = Sender.ActiveLink(); link && link != this) link->DataReceived(Sender);
}

void TRtcDataServerLink::Call_ListenStart(TRtcConnection& Sender) {
  for (auto* child : FChildren) child->Call_ListenStart(Sender);
}

void TRtcDataServerLink::Call_ListenStop(TRtcConnection& Sender) {
  for (auto* child : FChildren) child->Call_ListenStop(Sender);
}

void TRtcDataServerLink::Call_SessionOpen(TRtcConnection& Sender) {
  for (auto* child : FChildren) child->Call_SessionOpen(Sender);
}

void TRtcDataServerLink::Call_SessionClose(TRtcConnection& Sender) {
  for (auto* child : FChildren) child->Call_SessionClose(Sender);
}

// ---- connection -----------------------------------------------------------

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

// ---- server internals -----------------------------------------------------

class THttpSession;

struct TRtcHttpServer::Impl {
  explicit Impl(TRtcHttpServer& owner) : Owner(owner), Work(asio::make_work_guard(Ioc)), Pool(kMaxWorkers) {
    for (std::size_t i = 0; i < kNetworkThreads; ++i) IoThreads.emplace_back([this] { RunNetwork(); });
  }

  // A network thread: a handler that throws is logged and the loop goes on,
  // so that no client input can end the process.
  void RunNetwork() {
    for (;;) {
      try {
        Ioc.run();
        return;
      } catch (...) {
        LogCaughtException("HTTP network thread:");
      }
    }
  }

  void DoAccept();
  void OnAccepted(const beast::error_code& ec, tcp::socket socket);
  bool OpenAcceptor(unsigned short port, std::string& error);
  void ScheduleRestart();
  void CloseAll();

  TRtcHttpServer& Owner;
  asio::io_context Ioc;
  asio::executor_work_guard<asio::io_context::executor_type> Work;
  std::vector<std::thread> IoThreads;

  std::mutex ListenLock;  // acceptor, timer and the flags below
  std::optional<tcp::acceptor> Acceptor;
  std::optional<asio::steady_timer> RestartTimer;
  asio::steady_timer PauseTimer{Ioc};  // the pause after a passing accept error
  std::size_t BurstFailures = 0;       // passing accept errors since the last accept
  std::string BurstError;              // the first of them
  std::atomic<std::uint64_t> AcceptFailures{0};
  bool WantListen = false;
  bool Listening = false;
  unsigned short BoundPort = 0;

  std::mutex SessionsLock;  // Sessions and LiveSessions
  std::unordered_map<const void*, std::weak_ptr<THttpSession>> Sessions;
  std::size_t LiveSessions = 0;           // sessions made and not yet fully destroyed
  std::condition_variable SessionsGone;   // LiveSessions reached 0

  // Last, so that it goes first: its remaining tasks still see everything above.
  TWorkerPool Pool;
};

// One client connection. Network operations run on the socket's strand;
// everything that reaches events or links runs on the serial queue.
class THttpSession : public std::enable_shared_from_this<THttpSession> {
public:
  THttpSession(TRtcHttpServer& server, tcp::socket socket)
      : FLive(*server.FImpl, this),
        FServer(server),
        FImpl(*server.FImpl),
        FSocket(std::move(socket)),
        FQueue(std::make_shared<TSerialQueue>(server.FImpl->Pool)),
        FConn(server, false),
        FTimer(FSocket.get_executor()) {}

  // Nothing refers to the session any more. A handler that threw on the
  // network thread can leave it here without its disconnect events.
  ~THttpSession() {
    if (FStarted && !FDisconnectedRan) {
      WriteLogLine("HTTP connection " + FConn.FPeerAddr + ":" + FConn.FPeerPort +
                   " ended without its disconnect events.");
      --FServer.FConnectionCount;
    }
  }

  void Start() {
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
    Queue([self = shared_from_this()] {
      Fire("OnConnecting", self->FServer.OnConnecting, self->FConn);
      Fire("OnClientConnect", self->FServer.OnClientConnect, self->FConn);
    });
    ReadHeader();
  }

  // Any thread.
  void RequestClose() {
    asio::post(FSocket.get_executor(), [self = shared_from_this()] { self->Close(); });
  }

private:
  // Runs the task on the connection's serial queue.
  void Queue(std::function<void()> task) {
    if (!FQueue->Post(std::move(task)))
      WriteLogLine("HTTP connection " + FConn.FPeerAddr + ":" + FConn.FPeerPort +
                   ": the worker threads have stopped; an event of it is dropped.");
  }

  void ReadHeader() {
    FParser.emplace();
    FParser->header_limit(kMaxHeaderBlockSize);
    // No body limit. (boost::none would trip Beast 1.74's optional comparison
    // on Content-Length bodies, so the largest value stands for "none".)
    FParser->body_limit(std::numeric_limits<std::uint64_t>::max());
    http::async_read_header(FSocket, FBuffer, *FParser,
                            [self = shared_from_this()](const beast::error_code& ec, std::size_t n) {
                              self->FServer.FStats.CountIn(n);
                              self->OnHeader(ec);
                            });
  }

  void OnHeader(const beast::error_code& ec) {
    if (FClosed) return;
    if (ec == http::error::header_limit) return Refuse(431, "Request Header Fields Too Large");
    if (ec) return Close();
    const auto announced = FParser->content_length();
    if (announced && *announced > FServer.MaxBodySize()) {
      // Refused unread; the request is filled for the disconnect events.
      Queue([self = shared_from_this()] {
        self->FillRequest();
        asio::post(self->FSocket.get_executor(), [self] { self->RefuseBody(); });
      });
      return;
    }
    Queue([self = shared_from_this()] { self->OfferRequest(); });
  }

  void RefuseBody() { Refuse(413, "Request Entity Too Large"); }

  // Queue, while the network leaves the parser alone: a new request from the
  // parsed header.
  void FillRequest() {
    FConn.FRequest.Reset();
    FConn.FResponse.Reset();
    FConn.ReadEx();
    FConn.FActiveLink = nullptr;
    const auto& h = FParser->get();
    TRtcRequest& r = FConn.FRequest;
    r.FMethod = std::string(h.method_string());
    r.FURI = std::string(h.target());
    const auto q = r.FURI.find('?');
    r.FFileName = r.FURI.substr(0, q);
    if (q != std::string::npos) {
      r.FQuery = r.FURI.substr(q + 1);
      std::string_view rest(r.FQuery);
      while (!rest.empty()) {
        const auto amp = rest.find('&');
        std::string_view part = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (part.empty()) continue;
        const auto eq = part.find('=');
        std::string name = UrlDecode(part.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : UrlDecode(part.substr(eq + 1));
        r.FQueryValues.emplace_back(AsciiUpperCase(name), std::move(value));
      }
    }
    for (const auto& field : h) r.FHeaders.emplace_back(std::string(field.name_string()), std::string(field.value()));
    r.FContentLength = FParser->content_length() ? *FParser->content_length() : 0;
  }

  // Queue: fill the request from the header and ask the links.
  void OfferRequest() {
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
      if (!FConn.FActiveLink) FConn.FActiveLink = accepted;
      Guarded("RequestAccepted", [&] { FConn.FActiveLink->Call_RequestAccepted(FConn); });
    }
    const bool expectContinue = SameTextAscii(r.Header("Expect"), "100-continue") && !FParser->is_done();
    if (!accepted) FServer.FStats.CountUnanswered();
    if (accepted && !expectContinue && !FClosed && ParseBufferedBody()) return;
    asio::post(FSocket.get_executor(), [self = shared_from_this(), ok = accepted != nullptr, expectContinue] {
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
  bool ParseBufferedBody() {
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
    if (!TakeBodyBytes()) {
      FConn.FRequest.FContentLength = FOverLength;
      asio::post(FSocket.get_executor(), [self = shared_from_this()] { self->RefuseBody(); });
      return true;
    }
    Deliver(true);
    return true;
  }

  void ReadBody() {
    if (FClosed) return;
    if (FParser->is_done()) return BodyComplete();
    http::async_read_some(FSocket, FBuffer, *FParser,
                          [self = shared_from_this()](const beast::error_code& ec, std::size_t n) {
                            self->FServer.FStats.CountIn(n);
                            self->OnBody(ec);
                          });
  }

  // Strand, or queue while the network leaves the parser alone: moves the
  // parsed body bytes to the connection. False, moving nothing, when they
  // would take the body past the size limit; FOverLength then holds the
  // length they would have made.
  bool TakeBodyBytes() {
    std::string& got = FParser->get().body();
    if (got.empty()) return true;
    const std::uint64_t total = FConn.FRequest.FContentIn.load() + got.size();
    if (total > FServer.MaxBodySize()) {
      FOverLength = total;
      got.clear();
      return false;
    }
    {
      std::lock_guard<std::mutex> guard(FConn.FBodyLock);
      FConn.FBodyIn.append(got);
    }
    FConn.FRequest.FContentIn += got.size();
    got.clear();
    return true;
  }

  void OnBody(const beast::error_code& ec) {
    if (!TakeBodyBytes()) {
      // A chunked body past the limit: the request counts as incomplete
      // with the length that had arrived.
      Queue([self = shared_from_this()] {
        self->FConn.FRequest.FContentLength = self->FOverLength;
        asio::post(self->FSocket.get_executor(), [self] { self->RefuseBody(); });
      });
      return;
    }
    if (ec || FClosed) return Close();
    if (FParser->is_done()) return BodyComplete();
    Queue([self = shared_from_this()] { self->Deliver(false); });
    ReadBody();
  }

  void BodyComplete() {
    Queue([self = shared_from_this()] { self->Deliver(true); });
  }

  // Queue: hand arrived bytes to the accepting link; on the last call the
  // response is collected and handed to the network.
  void Deliver(bool last) {
    if (last) FConn.FRequest.FComplete = true;
    bool failed = false;
    try {
      if (FConn.FActiveLink) FConn.FActiveLink->DataReceived(FConn);
    } catch (...) {
      LogCaughtException("HTTP event DataReceived:");
      failed = true;
    }
    if (!last) return;
    FConn.ReleaseSessionHold();
    const auto delay = FConn.FResponse.FSendDelay;
    asio::post(FSocket.get_executor(), [self = shared_from_this(), failed, delay] {
      if (failed) return self->Close();
      if (delay.count() <= 0) return self->WriteResponse();
      self->FTimer.expires_after(delay);
      self->FTimer.async_wait([self](const beast::error_code& ec) {
        if (!ec) self->WriteResponse();  // cancelled: the connection closed meanwhile
      });
    });
  }

  void WriteResponse() {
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
    res->keep_alive(FKeepAlive);
    res->prepare_payload();
    http::async_write(FSocket, *res,
                      [self = shared_from_this(), res](const beast::error_code& ec, std::size_t n) {
                        self->FServer.FStats.CountOut(n);
                        self->OnWritten(ec);
                      });
  }

  void OnWritten(const beast::error_code& ec) {
    Queue([self = shared_from_this()] {
      if (self->FConn.FActiveLink) Guarded("ResponseDone", [&] { self->FConn.FActiveLink->Call_ResponseDone(self->FConn); });
    });
    if (ec || !FKeepAlive) return Close();
    ReadHeader();
  }

  // Strand: answers with a bare status line and closes the connection.
  void Refuse(unsigned status, std::string_view reason) {
    if (FClosed || FRefusing) return;
    FRefusing = true;
    FServer.FStats.CountResponse(static_cast<int>(status));
    auto text = std::make_shared<std::string>("HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    asio::async_write(FSocket, asio::buffer(*text),
                      [self = shared_from_this(), text](const beast::error_code& ec, std::size_t n) {
                        self->FServer.FStats.CountOut(n);
                        if (ec) return self->Close();
                        self->Linger();
                      });
  }

  // Strand: after a refusal, shuts the sending side and drops what the
  // client still sends, up to kLingerBytes or kLingerTime, then closes.
  void Linger() {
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

  void DiscardSome() {
    FSocket.async_read_some(FBuffer.prepare(16384), [self = shared_from_this()](const beast::error_code& ec,
                                                                                 std::size_t n) {
      self->FLingered += n;
      self->FServer.FStats.CountIn(n);
      if (ec || self->FLingered > kLingerBytes) return self->Close();
      self->DiscardSome();
    });
  }

  // Strand: closes the socket once and queues the disconnect events.
  void Close() {
    if (FClosed) return;
    FClosed = true;
    FTimer.cancel();
    beast::error_code ignored;
    FSocket.shutdown(tcp::socket::shutdown_both, ignored);
    FSocket.close(ignored);
    Queue([self = shared_from_this()] { self->Disconnected(); });
  }

  void Disconnected() {
    Fire("OnDisconnecting", FServer.OnDisconnecting, FConn);
    if (FConn.FActiveLink) Guarded("Disconnect", [&] { FConn.FActiveLink->Call_Disconnect(FConn); });
    Fire("OnClientDisconnect", FServer.OnClientDisconnect, FConn);
    Fire("OnDisconnect", FServer.OnDisconnect, FConn);
    Guarded("SessionClose", [&] { FConn.ReleaseSessionHold(); });
    FDisconnectedRan = true;
    --FServer.FConnectionCount;
  }

  // Counts the session among the server's live ones from its making to the
  // end of its destruction: the first member, so that it goes last, and
  // the server can be taken down once the count is 0.
  class TLive {
  public:
    TLive(TRtcHttpServer::Impl& impl, const void* key) : FImpl(impl), FKey(key) {
      std::lock_guard<std::mutex> guard(FImpl.SessionsLock);
      ++FImpl.LiveSessions;
    }
    ~TLive() {
      std::lock_guard<std::mutex> guard(FImpl.SessionsLock);
      FImpl.Sessions.erase(FKey);
      if (--FImpl.LiveSessions == 0) FImpl.SessionsGone.notify_all();
    }
    TLive(const TLive&) = delete;
    TLive& operator=(const TLive&) = delete;

  private:
    TRtcHttpServer::Impl& FImpl;
    const void* FKey;
  };

  TLive FLive;
  TRtcHttpServer& FServer;
  TRtcHttpServer::Impl& FImpl;
  tcp::socket FSocket;
  std::shared_ptr<TSerialQueue> FQueue;
  TRtcConnection FConn;
  beast::flat_buffer FBuffer;
  std::optional<RequestParser> FParser;
  asio::steady_timer FTimer;  // the send delay of a response, the linger time after a refusal
  bool FKeepAlive = true;
  bool FRefusing = false;       // strand only
  std::size_t FLingered = 0;    // strand only
  std::uint64_t FOverLength = 0;
  unsigned FVersion = 11;
  std::atomic<bool> FClosed{false};  // set on the strand only
  bool FStarted = false;             // counted in FConnectionCount
  bool FDisconnectedRan = false;     // and uncounted by the disconnect events
};

bool TRtcHttpServer::Impl::OpenAcceptor(unsigned short port, std::string& error) {
  beast::error_code ec;
  const asio::ip::address address = asio::ip::make_address(Owner.FServerAddr, ec);
  if (ec) {
    error = "Invalid address \"" + Owner.FServerAddr + "\"";
    return false;
  }
  const tcp::endpoint endpoint(address, port);
  Acceptor.emplace(Ioc);
  Acceptor->open(endpoint.protocol(), ec);
  if (!ec) Acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) Acceptor->bind(endpoint, ec);
  if (!ec) Acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = ec.message();
    beast::error_code ignored;
    Acceptor->close(ignored);
    Acceptor.reset();
    return false;
  }
  BoundPort = Acceptor->local_endpoint(ec).port();
  return true;
}

void TRtcHttpServer::Impl::DoAccept() {
  Acceptor->async_accept(asio::make_strand(Ioc), [this](const beast::error_code& ec, tcp::socket socket) {
    OnAccepted(ec, std::move(socket));
  });
}

// Accept errors that leave the listener intact: out of descriptors, buffers
// or memory, a peer that left before being accepted, and the network errors
// that accept(2) passes on from a new connection.
namespace {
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

}  // namespace

void TRtcHttpServer::Impl::OnAccepted(const beast::error_code& ec, tcp::socket socket) {
  std::lock_guard<std::mutex> guard(ListenLock);
  if (!WantListen || !Acceptor) return;
  if (ec) {
    if (ec == asio::error::operation_aborted) return;
    if (IsPassingAcceptError(ec)) {
      // Keep the listener (its queued connections stay) and try again shortly.
      ++AcceptFailures;
      if (BurstFailures++ == 0) {
        BurstError = ec.message();
        WriteLogLine("HTTP listener on port " + std::to_string(BoundPort) + ": accept failed (" + BurstError +
                     "); trying again every " + std::to_string(kAcceptPause.count()) + " ms.");
      }
      PauseTimer.expires_after(kAcceptPause);
      PauseTimer.async_wait([this](const beast::error_code& tec) {
        if (tec) return;
        std::lock_guard<std::mutex> g(ListenLock);
        if (WantListen && Acceptor) DoAccept();
      });
      return;
    }
    // The listener is lost: close it and open it again.
    WriteLogLine("HTTP listener on port " + std::to_string(BoundPort) + " lost (" + ec.message() + ")" +
                 (Owner.FRestartOnListenLost ? "; opening it again." : "."));
    beast::error_code ignored;
    Acceptor->close(ignored);
    Acceptor.reset();
    Listening = false;
    if (Owner.FRestartOnListenLost) ScheduleRestart();
    return;
  }
  if (BurstFailures > 0) {
    // Logged now too, as the line at the start of the burst may not have
    // found a descriptor to be written with.
    WriteLogLine("HTTP listener on port " + std::to_string(BoundPort) + ": accepting again after " +
                 std::to_string(BurstFailures) + " failed accepts (" + BurstError + ").");
    BurstFailures = 0;
  }
  auto session = std::make_shared<THttpSession>(Owner, std::move(socket));
  {
    std::lock_guard<std::mutex> g(SessionsLock);
    Sessions.emplace(session.get(), session);
  }
  session->Start();
  DoAccept();
}

void TRtcHttpServer::Impl::ScheduleRestart() {
  RestartTimer.emplace(Ioc, std::chrono::seconds(1));
  RestartTimer->async_wait([this](const beast::error_code& ec) {
    if (ec) return;
    std::lock_guard<std::mutex> guard(ListenLock);
    if (!WantListen || Acceptor) return;
    std::string error;
    if (OpenAcceptor(BoundPort, error)) {
      WriteLogLine("HTTP listener on port " + std::to_string(BoundPort) + " open again.");
      Listening = true;
      DoAccept();
    } else {
      ScheduleRestart();
    }
  });
}

void TRtcHttpServer::Impl::CloseAll() {
  std::vector<std::shared_ptr<THttpSession>> open;
  {
    std::lock_guard<std::mutex> guard(SessionsLock);
    for (auto& [ptr, weak] : Sessions)
      if (auto s = weak.lock()) open.push_back(std::move(s));
  }
  for (auto& s : open) s->RequestClose();
}

// ---- server ---------------------------------------------------------------

TRtcHttpServer::TRtcHttpServer()
    : FListenerConnection(std::make_unique<TRtcConnection>(*this, true)), FImpl(std::make_unique<Impl>(*this)) {}

void TRtcHttpServer::setMaxBodySize(std::uint64_t bytes) { FMaxBodySize.store(bytes); }

std::uint64_t TRtcHttpServer::MaxBodySize() const { return FMaxBodySize.load(); }

void TRtcHttpServer::Drain() {
  StopListen();
  FImpl->CloseAll();
  std::unique_lock<std::mutex> lock(FImpl->SessionsLock);
  const auto gone = [this] { return FImpl->LiveSessions == 0; };
  if (FImpl->SessionsGone.wait_for(lock, std::chrono::seconds(5), gone)) return;
  WriteLogLine("HTTP server: waiting for " + std::to_string(FImpl->LiveSessions) +
               " connections to finish their work.");
  FImpl->SessionsGone.wait(lock, gone);
}

TRtcHttpServer::~TRtcHttpServer() {
  Drain();
  // No session is left, so nothing more reaches the network or the workers.
  FImpl->Work.reset();
  FImpl->Ioc.stop();
  for (auto& t : FImpl->IoThreads) t.join();
  FImpl->Pool.Stop();
  FImpl.reset();
  for (auto* link : FLinks)
    if (auto* own = dynamic_cast<TRtcDataServerLink*>(link)) own->FServer = nullptr;
}

void TRtcHttpServer::setMainThreadHooks(std::function<bool()> inMainThread,
                                        std::function<void(const std::function<void()>&)> syncCall) {
  FInMainThread = std::move(inMainThread);
  FSyncCall = std::move(syncCall);
}

bool TRtcHttpServer::inMainThread() const { return FInMainThread ? FInMainThread() : false; }

void TRtcHttpServer::Sync(const std::function<void()>& call) const {
  if (FSyncCall && !inMainThread())
    FSyncCall(call);
  else
    call();
}

bool TRtcHttpServer::Listen(bool) {
  const std::string& portText = FServerPort;
  unsigned port = 0;
  const auto [end, perr] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  std::string error;
  bool ok = false;
  {
    std::lock_guard<std::mutex> guard(FImpl->ListenLock);
    if (FImpl->Listening) return true;
    if (perr != std::errc() || end != portText.data() + portText.size() || port > 65535) {
      error = "Invalid port \"" + portText + "\"";
    } else if (FImpl->OpenAcceptor(static_cast<unsigned short>(port), error)) {
      ok = true;
      FImpl->WantListen = true;
      FImpl->Listening = true;
      FListenerConnection->FLocalPort = std::to_string(FImpl->BoundPort);
      FListenerConnection->FLocalAddr = FServerAddr;
      FImpl->DoAccept();
    }
  }
  if (!ok) {
    if (OnListenError) {
      const ERtcSocketError e("Error binding to port " + portText + ": " + error);
      Guarded("OnListenError", [&] { OnListenError(*FListenerConnection, e); });
    }
    return false;
  }
  for (auto* link : FLinks) Guarded("ListenStart", [&] { link->Call_ListenStart(*FListenerConnection); });
  Fire("OnListenStart", OnListenStart, *FListenerConnection);
  return true;
}

void TRtcHttpServer::StopListen() {
  {
    std::lock_guard<std::mutex> guard(FImpl->ListenLock);
    if (!FImpl->WantListen) return;
    FImpl->WantListen = false;
    FImpl->Listening = false;
    if (FImpl->RestartTimer) FImpl->RestartTimer->cancel();
    FImpl->PauseTimer.cancel();
    FImpl->BurstFailures = 0;
    if (FImpl->Acceptor) {
      beast::error_code ignored;
      FImpl->Acceptor->close(ignored);
    }
  }
  FImpl->CloseAll();
  for (auto* link : FLinks) Guarded("ListenStop", [&] { link->Call_ListenStop(*FListenerConnection); });
  Fire("OnListenStop", OnListenStop, *FListenerConnection);
}

std::uint64_t TRtcHttpServer::AcceptFailures() const { return FImpl->AcceptFailures.load(); }

bool TRtcHttpServer::isListening() const {
  std::lock_guard<std::mutex> guard(FImpl->ListenLock);
  return FImpl->Listening;
}

bool TRtcHttpServer::WantsToListen() const {
  std::lock_guard<std::mutex> guard(FImpl->ListenLock);
  return FImpl->WantListen;
}

std::string TRtcHttpServer::LocalPort() const {
  std::lock_guard<std::mutex> guard(FImpl->ListenLock);
  return FImpl->WantListen ? std::to_string(FImpl->BoundPort) : std::string();
}

void TRtcHttpServer::AddLink(TRtcAbsDataServerLink* link) {
  if (std::find(FLinks.begin(), FLinks.end(), link) == FLinks.end()) FLinks.push_back(link);
}

void TRtcHttpServer::RemoveLink(TRtcAbsDataServerLink* link) {
  FLinks.erase(std::remove(FLinks.begin(), FLinks.end(), link), FLinks.end());
}

void TRtcHttpServer::DropListenerForTest() {
  std::lock_guard<std::mutex> guard(FImpl->ListenLock);
  if (FImpl->Acceptor) ::shutdown(FImpl->Acceptor->native_handle(), SHUT_RDWR);
}

}  // namespace vesk95
