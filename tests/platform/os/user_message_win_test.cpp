// The message box of ShowUserMessage: its caption and text as the person
// sees them, closed with OK. Needs a desktop (under wine: an X display).
#include "platform/os/user_message.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>

namespace vesk95 {
namespace {

// The message box with this caption once it is shown, or null once `shown`
// has ended without one (no desktop) or 10 s have passed. Windows gives no
// wait for another thread's window, so this looks every 20 ms.
HWND WaitForBox(const wchar_t* caption, std::future<bool>& shown) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (HWND box = ::FindWindowW(L"#32770", caption)) return box;
    if (shown.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) return nullptr;
  }
  return nullptr;
}

// Wine without an X display answers a message box at once, showing nothing.
bool WineWithoutDisplay() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  const bool wine = ntdll && ::GetProcAddress(ntdll, "wine_get_version");
  wchar_t display[64];
  return wine && ::GetEnvironmentVariableW(L"DISPLAY", display, 64) == 0;
}

std::wstring TextOf(HWND window) {
  wchar_t buffer[512] = {};
  ::GetWindowTextW(window, buffer, 512);
  return buffer;
}

TEST(ShowUserMessage, ShowsTheTextUnderTheCaptionUntilOk) {
  if (WineWithoutDisplay()) GTEST_SKIP() << "wine without an X display shows no windows (run under xvfb-run)";
  const wchar_t* caption = L"VESK95_SERVER test";
  std::future<bool> shown = std::async(std::launch::async, [] {
    return ShowUserMessage(TUserMessageKind::Error, "VESK95_SERVER test", "Service removal failed: \xC3\xBC");
  });
  HWND box = WaitForBox(caption, shown);
  if (!box) {
    if (!shown.get()) GTEST_SKIP() << "no desktop to show a message box on";
    FAIL() << "the message was reported shown, but no box was seen";
  }
  EXPECT_EQ(TextOf(::GetDlgItem(box, 0xFFFF)), L"Service removal failed: \u00FC");
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(shown.get());
}

}  // namespace
}  // namespace vesk95
