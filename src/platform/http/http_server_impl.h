// Internal to the HTTP component: the server's private state
// (TRtcHttpServer::Impl: network threads, listener, live sessions, worker
// pool) and the guarded call of events. Included only by the component's own
// sources.
//
// Threads: Impl's listener fields are guarded by ListenLock, its session
// table and count by SessionsLock, the connection limits by LimitsLock and
// the limit log by LimitLogLock; SessionsLock may be taken while ListenLock
// is held, never the other way round; the other two are leaves. The network threads run the
// io_context; events and links run on them or on the worker pool (see
// Inline).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

#include "platform/http/http_server.h"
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

struct TRtcHttpServer::Impl {
  static constexpr std::size_t kMaxWorkers = 128;

  // Two network threads more than there are cores, at least four: all but
  // one of them may run a connection's events in place (see Inline), so that
  // a core is busy while another thread waits on the database, and one is
  // always left for the network.
  static std::size_t NetworkThreads() {
    const std::size_t cores = std::thread::hardware_concurrency();
    return std::max<std::size_t>(4, cores + 2);
  }

  explicit Impl(TRtcHttpServer& owner)
      : Owner(owner),
        Work(asio::make_work_guard(Ioc)),
        Inline(static_cast<int>(NetworkThreads()) - 1),
        Pool(kMaxWorkers, NetworkThreads()) {
    const std::size_t threads = NetworkThreads();
    for (std::size_t i = 0; i < threads; ++i) IoThreads.emplace_back([this] { RunNetwork(); });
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

  // The listener (http_listener.cpp).
  void DoAccept();
  void OnAccepted(const beast::error_code& ec, tcp::socket socket);
  bool OpenAcceptor(unsigned short port, std::string& error);
  void ScheduleRestart();
  // The sessions open at this moment (any thread).
  std::vector<std::shared_ptr<THttpSession>> OpenSessions();
  // Asks every open session to close (any thread).
  void CloseAll();
  // Asks the sessions that wait longest for a request to close (at least
  // 8, a sixteenth of the waiting ones when more); returns how many.
  std::size_t CloseLongestWaiting();
  // Logs a connection closed or refused for a limit, once a minute for each
  // address (any thread).
  void LogLimit(const std::string& address, const std::string& text);
  TRtcConnectionLimits Limits() {
    std::lock_guard<std::mutex> guard(LimitsLock);
    return ConnLimits;
  }
  // Asks every open session to close if it is waiting for a request (any thread).
  void CloseIdle();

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
  std::atomic<std::uint64_t> ClosedForDescriptors{0};
  std::size_t BurstClosed = 0;         // sessions closed for descriptors in this burst
  bool WantListen = false;
  bool Listening = false;
  // Set by StopListen, cleared by Listen; read by the sessions on their strands.
  std::atomic<bool> Stopping{false};
  unsigned short BoundPort = 0;

  std::mutex SessionsLock;  // Sessions and LiveSessions
  std::unordered_map<const void*, std::weak_ptr<THttpSession>> Sessions;
  std::size_t LiveSessions = 0;           // sessions made and not yet fully destroyed
  std::condition_variable SessionsGone;   // LiveSessions reached 0

  std::mutex LimitsLock;  // ConnLimits
  TRtcConnectionLimits ConnLimits;
  std::mutex LimitLogLock;  // LimitLogged
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> LimitLogged;  // address: last line

  // Network threads running a connection's events in place at this moment.
  // A connection whose queue is idle runs its events on the network thread
  // that read them while the budget has room; otherwise they go to the pool.
  TInlineBudget Inline;
  // Last, so that it goes first: its remaining tasks still see everything above.
  TWorkerPool Pool;
};

}  // namespace vesk95
