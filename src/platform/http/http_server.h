// The HTTP/1.1 server component: TRtcHttpServer (listener, connections,
// events), TRtcConnection (one client connection with its current request,
// response and session hold), and the link chain that is offered each request
// (TRtcAbsDataServerLink, TRtcDataServerLink).
//
// Threads: the network runs on as many threads as there are cores (at least
// two), each with an event loop of its own; an accepted connection is pinned
// to one of them for its life, and its reads, writes and time limits run
// there without locks. The network side reads a whole request (header and
// body) and hands it over once; the events and link notifications of a
// connection run on its serial queue, one at a time and in arrival order, on
// a worker pool that grows on demand up to 128 threads; the response comes
// back once, and the network side writes it. Nothing of a request is shared
// between the two sides while either works on it.
//
// In-place policy: a request whose link says it needs no waiting
// (TRtcAbsDataServerLink::AnswersInPlace: no database, no other thread) is
// processed on the network thread that read it, without a hand-over, when
// nothing of its connection is queued at that moment; everything else goes
// to the workers. The connect and disconnect events always do.
//
// Event slots and links are set before Listen and only read while serving.
//
// Per request: the whole request arrives → the links are asked in turn
// (CheckRequest) until one accepts; none accepts → the connection is closed
// without a response → Call_RequestAccepted → DataReceived once, with the
// complete request (Request().Complete() holds) → the response collected by
// the link is sent in one piece with a Content-Length header, after its send
// delay (or the connection is closed instead, when the link asked for that)
// → the session hold is released → Call_ResponseDone. A connection that
// closes inside a request sees only the disconnect events, with the request
// as far as it arrived (header, announced length and bytes received).
// Limits: the header block (kMaxHeaderBlockSize, else 431), the body
// (MaxBodySize, else 413) and the bodies held by all connections together
// (MaxBodiesSize, else 503 with Retry-After); each refusal closes the
// connection. Time limits (TRtcConnectionLimits) close a connection that
// waits too long for a request, sends its header too slowly or its body
// below a rate; at the descriptor limit the connections waiting longest for
// a request are closed so that new clients are accepted.
//
// Shutdown: StopListen stops accepting, closes the idle connections and lets
// the others answer the request they are in (then they close); a graceful
// stop waits for them with WaitForConnections. Drain (and the destructor)
// closes whatever is still open and waits until the disconnect events and
// queued work are done; only then are the network and worker threads stopped.
//
// Layout: this header is the public face; the request and response objects
// are in http_request.cpp, the link chain in http_links.cpp, the connection
// in http_connection.cpp, one client connection's network and event flow in
// http_session.{h,cpp} (with the network threads), the listener in
// http_listener.cpp, the target parser in http_query.{h,cpp}, the worker
// threads in worker_pool.{h,cpp}, and the settings without effect in
// http_server_inert.h.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "base/text.h"
#include "platform/http/address_range.h"
#include "platform/http/http_server_inert.h"

