// User messages in message boxes.
#include "platform/os/user_message.h"

#include <windows.h>

#include "base/log.h"
#include "platform/os/win_handles.h"

namespace vesk95 {

void ShowUserMessage(TUserMessageKind kind, const std::string& caption, const std::string& text) {
  const UINT icon = kind == TUserMessageKind::Error ? MB_ICONERROR : MB_ICONINFORMATION;
  if (::MessageBoxW(nullptr, WideFromUtf8(text).c_str(), WideFromUtf8(caption).c_str(), MB_OK | icon | MB_SETFOREGROUND) == 0)
    WriteLogLine("MessageBoxW failed (" + SystemErrorMessage(::GetLastError()) + "): " + text);
}

}  // namespace vesk95
