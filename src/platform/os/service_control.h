// What a service offers the machine's service manager: starting, and stopping
// for a stop request or for the system's shutdown. The platform's service
// runner (the signal loop on Linux, the service control dispatcher on
// Windows) calls these on its service thread, one call at a time.
#pragma once

namespace vesk95 {

enum class TServiceRequest { Stop, Shutdown };

class IServiceControl {
public:
  virtual ~IServiceControl() = default;
  // Begins serving; true when the service now runs. A start that fails
  // raises or returns false.
  virtual bool Start() = 0;
  // Ends serving for the request; true when the service no longer runs.
  virtual bool Stop(TServiceRequest request) = 0;
  // Another stop request while Stop runs (from another thread): the service
  // may cut what it waits for short. By default nothing.
  virtual void StopAgain() {}
};

}  // namespace vesk95
