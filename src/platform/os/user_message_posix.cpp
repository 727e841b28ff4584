// User messages on the terminal.
#include "platform/os/user_message.h"

#include <iostream>

#include "base/log.h"

namespace vesk95 {

// The caption is not used on the terminal; std::endl flushes, so a closed or failed output shows
// up in the stream state at once.
bool ShowUserMessage(TUserMessageKind kind, const std::string&, const std::string& text) {
  std::ostream& out = kind == TUserMessageKind::Error ? std::cerr : std::cout;
  out << text << std::endl;
  if (out) return true;
  WriteLogLine("Cannot show the message: " + text);
  return false;
}

}  // namespace vesk95