namespace vesk95 {

VESK95_DECLARE_EXCEPTION(ERtcSocketError, Exception);

class TRtcHttpServer;
class TRtcConnection;
class TRtcDataServerLink;
class TRtcTlsContext;

// Whether this build has the TLS listener (OpenSSL was found).
#ifdef VESK95_HAVE_TLS
inline constexpr bool kRtcHaveTls = true;
#else
inline constexpr bool kRtcHaveTls = false;
#endif

// The text form of an IPv4 or IPv6 address as the server writes peer
// addresses ("::ffff:a.b.c.d" as "a.b.c.d"); empty when text is not one.
std::string NormalIpAddress(std::string_view text);

// The largest header block (request line and header fields) a request may
// have. It is well below the 64 KiB that one field can hold in the parser's
// field store, so no header line can reach that store's limit. A larger block
// is answered "431 Request Header Fields Too Large" and the connection closed.
inline constexpr std::uint32_t kMaxHeaderBlockSize = 32 * 1024;
// The default of TRtcHttpServer::MaxBodySize.
inline constexpr std::uint64_t kDefaultMaxBodySize = 64 * 1024 * 1024;
// The default of TRtcHttpServer::MaxBodiesSize.
inline constexpr std::uint64_t kDefaultMaxBodiesSize = 256 * 1024 * 1024;

// The time limits of a client connection; a zero duration (or rate) is no
// limit. A connection that passes one is closed without an answer; the
// header and body limits log the peer's address (once a minute for each).
struct TRtcConnectionLimits {
  // The whole header block: from the connection's start, from the first
  // byte of a request that follows an answered one, or at once for a
  // request that came right behind the last one.
  std::chrono::milliseconds HeaderTime{std::chrono::seconds(30)};
  // Waiting for the next request after an answer (keep-alive), until its
  // first byte.
  std::chrono::milliseconds IdleTime{std::chrono::seconds(120)};
  // The least body bytes a second, measured over each BodyRateWindow while
  // a body is being read.
  std::uint64_t MinBodyRate = 2048;
  std::chrono::milliseconds BodyRateWindow{std::chrono::seconds(15)};
};

// The current request of a connection. Texts are the bytes as sent.
class TRtcRequest {
public:
  const std::string& Method() const { return FMethod; }
  const std::string& URI() const { return FURI; }
  // The part of the URI before "?", as sent. The processing may clear it.
  const std::string& FileName() const { return FFileName; }
  void setFileName(std::string name) { FFileName = std::move(name); }
  const std::string& Query() const { return FQuery; }
  const std::string& Host() const { return Header("Host"); }
  const std::string& Referer() const { return Header("Referer"); }
  const std::string& Agent() const { return Header("User-Agent"); }
  const std::string& ContentType() const { return Header("Content-Type"); }
  const std::string& ForwardedFor() const { return Header("X-Forwarded-For"); }
  // A header value by name (case-insensitive); empty when absent.
  const std::string& Header(std::string_view name) const;
  // A query value by name, names compared with ASCII case folding; values
  // are %-decoded ("+" stands for a blank). Empty when absent.
  const std::string& QueryValue(std::string_view name) const;
  bool HasQueryValue(std::string_view name) const;
  // Announced body length (Content-Length; 0 when absent) and the number of
  // body bytes received so far.
  std::uint64_t ContentLength() const { return FContentLength; }
  std::uint64_t ContentIn() const { return FContentIn; }
  bool Complete() const { return FComplete; }
  bool Accepted() const { return FAccepted; }

private:
  friend class TRtcConnection;
  friend class THttpSession;
  void Reset();

  std::string FMethod, FURI, FFileName, FQuery;
  std::vector<std::pair<std::string, std::string>> FHeaders;     // name as sent, value
  std::vector<std::pair<std::string, std::string>> FQueryValues;  // upper-cased name, value
  std::uint64_t FContentLength = 0;
  std::uint64_t FContentIn = 0;
  bool FComplete = false;
  bool FAccepted = false;
};

// The response being collected for the current request.
class TRtcResponse {
public:
  int StatusCode() const { return FStatusCode; }
  const std::string& StatusText() const { return FStatusText; }
  void setStatus(int code, std::string text) {
    FStatusCode = code;
    FStatusText = std::move(text);
  }
  // Cookies, each sent as its own "Set-Cookie: name=value" line. Setting a
  // cookie whose name (ASCII case folding) is already set replaces its value.
  void setCookie(std::string_view name, std::string value);
  // The cookie value by name (ASCII case folding); empty when not set.
  std::string Cookie(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Cookies() const { return FCookies; }
  // Extra header fields sent with the response (e.g. Content-Type), in order.
  void setHeader(std::string name, std::string value) { FHeaders.emplace_back(std::move(name), std::move(value)); }
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return FHeaders; }
  const std::string& Body() const { return FBody; }
  bool Done() const { return FDone; }
  // How long the connection waits before writing the response (0: not at
  // all). The wait is a timer of the connection's network side; it holds no
  // worker thread, and other connections are served meanwhile. Reset for
  // each request.
  std::chrono::milliseconds SendDelay() const { return FSendDelay; }
  void setSendDelay(std::chrono::milliseconds delay) { FSendDelay = delay; }
  // Closes the connection instead of answering the current request (what was
  // collected is dropped). Reset for each request.
  bool CloseWithoutAnswer() const { return FCloseWithoutAnswer; }
  void setCloseWithoutAnswer() { FCloseWithoutAnswer = true; }

private:
  friend class TRtcConnection;
  friend class THttpSession;
  void Reset();

