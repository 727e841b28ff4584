// Internal to the HTTP component: THttpSession, one client connection. It
// reads requests with the parser, hands each to the links and writes the
// response; it owns the TRtcConnection that events and links see.
//
// Threads: network operations run on the socket's strand; everything that
// reaches events or links runs on the connection's serial queue, one task at
// a time: in place on the network thread when the queue is idle and the
// server's inline budget has room, else on the worker pool. A queue task
// returns to the strand with dispatch, so that one run in place goes on
// there at once. Shared-owned by the asynchronous operations in flight; the
// server's Impl holds only a weak reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/beast/http.hpp>
#include <boost/optional.hpp>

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
  THttpSession(TRtcHttpServer& server, tcp::socket socket);
  // Nothing refers to the session any more. A handler that threw on the
  // network thread can leave it here without its disconnect events.
  ~THttpSession();

  // Listener, under its lock: counts the connection, queues the connect
  // events (on the worker pool), starts reading on the strand.
  void Start();
  // Any thread.
  void RequestClose();
  // When the session began to wait for a request (its start or the end of
  // its last answer), in steady-clock ticks; 0 while it does not wait (a
  // request's header has arrived). Any thread.
  std::int64_t WaitingSince() const { return FWaitingSince.load(); }
  // Any thread: closes the connection if it is waiting for the header of a
  // request (the stop of the server).
  void RequestCloseIfIdle();

private:
  using RequestParser = boost::beast::http::request_parser<CollectBody>;

  enum class TDeadline { Idle, Header, BodyRate };
  enum class TTake { Taken, TooLarge, OverBudget };

  void Queue(std::function<void()> task, bool mayRunHere = true);
  void ReadHeader(bool afterAnswer);
  void StartHeaderRead();
  void OnHeader(const beast::error_code& ec);
  void ArmDeadline(TDeadline kind);
  void CancelDeadline();
  void OnDeadline(TDeadline kind);
  void RefuseBody();
  void RefuseOverBudget();
  void ReleaseBodies();
  void FillRequest();
  void OfferRequest();
  bool ParseBufferedBody();
  void ReadBody();
  TTake TakeBodyBytes();
  void RefuseTaken(TTake taken);
  void OnBody(const beast::error_code& ec);
  void BodyComplete();
  void Deliver(bool last);
  void WriteResponse();
  void OnWritten(const beast::error_code& ec);
  void Refuse(unsigned status, std::string_view reason, std::string_view extraHeaders = {});
  void Linger();
  void DiscardSome();
  void Close();
  void Disconnected();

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
  tcp::socket FSocket;
  std::shared_ptr<TSerialQueue> FQueue;
  TRtcConnection FConn;
  beast::flat_buffer FBuffer;
  std::optional<RequestParser> FParser;
  asio::steady_timer FTimer;  // the send delay of a response, the linger time after a refusal
  asio::steady_timer FDeadline;  // the time limits while waiting for a request or its body
  TRtcConnectionLimits FLimits;  // strand only: those of the current wait
  unsigned FDeadlineRun = 0;     // strand only: the armed deadline; a timer of another is stale
  bool FBodyTimed = false;       // strand only: the body rate is being measured
  std::uint64_t FWindowBytes = 0;  // strand only: body bytes read in the current window
  std::atomic<std::int64_t> FWaitingSince{0};
  // Bytes of this connection counted against the server's MaxBodiesSize.
  std::atomic<std::uint64_t> FBodyCharge{0};
  bool FKeepAlive = true;
  bool FRefusing = false;       // strand only
  std::size_t FLingered = 0;    // strand only
  std::uint64_t FOverLength = 0;
  bool FOverBudget = false;  // the refusal of FOverLength is for the bodies' budget
  unsigned FVersion = 11;
  std::atomic<bool> FClosed{false};  // set on the strand only
  bool FStarted = false;             // counted in FConnectionCount
  bool FDisconnectedRan = false;     // and uncounted by the disconnect events
};

}  // namespace vesk95
