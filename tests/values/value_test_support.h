// Helpers shared by the value model's tests: UTF-16 text from UTF-8 literals,
// and the "<class>: <message>" of whatever a statement raises.
#pragma once

#include <string>
#include <string_view>

#include "base/exception.h"
#include "base/text.h"

namespace vesk95 {

inline std::u16string U(std::string_view utf8) { return Utf8ToUtf16(utf8); }

// The class name and message of the exception f raises, or "no error".
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return std::string(e.className()) + ": " + Utf16ToUtf8(e.message());
  }
  return "no error";
}

}  // namespace vesk95
