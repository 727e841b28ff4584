// Readiness and state notifications to the service manager that started this
// process: one datagram to the AF_UNIX socket named by NOTIFY_SOCKET (a path,
// or "@name" for the abstract namespace), holding newline-separated
// assignments such as "READY=1" or "STOPPING=1".
#pragma once

#include <string>
#include <string_view>

namespace vesk95 {

// The socket named by the environment, empty when the process was not started
// by a service manager waiting for its notifications.
std::string NotifySocketName();

// Sends state to the socket; false when there is no socket or sending failed.
bool ServiceNotify(std::string_view state);
bool ServiceNotifyReady(std::string_view status);
bool ServiceNotifyStopping();

}  // namespace vesk95