  int FStatusCode = 200;
  std::string FStatusText = "OK";
  std::vector<std::pair<std::string, std::string>> FCookies;
  std::vector<std::pair<std::string, std::string>> FHeaders;
  std::string FBody;
  bool FDone = false;
  std::chrono::milliseconds FSendDelay{0};
  bool FCloseWithoutAnswer = false;
};

// What a connection holds of its current session. The session layer derives
// from it; destroying the hold releases the session to its store. The
// connection destroys it after the processing of each request (before the
// response goes out) and when the connection closes.
class TRtcSessionHold {
public:
  virtual ~TRtcSessionHold() = default;
};

// A link in the chain that is offered each request. The server asks its links
// in the order they were attached; a link that accepts a request receives all
// of that request's notifications.
class TRtcAbsDataServerLink {
public:
  virtual ~TRtcAbsDataServerLink() = default;
  // Offered a new request; true accepts it (the link calls Sender.Accept()).
  virtual bool CheckRequest(TRtcConnection& Sender) = 0;
  // The complete request arrived (Sender.Request().Complete() holds); the
  // body is read with Sender.ReadEx().
  virtual void DataReceived(TRtcConnection& Sender) = 0;
  // Asked on the network thread, after CheckRequest accepted a complete
  // request and before any other notification of it: true when the link's
  // processing of this request is short and waits for nothing (no database,
  // no other thread), so that it runs where the request was read instead of
  // being handed to a worker. False by default.
  virtual bool AnswersInPlace(TRtcConnection&) { return false; }
  virtual void Call_RequestAccepted(TRtcConnection&) {}
  virtual void Call_ResponseDone(TRtcConnection&) {}
  virtual void Call_Disconnect(TRtcConnection&) {}
  virtual void Call_ListenStart(TRtcConnection&) {}
  virtual void Call_ListenStop(TRtcConnection&) {}
  virtual void Call_SessionOpen(TRtcConnection&) {}
  virtual void Call_SessionClose(TRtcConnection&) {}
  // The parent link is being destroyed.
  virtual void ParentLinkGone(TRtcDataServerLink*) {}
};

// The link attached to a server; it offers requests to its children in order
// and forwards the notifications as follows: ListenStart and SessionOpen to
// the children after its own handling, ListenStop and SessionClose before it.
// Request notifications of a child (accepted, response done, disconnect) come
// up to it through its parent link, which it has none of here.
class TRtcDataServerLink : public TRtcAbsDataServerLink {
public:
  TRtcDataServerLink() = default;
  ~TRtcDataServerLink() override;
  void setServer(TRtcHttpServer* server);
  TRtcHttpServer* Server() const { return FServer; }
  void AddChild(TRtcAbsDataServerLink* child);
  void RemoveChild(TRtcAbsDataServerLink* child);

  bool CheckRequest(TRtcConnection& Sender) override;
  void DataReceived(TRtcConnection& Sender) override;
  // The accepting child's verdict.
  bool AnswersInPlace(TRtcConnection& Sender) override;
  void Call_ListenStart(TRtcConnection& Sender) override;
  void Call_ListenStop(TRtcConnection& Sender) override;
  void Call_SessionOpen(TRtcConnection& Sender) override;
  void Call_SessionClose(TRtcConnection& Sender) override;

private:
  friend class TRtcHttpServer;
  TRtcHttpServer* FServer = nullptr;
  std::vector<TRtcAbsDataServerLink*> FChildren;
};

// One connection: a client connection, or the listener itself (the Sender of
// the listen events, which has a local port and no peer). Its request,
// response, body and session hold belong to whoever runs the connection's
// current event: the network side fills them before handing a request over
// and reads the response after it came back; no two threads use them at once.
class TRtcConnection {
public:
  TRtcConnection(TRtcHttpServer& server, bool listener);
  ~TRtcConnection();
  TRtcConnection(const TRtcConnection&) = delete;
  TRtcConnection& operator=(const TRtcConnection&) = delete;

  TRtcHttpServer& Server() const { return FServer; }
  bool isListener() const { return FListener; }
  const std::string& PeerAddr() const { return FPeerAddr; }
  const std::string& PeerPort() const { return FPeerPort; }
  // The client's address that a trusted proxy reported for the current
  // request, or empty: only when the peer is one of the server's
  // TrustedProxies, its "X-Forwarded-For" lines (all of them, in order) are
  // read from the right, past the addresses of further trusted proxies, and
  // the first other address is taken: the one the nearest trusted proxy saw,
  // which no client can choose. An entry that is not an address ends the
  // walk at the trusted proxy that added it.
  std::string ForwardedFor() const;
  // ForwardedFor() when there is one, else the peer's address: the address
  // that sessions, the logon throttle and the log go by.
  std::string ClientAddr() const;
  const std::string& LocalAddr() const { return FLocalAddr; }
  const std::string& LocalPort() const { return FLocalPort; }
  // Open client connections of the server at this moment.
  int TotalConnectionCount() const;

