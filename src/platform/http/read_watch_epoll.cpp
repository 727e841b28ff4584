// TReadWatch on Linux: the network thread's own edge-triggered epoll set.
#include "platform/http/read_watch.h"

#include <sys/epoll.h>

#include <cerrno>
#include <cstdint>
#include <unordered_map>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include "base/log.h"
#include "platform/http/http_session.h"

namespace vesk95 {

namespace {

// Sockets handled per wake-up; more ready ones are handled at the next.
constexpr int kEventsPerWakeUp = 64;

}  // namespace

struct TReadWatch::Impl {
  explicit Impl(asio::io_context& ioc) : Set(ioc) {}
  asio::posix::stream_descriptor Set;  // owns the epoll descriptor
  // The sessions in the set by their key (a key is never used twice, so an
  // event of a session that has gone finds nothing).
  std::unordered_map<std::uint64_t, THttpSession*> Sessions;
  std::uint64_t NextKey = 1;
  bool Armed = false;
};

TReadWatch::TReadWatch(asio::io_context& ioc) : FIoc(ioc), FImpl(std::make_unique<Impl>(ioc)) {
  const int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) throw ERtcSocketError("The network thread's event set could not be made (errno " + std::to_string(errno) + ").");
  FImpl->Set.assign(fd);
}

TReadWatch::~TReadWatch() = default;

void TReadWatch::Wait(THttpSession& s) {
  s.FNet.Role.OnThisThread();
  if (s.FArrived) {
    asio::post(FIoc, [self = s.shared_from_this()] {
      self->FNet.Role.OnThisThread();
      self->OnReadable({});
    });
    return;
  }
  if (s.FWatchKey == 0) {
    const std::uint64_t key = FImpl->NextKey++;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = key;
    // A socket that is readable already is reported at once.
    if (::epoll_ctl(FImpl->Set.native_handle(), EPOLL_CTL_ADD, s.FSocket.native_handle(), &ev) != 0) {
      const beast::error_code ec(errno, boost::system::system_category());
      asio::post(FIoc, [self = s.shared_from_this(), ec] {
        self->FNet.Role.OnThisThread();
        self->OnReadable(ec);
      });
      return;
    }
    s.FWatchKey = key;
    FImpl->Sessions.emplace(key, &s);
  }
  Arm();
}

void TReadWatch::Forget(THttpSession& s) {
  s.FNet.Role.OnThisThread();
  // Closing the socket takes it out of the set.
  if (s.FWatchKey != 0) FImpl->Sessions.erase(s.FWatchKey);
  s.FWatchKey = 0;
}

void TReadWatch::Arm() {
  if (FImpl->Armed || FImpl->Sessions.empty()) return;
  FImpl->Armed = true;
  FImpl->Set.async_wait(asio::posix::stream_descriptor::wait_read, [this](const beast::error_code& ec) {
    FImpl->Armed = false;
    if (ec == asio::error::operation_aborted) return;
    if (ec) WriteLogLine("HTTP network thread: waiting for its sockets failed (" + ec.message() + ").");
    Dispatch();
  });
}

// The sockets that became readable: a waiting session reads, the others
// remember it for their next wait.
void TReadWatch::Dispatch() {
  epoll_event events[kEventsPerWakeUp];
  const int n = ::epoll_wait(FImpl->Set.native_handle(), events, kEventsPerWakeUp, 0);
  for (int i = 0; i < n; ++i) {
    const auto it = FImpl->Sessions.find(events[i].data.u64);
    if (it == FImpl->Sessions.end()) continue;  // closed by the handling of an earlier event
    const std::shared_ptr<THttpSession> s = it->second->shared_from_this();
    s->FNet.Role.OnThisThread();
    if (s->FWaitPending) {
      s->OnReadable({});  // a failed or closed socket shows in its read
    } else {
      s->FArrived = true;
    }
  }
  // Waiting again re-checks the set, so ready sockets past this batch are
  // reported at once.
  Arm();
}

}  // namespace vesk95
