// The texts the monitor shows (window or terminal) for the server's events.
#pragma once

#include <exception>
#include <string>

namespace vesk95 {

inline constexpr const char* kMonitorCaption = "Máy chủ VESK 9.5";
inline constexpr const char* kConnectCountInitial = "Số người sử dụng";

// "Server started. Port: " + port.
std::string ListenStartText(const std::string& port);
inline constexpr const char* kListenStopText = "Server not listening.";
// "Error starting WebServer!" CR LF + class name + ">" + message.
std::string ListenErrorText(const std::exception& e);
// "Số người sử dụng: " + count, with a final full stop when fullStop.
std::string ConnectCountText(int count, bool fullStop);
// "Client login: " / "Client logout: " + address + two blanks + port + " - " + time.
std::string ClientLoginLine(const std::string& address, const std::string& port);
std::string ClientLogoutLine(const std::string& address, const std::string& port);
// The local time as "yyyy-MM-dd hh:mm:ss".
std::string NowText();

}  // namespace vesk95
