// The settings of TRtcHttpServer that change nothing: MultiThreaded and
// Blocking are accepted and read back but have no effect (the server always
// serves its sockets on its network threads and runs its events as
// http_server.h describes), and the port the server starts with, "8181", is
// a default that every user replaces before Listen. They are kept apart from
// the settings that do change the server so that no reader mistakes them for
// a switch of the request path.
//
// Threads: set before Listen, read from any thread afterwards.
#pragma once

namespace vesk95 {

// The server port a TRtcHttpServer starts with.
inline constexpr const char* kInertDefaultServerPort = "8181";

class TRtcHttpServerInertSettings {
public:
  bool MultiThreaded() const { return FMultiThreaded; }
  void setMultiThreaded(bool on) { FMultiThreaded = on; }
  bool Blocking() const { return FBlocking; }
  void setBlocking(bool on) { FBlocking = on; }

private:
  bool FMultiThreaded = true;
  bool FBlocking = true;
};

}  // namespace vesk95
