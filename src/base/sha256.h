// SHA-256 (FIPS 180-4) of a byte string, for fingerprints of values too large
// to keep whole (the audit trail's large parameters). No state; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vesk95 {

// The digest of data as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

}  // namespace vesk95
