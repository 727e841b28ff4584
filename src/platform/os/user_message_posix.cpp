// User messages on the terminal.
#include "platform/os/user_message.h"

#include <iostream>

namespace vesk95 {

void ShowUserMessage(TUserMessageKind kind, const std::string&, const std::string& text) {
  (kind == TUserMessageKind::Error ? std::cerr : std::cout) << text << std::endl;
}

}  // namespace vesk95
