// Internal to the HTTP component: THttpSession, one client connection. Its
// network side reads a whole request with the parser, hands it over once to
// the connection's events, gets one response back and writes it; it owns the
// TRtcConnection that events and links see.
//
// Threads: the network side runs on the one network thread the connection is
// pinned to (FNet.Role): the socket, parser, read buffer, the request being
// read, the response being written and the time limits are its alone.
// Everything that reaches events or links runs on the connection's serial
// queue (FEvents), one task at a time, on the worker pool; a request whose
// link answers in place runs on the network thread instead, at a moment when
// nothing of the connection is queued (only the network thread queues, so
// nothing can be added meanwhile). The two sides share no buffer and no lock:
// a request passes to the events in one TIncoming, its response comes back
// in one TOutgoing. Shared-owned by its network thread's list, the
// operations in flight and the queued tasks; the server's Impl holds only a
// weak reference.
//
// A connection of the TLS listener reads and writes through its TLS stream,
// on the same network thread. Its handshake comes first, within the header
// time limit, before the connect events (a failed one never reaches the
// workers). Its reads are plain asynchronous reads of the stream rather than
// waits of FNet.Watch: the stream may hold decrypted bytes that no readiness
// of the socket would announce, and its reads find them first.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http.hpp>
#include <boost/optional.hpp>
#ifdef VESK95_HAVE_TLS
#include <boost/asio/ssl/stream.hpp>
#endif

#include "platform/http/http_server_impl.h"

namespace vesk95 {

// A request body that collects the arriving bytes without reserving the
// announced length up front (a client may announce any length).
struct CollectBody {
  using value_type = std::string;
  static std::uint64_t size(const value_type& v) { return v.size(); }

  class reader {
  public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : FBody(body) {}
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

class THttpSession : public std::enable_shared_from_this<THttpSession> {
public:
  // tls: the TLS settings of a connection of the TLS listener, else null.
  THttpSession(TRtcHttpServer& server, TNetThread& net, tcp::socket socket, std::shared_ptr<TRtcTlsContext> tls);
  // Nothing refers to the session any more. A handler that threw on the
  // network thread can leave it here without its disconnect events.
  ~THttpSession();

  // Any thread: starts serving the connection on its network thread (counts
  // it, queues the connect events, reads).
  static void Begin(const std::shared_ptr<THttpSession>& session);
  // Any thread.
  void RequestClose();
  // When the session began to wait for a request (its start or the end of
  // its last answer), in steady-clock ticks; 0 while it does not wait (a
  // request's header has arrived). Any thread.
  std::int64_t WaitingSince() const { return FWaitingSince.load(); }
  // Any thread: closes the connection if it is waiting for the header of a
  // request (the stop of the server).
  void RequestCloseIfIdle();
  // Network thread: closes the connection when its time limit has passed.
  void CheckDeadline(std::chrono::steady_clock::time_point now) REQUIRES(FNet.Role);

  // Network thread: the socket has bytes to read, failed or was closed by
  // the peer (the end of a wait of FNet.Watch).
  void OnReadable(const beast::error_code& ec) REQUIRES(FNet.Role);

private:
  friend class TNetThread;
  friend class TReadWatch;
  using RequestParser = boost::beast::http::request_parser<CollectBody>;

  enum class TDeadline { None, Idle, Header, BodyRate };
  // A complete request on its way to the events.
  struct TIncoming {
    TRtcRequest request;
    std::string body;
  };
  // A response on its way to the network.
  struct TOutgoing {
    int status = 200;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> cookies, headers;
    std::string body;
    std::chrono::milliseconds delay{0};
    bool close = false;
  };

  // Network side.
  void Start() REQUIRES(FNet.Role);
  void Begun() REQUIRES(FNet.Role);
  void Handshaken(const beast::error_code& ec) REQUIRES(FNet.Role);
  void ReadTls() REQUIRES(FNet.Role);
  void OnTlsRead(const beast::error_code& ec, std::size_t n) REQUIRES(FNet.Role);
  // Calls f with the stream the connection reads and writes: the TLS stream
  // or the socket.
  template <class F>
  decltype(auto) WithStream(F&& f) REQUIRES(FNet.Role);
  void Queue(std::function<void()> task) REQUIRES(FNet.Role);
  void NextRequest(bool afterAnswer) REQUIRES(FNet.Role);
  void Pump() REQUIRES(FNet.Role);
  void ReadSome() REQUIRES(FNet.Role);
  void ArmReadWait() REQUIRES(FNet.Role);
  bool Parse() REQUIRES(FNet.Role);
  bool HeaderDone() REQUIRES(FNet.Role);
  bool TakeBody() REQUIRES(FNet.Role);
  void RequestComplete() REQUIRES(FNet.Role);
  void HandOver(TIncoming in) REQUIRES(FNet.Role);
  void Send(TOutgoing out) REQUIRES(FNet.Role);
  void WriteResponse() REQUIRES(FNet.Role);
  void Flush() REQUIRES(FNet.Role);
  void OnWritten(const beast::error_code& ec) REQUIRES(FNet.Role);
  void SetDeadline(TDeadline kind) REQUIRES(FNet.Role);
  void OnDeadline(TDeadline kind) REQUIRES(FNet.Role);
  void Refuse(unsigned status, std::string_view reason, std::string_view extraHeaders = {}) REQUIRES(FNet.Role);
  void RefuseOverBudget() REQUIRES(FNet.Role);
  void Linger() REQUIRES(FNet.Role);
  void DiscardSome() REQUIRES(FNet.Role);
  void Close() REQUIRES(FNet.Role);
  // Runs the call on the network thread (from any thread).
  template <class F>
  void OnNetwork(F call);

