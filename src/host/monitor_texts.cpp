// The monitor's texts.
#include "host/monitor_texts.h"

#include <ctime>

#include "base/exception.h"
#include "base/text.h"

namespace vesk95 {

std::string ListenStartText(const std::string& port) { return "Server started. Port: " + port; }

std::string ListenErrorText(const std::exception& e) {
  // An exception of class X with message "busy" gives "Error starting WebServer!\r\nX>busy".
  return "Error starting WebServer!\r\n" + ExceptionClassName(e) + ">" + Utf16ToUtf8(ExceptionMessage(e));
}

std::string ConnectCountText(int count, bool fullStop) {
  // A count of 3 gives "Số người sử dụng: 3." with fullStop and "Số người sử dụng: 3" without.
  return "Số người sử dụng: " + std::to_string(count) + (fullStop ? "." : "");
}

std::string ClientLoginLine(const std::string& address, const std::string& port) {
  return "Client login: " + address + "  " + port + " - " + NowText();
}

std::string ClientLogoutLine(const std::string& address, const std::string& port) {
  return "Client logout: " + address + "  " + port + " - " + NowText();
}

std::string NowText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the caller's tm, so handlers on several threads can call this at once.
  localtime_r(&t, &tm);
  char buf[32];
  // The 19 characters of a four-digit-year time and the terminator fit in the 32-byte buffer.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace vesk95
