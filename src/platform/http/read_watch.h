// Internal to the HTTP component: TReadWatch, how one network thread learns
// that the sockets of its connections have bytes to read.
//
// On Linux the thread keeps an epoll set of its own. A socket joins it once,
// edge-triggered, when its session first waits, and leaves it by closing;
// the thread's event loop watches the set's descriptor. A session then waits
// for readable without a system call, and one wake-up of the loop serves
// every socket that became readable meanwhile. (A wait through the event
// loop's own reactor costs a call each time: it re-arms the socket, or it
// tries a read that finds nothing.) Bytes that arrive while the session is
// not waiting are remembered, and its next wait ends at once. Elsewhere a
// wait is one wait of the event loop on the socket.
//
// Threads: used only by the network thread that owns it; the sessions it
// calls back are that thread's. It refers to the sessions it watches without
// owning them: a session leaves it (Forget) before it closes its socket.
#pragma once

#include <memory>

#include <boost/asio/io_context.hpp>

namespace vesk95 {

class THttpSession;

class TReadWatch {
public:
  explicit TReadWatch(boost::asio::io_context& ioc);
  ~TReadWatch();
  TReadWatch(const TReadWatch&) = delete;
  TReadWatch& operator=(const TReadWatch&) = delete;

  // session.OnReadable runs on this thread once the socket has bytes to read,
  // has failed or was closed by the peer; at once (posted) when bytes came
  // since its last read began.
  void Wait(THttpSession& session);
  // The session's socket is about to close: no call for it follows.
  void Forget(THttpSession& session);

private:
  struct Impl;
  void Arm();
  void Dispatch();

  boost::asio::io_context& FIoc;
  std::unique_ptr<Impl> FImpl;
};

}  // namespace vesk95
