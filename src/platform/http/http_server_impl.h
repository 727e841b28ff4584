// Internal to the HTTP component: the server's private state
// (TRtcHttpServer::Impl: network threads, listener, live sessions, worker
// pool), one network thread (TNetThread) and the guarded call of events.
// Included only by the component's own sources.
//
// Threads: each TNetThread runs an event loop of its own on one thread; the
// sessions pinned to it and their time limits are that thread's alone
// (GUARDED_BY its Role). Impl's listener fields are guarded by ListenLock
// (the listener runs on the first network thread), its session table and
// count by SessionsLock, the connection limits by LimitsLock and the limit
// log by LimitLogLock; SessionsLock may be taken while ListenLock is held,
// never the other way round; the other two are leaves.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

#include "base/thread_annotations.h"
#include "platform/http/http_thread_role.h"
#include "platform/http/http_server.h"
#include "platform/http/read_watch.h"
#include "platform/http/worker_pool.h"

namespace vesk95 {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;

class THttpSession;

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

inline void Fire(std::string_view name, const TRtcNotifyEvent& event, TRtcConnection& sender) {
  if (event) Guarded(name, [&] { event(sender); });
}

// One network thread: its event loop (made for one thread), the sessions
// pinned to it, and the sweep that checks their time limits a few times per
// the shortest limit (at most once a second), so that no request arms a
// timer of its own. Made and destroyed by Impl; everything else runs on the
// thread itself.
class TNetThread {
public:
  explicit TNetThread(TRtcHttpServer& server);
  // The loop must have stopped and the thread joined (Stop).
  ~TNetThread();
  TNetThread(const TNetThread&) = delete;
  TNetThread& operator=(const TNetThread&) = delete;

  // Lets the loop end once its work is done and joins the thread.
  void Stop();

  // Network thread: the session is served here from now until its close.
  void Add(std::shared_ptr<THttpSession> session) REQUIRES(Role);
  void Remove(THttpSession& session) REQUIRES(Role);

  asio::io_context Ioc{1};
  // The thread that runs Ioc.
  TThreadRole Role;
  // The readiness of the thread's sockets (after Ioc, which it uses).
  TReadWatch Watch GUARDED_BY(Role);

private:
  void Run();
  void ArmSweep() REQUIRES(Role);
  void Sweep() REQUIRES(Role);

  TRtcHttpServer& FServer;
  asio::executor_work_guard<asio::io_context::executor_type> FWork;
  std::vector<std::shared_ptr<THttpSession>> FSessions GUARDED_BY(Role);
  asio::steady_timer FSweep GUARDED_BY(Role);
  bool FSweeping GUARDED_BY(Role) = false;
  std::thread FThread;  // last: it starts once the rest is made
};

struct TRtcHttpServer::Impl {
  static constexpr std::size_t kMaxWorkers = 128;
  static constexpr std::size_t kKeptWorkers = 4;

  // One network thread per core, at least two: they never wait for the
  // database (that is the workers' part), so more would only take turns.
  static std::size_t NetworkThreads() {
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
  }

  explicit Impl(TRtcHttpServer& owner) : Owner(owner), Pool(kMaxWorkers, kKeptWorkers) {
    const std::size_t threads = NetworkThreads();
    for (std::size_t i = 0; i < threads; ++i) Net.push_back(std::make_unique<TNetThread>(owner));
  }

  // The thread of the next accepted connection (round robin).
  TNetThread& NextThread() {
    return *Net[NextNet.fetch_add(1, std::memory_order_relaxed) % Net.size()];
  }
  // The thread of the listener and its timers.
  asio::io_context& ListenIoc() { return Net.front()->Ioc; }

  // One listening socket: the plain one or the TLS one.
  struct TListenSocket {
    bool Tls = false;
    std::string Port;  // as set; empty: not used
    std::optional<tcp::acceptor> Acceptor;
    std::optional<asio::steady_timer> RestartTimer;
    std::optional<asio::steady_timer> PauseTimer;  // the pause after a passing accept error
    std::size_t BurstFailures = 0;  // passing accept errors since the last accept
    std::string BurstError;         // the first of them
    std::size_t BurstClosed = 0;    // sessions closed for descriptors in this burst
    unsigned short BoundPort = 0;
    const char* Name() const { return Tls ? "HTTPS listener" : "HTTP listener"; }
  };

  // The listener (http_listener.cpp).
  void DoAccept(TListenSocket& l) REQUIRES(ListenLock);
  void OnAccepted(const beast::error_code& ec, tcp::socket socket, TNetThread& net, TListenSocket& l)
      EXCLUDES(ListenLock);
  bool OpenAcceptor(TListenSocket& l, unsigned short port, std::string& error) REQUIRES(ListenLock);
  void ScheduleRestart(TListenSocket& l) REQUIRES(ListenLock);
  void CloseListeners() REQUIRES(ListenLock);
  // Every listener in use is open.
  bool AllOpen() REQUIRES(ListenLock) {
    for (const auto& l : Listeners)
      if (!l.Port.empty() && !l.Acceptor) return false;
    return WantListen;
  }
  std::vector<std::shared_ptr<THttpSession>> OpenSessions() EXCLUDES(SessionsLock);
  // Asks every open session to close (any thread).
  void CloseAll();
  // Asks the sessions that wait longest for a request to close (at least
  // 8, a sixteenth of the waiting ones when more); returns how many.
  std::size_t CloseLongestWaiting() EXCLUDES(SessionsLock);
  // Logs a connection closed or refused for a limit, once a minute for each
  // address (any thread).
  void LogLimit(const std::string& address, const std::string& text) EXCLUDES(LimitLogLock);
  TRtcConnectionLimits Limits() EXCLUDES(LimitsLock) {
    TMutexLock guard(LimitsLock);
    return ConnLimits;
  }
  // Asks every open session to close if it is waiting for a request (any thread).
  void CloseIdle();
  // Stops the network threads and the workers; no session may be left.
  void StopThreads();

  TRtcHttpServer& Owner;

  TMutex ListenLock;
  // [0] the plain listener, [1] the TLS one.
  TListenSocket Listeners[2] GUARDED_BY(ListenLock);
  bool WantListen GUARDED_BY(ListenLock) = false;
  std::atomic<std::uint64_t> AcceptFailures{0};
  std::atomic<std::uint64_t> ClosedForDescriptors{0};
  // Set by StopListen, cleared by Listen; read by the sessions on their threads.
  std::atomic<bool> Stopping{false};

  TMutex SessionsLock;
  std::unordered_map<const void*, std::weak_ptr<THttpSession>> Sessions GUARDED_BY(SessionsLock);
  std::size_t LiveSessions GUARDED_BY(SessionsLock) = 0;  // sessions made and not yet fully destroyed
  std::condition_variable_any SessionsGone;              // LiveSessions reached 0

  // The TLS settings new handshakes take.
  TMutex TlsLock;
  std::shared_ptr<TRtcTlsContext> Tls GUARDED_BY(TlsLock);

  TMutex LimitsLock;
  TRtcConnectionLimits ConnLimits GUARDED_BY(LimitsLock);
  TMutex LimitLogLock;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> LimitLogged
      GUARDED_BY(LimitLogLock);  // address: last line

  std::atomic<std::size_t> NextNet{0};
  // The workers that run the connections' events; stopped after the
  // network threads, destroyed before them.
  std::vector<std::unique_ptr<TNetThread>> Net;
  TWorkerPool Pool;
};

}  // namespace vesk95
