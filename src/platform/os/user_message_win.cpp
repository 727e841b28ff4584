// User messages in message boxes.
#include "platform/os/user_message.h"

#include <windows.h>

#include "base/log.h"
#include "platform/os/win_handles.h"

namespace vesk95 {

bool ShowUserMessage(TUserMessageKind kind, const std::string& caption, const std::string& text) {
  const UINT icon = kind == TUserMessageKind::Error ? MB_ICONERROR : MB_ICONINFORMATION;
  // There is no owner window, so MB_SETFOREGROUND brings the box to the front; MessageBoxW returns
  // 0 on failure, and the system's error text is then logged.
  if (::MessageBoxW(nullptr, WideFromUtf8(text).c_str(), WideFromUtf8(caption).c_str(),
                    MB_OK | icon | MB_SETFOREGROUND) != 0)
    return true;
  WriteLogLine("Cannot show the message (" + SystemErrorMessage(::GetLastError()) + "): " + text);
  return false;
}

}  // namespace vesk95
