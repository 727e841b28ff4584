// What the dispatcher tests share with their service process
// (service_child_win.cpp).
#pragma once

namespace vesk95::testing {

// Set by the test to let a "hold-start" service finish its start.
inline constexpr const wchar_t* kReleaseEvent = L"Global\\VESK95_TEST_SERVICE_RELEASE";

}  // namespace vesk95::testing
