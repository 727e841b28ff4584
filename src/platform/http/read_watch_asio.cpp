// TReadWatch where there is no epoll: one wait of the event loop per wait of
// a session.
#include "platform/http/read_watch.h"

#include "platform/http/http_session.h"

namespace vesk95 {

struct TReadWatch::Impl {};

TReadWatch::TReadWatch(asio::io_context& ioc) : FIoc(ioc) {}

TReadWatch::~TReadWatch() = default;

void TReadWatch::Wait(THttpSession& s) {
  s.FNet.Role.OnThisThread();
  s.FSocket.async_wait(tcp::socket::wait_read, [self = s.shared_from_this()](const beast::error_code& ec) {
    self->FNet.Role.OnThisThread();
    self->OnReadable(ec);
  });
}

void TReadWatch::Forget(THttpSession&) {}

void TReadWatch::Arm() {}
void TReadWatch::Dispatch() {}

}  // namespace vesk95
