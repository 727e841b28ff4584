// Helpers shared by the tests that start the real program as a child process:
// a bounded wait on a real state, a free loopback port, whether a port accepts
// connections, the leak checker's options for the child, starting the child
// and waiting for its exit. On Windows only the wait, the free port and the
// connection check are here (over Boost.Asio); the child helpers are POSIX's.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <boost/asio.hpp>
#endif

#include "test_files.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace vesk95::testing {

// Polls a real state every 20 ms until it holds (true) or the limit passes (false).
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

#ifdef _WIN32
// A port that was free on the loopback address a moment ago.
inline std::string FreePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return std::to_string(acceptor.local_endpoint().port());
}

// Whether something accepts connections on the loopback port.
inline bool Accepts(const std::string& port) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))}, ec);
  return !ec;
}

#else
// A port that was free on the loopback address a moment ago.
inline std::string FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return std::to_string(ntohs(a.sin_port));
}

// A socket connected to the loopback port, or -1 when the connection is refused.
inline int ConnectLoopback(const std::string& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

// Whether something accepts connections on the loopback port.
inline bool Accepts(const std::string& port) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Ends a child program that is still running (pid > 0) and reaps it; pid becomes 0.
inline void KillChild(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = 0;
}

// The leak checker's options for the program in a sanitizer build: those of
// this test with its suppressions, plus the libraries that the program keeps
// for its whole life (GLib under Qt, the loader's data of dlopen'ed
// libraries). The merged suppressions are written into folder.
inline std::string ChildLeakOptions(const std::filesystem::path& folder) {
  std::string options, suppressions;
  std::stringstream in(std::getenv("LSAN_OPTIONS") ? std::getenv("LSAN_OPTIONS") : "");
  for (std::string item; std::getline(in, item, ':');) {
    if (item.rfind("suppressions=", 0) == 0) {
      suppressions = ReadAll(item.substr(13));
    } else if (!item.empty()) {
      options += item + ":";
    }
  }
  suppressions += "\nleak:libglib-2.0.so\nleak:libdbus-1.so\nleak:_dl_map_object_deps\n";
  std::ofstream(folder / "lsan.supp") << suppressions;
  return options + "suppressions=" + (folder / "lsan.supp").string();
}

// Starts argv[0] with our environment minus the display and the names in env,
// plus env; standard output and error are appended to output.
inline pid_t Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                   const std::filesystem::path& output) {
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "NOTIFY_SOCKET" || env.count(name)) continue;
    envText.push_back(entry);
  }
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> envp, argv;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText = args;
  for (auto& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The exit status once the process ended within the limit; -1 when it did not.
inline int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) return -1;
  return status;
}
#endif

}  // namespace vesk95::testing
