// Service manager notifications over a datagram socket. Windows has no
// notification socket (its service control manager is told by the service
// layer itself): there every notification is a no-op that reports false.
#include "platform/os/notify.h"

#ifdef _WIN32

namespace vesk95 {

std::string NotifySocketName() { return {}; }
bool ServiceNotify(std::string_view) { return false; }
bool ServiceNotifyReady(std::string_view) { return false; }
bool ServiceNotifyStopping() { return false; }

}  // namespace vesk95

#else

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace vesk95 {

std::string NotifySocketName() {
  const char* name = std::getenv("NOTIFY_SOCKET");
  return name ? std::string(name) : std::string();
}

bool ServiceNotify(std::string_view state) {
  const std::string name = NotifySocketName();
  if (name.empty() || (name[0] != '/' && name[0] != '@')) return false;

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() > sizeof address.sun_path - 1) return false;
  std::memcpy(address.sun_path, name.data(), name.size());
  if (name[0] == '@') address.sun_path[0] = '\0';
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());

  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&address), length);
  ::close(fd);
  return sent == static_cast<ssize_t>(state.size());
}

bool ServiceNotifyReady(std::string_view status) {
  std::string state = "READY=1\nMAINPID=" + std::to_string(::getpid());
  if (!status.empty()) state.append("\nSTATUS=").append(status);
  return ServiceNotify(state);
}

bool ServiceNotifyStopping() { return ServiceNotify("STOPPING=1"); }

}  // namespace vesk95

#endif
