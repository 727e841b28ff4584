// The reliability tests' reading of a call's result: the text of an exception
// value, empty for any other value. Any thread.
#pragma once

#include <string>

#include "base/text.h"
#include "values/value.h"

namespace vesk95 {

inline std::string ErrorText(const TRtcValue& value) {
  if (value.isType() != rtc_Exception) return {};
  return Utf16ToUtf8(static_cast<const TRtcExceptionValue*>(value.GetObject())->ErrorMessage());
}

}  // namespace vesk95