  TRtcRequest& Request() { return FRequest; }
  const TRtcRequest& Request() const { return FRequest; }
  TRtcResponse& Response() { return FResponse; }
  const TRtcResponse& Response() const { return FResponse; }

  // Marks the current request accepted by the asking link.
  void Accept();
  // All body bytes received since the last call (the bytes are handed over).
  std::string ReadEx();
  // The body bytes that ReadEx would hand over, left in place.
  std::string_view PeekEx() const { return FBodyIn; }
  // Appends bytes to the response body.
  void WriteEx(std::string_view data);
  // Finishes the response (with what was written so far).
  void Write();

  // The link that accepted the current request.
  TRtcAbsDataServerLink* ActiveLink() const { return FActiveLink; }
  void setActiveLink(TRtcAbsDataServerLink* link) { FActiveLink = link; }

  // The current session hold; setting a new one destroys (releases) the old.
  TRtcSessionHold* SessionHold() const { return FSession.get(); }
  void setSessionHold(std::unique_ptr<TRtcSessionHold> hold);
  void ReleaseSessionHold() { setSessionHold(nullptr); }
  // Puts another hold in place without destroying the current one, which is
  // returned.
  std::unique_ptr<TRtcSessionHold> SwapSessionHold(std::unique_ptr<TRtcSessionHold> hold) {
    FSession.swap(hold);
    return hold;
  }

  // The main-thread hooks of the server (see TRtcHttpServer).
  bool inMainThread() const;
  void Sync(const std::function<void()>& call) const;

private:
  friend class TRtcHttpServer;
  friend class THttpSession;

  TRtcHttpServer& FServer;
  const bool FListener;
  std::string FPeerAddr, FPeerPort, FLocalAddr, FLocalPort;
  TRtcRequest FRequest;
  TRtcResponse FResponse;
  std::string FBodyIn;
  TRtcAbsDataServerLink* FActiveLink = nullptr;
  std::unique_ptr<TRtcSessionHold> FSession;
};

// What a server has carried since it was made: requests answered, by status
// code (100 to 599; the bare refusals 413 and 431 included), requests closed
// without an answer because no link accepted them, and the bytes of requests
// parsed (header and body as they came, chunk framing included) and of
// responses written. Lock-free counters; read them from any thread.
class TRtcHttpStats {
public:
  static constexpr int kFirstStatus = 100;
  static constexpr int kLastStatus = 599;

  std::uint64_t Responses(int statusCode) const;
  std::uint64_t Unanswered() const { return FUnanswered.load(std::memory_order_relaxed); }
  std::uint64_t BytesIn() const { return FBytesIn.load(std::memory_order_relaxed); }
  std::uint64_t BytesOut() const { return FBytesOut.load(std::memory_order_relaxed); }

private:
  friend class THttpSession;
  void CountResponse(int statusCode);
  void CountUnanswered() { FUnanswered.fetch_add(1, std::memory_order_relaxed); }
  void CountIn(std::uint64_t n) { FBytesIn.fetch_add(n, std::memory_order_relaxed); }
  void CountOut(std::uint64_t n) { FBytesOut.fetch_add(n, std::memory_order_relaxed); }

  std::atomic<std::uint64_t> FByStatus[kLastStatus - kFirstStatus + 1] = {};
  std::atomic<std::uint64_t> FUnanswered{0}, FBytesIn{0}, FBytesOut{0};
};

using TRtcNotifyEvent = std::function<void(TRtcConnection& Sender)>;
using TRtcErrorEvent = std::function<void(TRtcConnection& Sender, const std::exception& E)>;

class TRtcHttpServer : public TRtcHttpServerInertSettings {
public:
  TRtcHttpServer();
  ~TRtcHttpServer();
  TRtcHttpServer(const TRtcHttpServer&) = delete;
  TRtcHttpServer& operator=(const TRtcHttpServer&) = delete;