  // Events side.
  TRtcAbsDataServerLink* Offer(TIncoming in) REQUIRES(FEvents);
  TOutgoing Answer() REQUIRES(FEvents);
  void ResponseDone() REQUIRES(FEvents);
  void Disconnected() REQUIRES(FEvents);
  // Any thread: the bytes counted for this connection's body go back.
  void ReleaseBodies();

  // Counts the session among the server's live ones from its making to the
  // end of its destruction: the first member, so that it goes last, and
  // the server can be taken down once the count is 0.
  class TLive {
  public:
    TLive(TRtcHttpServer::Impl& impl, const void* key);
    ~TLive();
    TLive(const TLive&) = delete;
    TLive& operator=(const TLive&) = delete;

  private:
    TRtcHttpServer::Impl& FImpl;
    const void* FKey;
  };

  TLive FLive;
  TRtcHttpServer& FServer;
  TRtcHttpServer::Impl& FImpl;
  TNetThread& FNet;
  // Whoever runs the connection's events at the moment: a queue task, or the
  // network thread while the queue is idle.
  TThreadRole FEvents;
  std::shared_ptr<TSerialQueue> FQueue;
  TRtcConnection FConn GUARDED_BY(FEvents);

  tcp::socket FSocket GUARDED_BY(FNet.Role);
  std::shared_ptr<TRtcTlsContext> FTlsContext;  // null: a plain connection
#ifdef VESK95_HAVE_TLS
  // Asio's TLS stream over OpenSSL, on the session's socket.
  std::optional<asio::ssl::stream<tcp::socket&>> FTls GUARDED_BY(FNet.Role);
#endif
  bool FHandshaking GUARDED_BY(FNet.Role) = false;
  bool FTlsReading GUARDED_BY(FNet.Role) = false;  // a read of the TLS stream is in flight
  std::string FPeerAddr GUARDED_BY(FNet.Role), FPeerPort GUARDED_BY(FNet.Role);
  beast::flat_buffer FBuffer GUARDED_BY(FNet.Role);
  std::optional<RequestParser> FParser GUARDED_BY(FNet.Role);
  TRtcRequest FIn GUARDED_BY(FNet.Role);  // the request being read
  bool FHaveRequest GUARDED_BY(FNet.Role) = false;  // FIn holds a header (for the disconnect events)
  bool FHeaderSeen GUARDED_BY(FNet.Role) = false;
  bool FProcessing GUARDED_BY(FNet.Role) = false;   // a request is with the events
  bool FInPlace GUARDED_BY(FNet.Role) = false;      // ... and ran on the network thread
  bool FWaitPending GUARDED_BY(FNet.Role) = false;  // a wait for readable is armed
  bool FReadable GUARDED_BY(FNet.Role) = false;     // it fired while a request was with the events
  std::uint64_t FWatchKey GUARDED_BY(FNet.Role) = 0;  // the socket's key in FNet.Watch (0: not in it)
  bool FArrived GUARDED_BY(FNet.Role) = false;  // bytes came, with no wait armed, since the last read began
  TOutgoing FOut GUARDED_BY(FNet.Role);             // the response being written
  std::string FHead GUARDED_BY(FNet.Role);
  std::size_t FSent GUARDED_BY(FNet.Role) = 0;
  asio::steady_timer FTimer GUARDED_BY(FNet.Role);  // a response's send delay, the linger after a refusal
  TRtcConnectionLimits FLimits GUARDED_BY(FNet.Role);  // those of the current wait
  TDeadline FDeadline GUARDED_BY(FNet.Role) = TDeadline::None;
  std::chrono::steady_clock::time_point FDeadlineAt GUARDED_BY(FNet.Role);
  std::uint64_t FWindowBytes GUARDED_BY(FNet.Role) = 0;  // body bytes read in the current rate window
  bool FKeepAlive GUARDED_BY(FNet.Role) = true;
  unsigned FVersion GUARDED_BY(FNet.Role) = 11;
  bool FRefusing GUARDED_BY(FNet.Role) = false;
  std::size_t FLingered GUARDED_BY(FNet.Role) = 0;
  bool FClosed GUARDED_BY(FNet.Role) = false;
  std::size_t FSlot GUARDED_BY(FNet.Role) = 0;  // index in FNet's session list

  std::atomic<std::int64_t> FWaitingSince{0};
  // Bytes of this connection counted against the server's MaxBodiesSize.
  std::atomic<std::uint64_t> FBodyCharge{0};
  std::atomic<bool> FStarted{false};      // counted in FConnectionCount
  std::atomic<bool> FDisconnectedRan{false};  // and uncounted by the disconnect events
};

}  // namespace vesk95
