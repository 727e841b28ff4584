// The database layer's exception. Its message is the database's own text (as the
// Firebird client formats its status vector) or, for failures the layer detects
// itself, an English text; it never contains the connection's password.
// Every one is marked as a database failure where it is made, so an exception
// a caller raises while handling it is marked as well (base/exception.h).
#pragma once

#include <cstdint>
#include <string>

#include "base/exception.h"

namespace vesk95 {

class EDatabaseError : public Exception {
public:
  explicit EDatabaseError(std::u16string message) : Exception(std::move(message)) { markFromDatabase(); }
  explicit EDatabaseError(std::string_view utf8Message) : Exception(utf8Message) { markFromDatabase(); }
  EDatabaseError(std::string_view utf8Message, std::int64_t errorCode, bool networkError)
      : Exception(utf8Message), FErrorCode(errorCode), FNetworkError(networkError) {
    markFromDatabase();
  }
  const char* className() const noexcept override { return "EDatabaseError"; }

  // The first Firebird error code of the status vector (isc_...), 0 when the
  // error came from the layer itself.
  std::int64_t errorCode() const noexcept { return FErrorCode; }
  // True when the attachment broke (network-class error); the connection has
  // then been marked disconnected and connects again on next use.
  bool networkError() const noexcept { return FNetworkError; }

private:
  std::int64_t FErrorCode = 0;
  bool FNetworkError = false;
};

// The layer's own message for field reads and navigation on a closed query.
inline constexpr const char* kClosedDataSetMessage = "Cannot perform this operation on a closed dataset";

}  // namespace vesk95