  // Settings. The port is text; "0" picks a free port; empty: no plain
  // listener (the TLS one alone).
  const std::string& ServerPort() const { return FServerPort; }
  void setServerPort(std::string port) { FServerPort = std::move(port); }
  // The local address to listen on (IPv4 or IPv6 text); "0.0.0.0", every
  // IPv4 address, by default. Read by Listen.
  const std::string& ServerAddr() const { return FServerAddr; }
  void setServerAddr(std::string address) { FServerAddr = std::move(address); }
  // Whether a lost listener is opened again (see AcceptFailures); on by
  // default.
  bool RestartOnListenLost() const { return FRestartOnListenLost; }
  void setRestartOnListenLost(bool on) { FRestartOnListenLost = on; }
  // The largest request body accepted, in bytes (default kDefaultMaxBodySize).
  // A request announcing a longer body is refused unread; a chunked body is
  // refused once the bytes received pass it. Either way the answer is "413
  // Request Entity Too Large", the connection closes, and the request stays
  // incomplete for the disconnect events (ContentLength > ContentIn; for a
  // chunked body ContentLength becomes the length that had arrived). Any
  // thread; it applies to the bodies that arrive afterwards.
  std::uint64_t MaxBodySize() const;
  void setMaxBodySize(std::uint64_t bytes);
  // The total of request bodies held in memory by all connections at once
  // (default kDefaultMaxBodiesSize). A body is counted from its header with
  // its announced length (a chunked body as its bytes arrive) until its
  // processing has returned or its connection closes. A request that would
  // take the total past the limit is answered "503 Service Unavailable"
  // with Retry-After before its body is read (a chunked body: when the
  // bytes received pass it), and the connection closes. Any thread.
  std::uint64_t MaxBodiesSize() const { return FMaxBodiesSize.load(); }
  void setMaxBodiesSize(std::uint64_t bytes) { FMaxBodiesSize.store(bytes); }
  // The bytes counted against MaxBodiesSize at this moment.
  std::uint64_t BodiesHeld() const { return FBodiesHeld.load(); }
  // The connections' time limits. Any thread; they apply from the next
  // wait of each connection.
  TRtcConnectionLimits ConnectionLimits() const;
  void setConnectionLimits(const TRtcConnectionLimits& limits);

  // The peers whose "X-Forwarded-For" is believed (addresses as
  // NormalIpAddress gives them); none by default. Set before Listen.
  const std::vector<std::string>& TrustedProxies() const { return FTrustedProxies; }
  void setTrustedProxies(std::vector<std::string> addresses) { FTrustedProxies = std::move(addresses); }

  // The TLS listener: a second port on ServerAddr that serves the same links,
  // sessions and limits inside TLS; empty (the default): none. A handshake
  // runs on the connection's network thread within the header time limit,
  // before the connect events; a connection whose handshake fails or stalls
  // is closed without them (logged once a minute for each address). Listen
  // fails when it is set and there is no context, or the build has no TLS.
  // Set before Listen.
  const std::string& TlsPort() const { return FTlsPort; }
  void setTlsPort(std::string port) { FTlsPort = std::move(port); }
  // The certificate, key and protocol settings that new handshakes use. Any
  // thread: a new context applies from the next handshake; connections
  // already open keep theirs.
  void setTlsContext(std::shared_ptr<TRtcTlsContext> context);
  std::shared_ptr<TRtcTlsContext> TlsContext() const;
  // The TLS port actually bound (after Listen), else empty.
  std::string TlsLocalPort() const;
  // TLS handshakes completed and failed (or timed out) since the server was made.
  std::uint64_t TlsHandshakes() const { return FTlsHandshakes.load(std::memory_order_relaxed); }
  std::uint64_t TlsHandshakeFailures() const { return FTlsHandshakeFailures.load(std::memory_order_relaxed); }

  // The client addresses allowed on both listeners; empty (the default):
  // everyone. A connection from elsewhere is closed right after its accept,
  // before anything of it is read, and counted (RefusedConnections); the
  // address is logged once a minute. Set before Listen.
  const std::vector<TRtcAddressRange>& AllowedAddresses() const { return FAllowed; }
  void setAllowedAddresses(std::vector<TRtcAddressRange> ranges) { FAllowed = std::move(ranges); }
  std::uint64_t RefusedConnections() const { return FRefused.load(std::memory_order_relaxed); }

  // Event slots; set them before Listen.
  TRtcNotifyEvent OnConnecting, OnDisconnecting, OnDisconnect;
  TRtcNotifyEvent OnClientConnect, OnClientDisconnect;
  TRtcNotifyEvent OnListenStart, OnListenStop;
  TRtcErrorEvent OnListenError;
  TRtcNotifyEvent OnSessionOpen, OnSessionClose;

  // Main-thread hooks for a host with a main loop: the in-main-thread test
  // and the synchronous call on the main thread. Without them every thread
  // counts as not the main thread and Sync runs the call directly.
  void setMainThreadHooks(std::function<bool()> inMainThread,
                          std::function<void(const std::function<void()>&)> syncCall);
  bool inMainThread() const;
  void Sync(const std::function<void()>& call) const;

  // Starts listening on ServerAddr at the port. A failure fires
  // OnListenError (with the listener as Sender) and returns false. The
  // restart flag is accepted without effect: a first start and a restart
  // are the same.
  bool Listen(bool restart = false);
  // Stops listening at once and starts the stop of the open connections
  // without waiting: one waiting for a request (an idle keep-alive
  // connection) is closed; one inside a request goes on, answers it with
  // "Connection: close" and closes then. Stopping() holds from here to the
  // next Listen. OnListenStop fires. Returns when the listener is closed.
  void StopListen();
  // Between StopListen and the next Listen: links use it to start no further
  // work (any thread).
  bool Stopping() const;
  // Waits until every connection has closed and its work is done, or until
  // the time (false then). Any thread but an event or link handler.
  bool WaitForConnections(std::chrono::steady_clock::time_point until);
  // Stops listening, closes every open connection, those inside a request
  // too, and waits (on a condition, without a time limit; a wait past 5 s is
  // logged) until each connection's disconnect events have run and no work
  // of it is left on the network or worker threads. Afterwards no event or
  // link call runs until the next Listen, so links may be detached. Not from
  // an event or link handler. The destructor drains too.
  void Drain();
  // Listening at this moment; false while a lost listener waits to reopen.
  bool isListening() const;
  // Between a successful Listen and StopListen, whether or not the listener is
  // open at this moment: what decides whether StopListen has work to do.
  bool WantsToListen() const;
  // The port actually bound (after Listen; "0" resolved), else empty.
  std::string LocalPort() const;
  int TotalConnectionCount() const { return FConnectionCount.load(); }
  const TRtcHttpStats& Stats() const { return FStats; }
  // Accepts that failed for a passing reason (out of descriptors, buffers or
  // memory; a peer gone before it was accepted; a network error of the new
  // connection) since the server was made. Such a failure keeps the listener
  // and its queued connections: accepting pauses 200 ms and goes on; the
  // first failure of a run and the first accept after it are logged. Out of
  // descriptors, the connections waiting longest for a request (not those
  // whose request runs) are closed first (at least 8, a sixteenth of the
  // waiting ones when more) and accepting goes on after 20 ms. Any other
  // accept error counts as a lost listener: it is logged, closed and, with
  // RestartOnListenLost, opened again a second later.
  std::uint64_t AcceptFailures() const;
  // Connections closed to free descriptors for new ones (see AcceptFailures).
  std::uint64_t IdleClosedForDescriptors() const;

  void AddLink(TRtcAbsDataServerLink* link);
  void RemoveLink(TRtcAbsDataServerLink* link);
  const std::vector<TRtcAbsDataServerLink*>& Links() const { return FLinks; }
  TRtcConnection& ListenerConnection() { return *FListenerConnection; }

  // Closes the listening socket as a lost listener would (for tests of the
  // listener restart).
  void DropListenerForTest();

private:
  friend class THttpSession;
  friend class TRtcConnection;
  struct Impl;

  // Counts bytes against MaxBodiesSize; false, counting nothing, when they
  // would pass it.
  bool HoldBodies(std::uint64_t bytes);
  void ReleaseBodies(std::uint64_t bytes) { FBodiesHeld.fetch_sub(bytes); }

  std::string FServerPort = kInertDefaultServerPort;
  std::string FServerAddr = "0.0.0.0";
  bool FRestartOnListenLost = true;
  std::vector<TRtcAbsDataServerLink*> FLinks;
  std::unique_ptr<TRtcConnection> FListenerConnection;
  std::atomic<int> FConnectionCount{0};
  TRtcHttpStats FStats;
  std::atomic<std::uint64_t> FMaxBodySize{kDefaultMaxBodySize};
  std::atomic<std::uint64_t> FMaxBodiesSize{kDefaultMaxBodiesSize};
  std::atomic<std::uint64_t> FBodiesHeld{0};
  std::vector<std::string> FTrustedProxies;
  std::string FTlsPort;
  std::vector<TRtcAddressRange> FAllowed;
  std::atomic<std::uint64_t> FTlsHandshakes{0}, FTlsHandshakeFailures{0}, FRefused{0};
  std::function<bool()> FInMainThread;
  std::function<void(const std::function<void()>&)> FSyncCall;
  std::unique_ptr<Impl> FImpl;
};

}  // namespace vesk95
