// Reading a Firebird message buffer: the column type codes the engine reports
// (IMessageMetadata::getType without the null bit), the character sets that
// decide text from bytes, unaligned loads of a value at its offset, and the
// decimal rescaling of scaled integers. Header-only and stateless: any thread.
#pragma once

#include <cstdint>
#include <cstring>

namespace vesk95::fbi {

constexpr unsigned kVarying = 448, kText = 452, kDouble = 480, kFloat = 482, kTimestamp = 510,
                   kBlob = 520, kArray = 540, kShort = 500, kLong = 496, kInt64 = 580,
                   kTime = 560, kDate = 570, kBoolean = 32764;

constexpr unsigned kCharSetUtf8 = 4;
constexpr unsigned kCharSetOctets = 1;

// The value of type T stored at p (no alignment needed).
template <typename T>
T Load(const unsigned char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

inline std::int64_t Pow10(int n) {
  std::int64_t r = 1;
  while (n-- > 0) r *= 10;
  return r;
}

// value * 10^shift, rounded half away from zero when shift < 0.
inline std::int64_t Rescale(std::int64_t value, int shift) {
  if (shift >= 0) return value * Pow10(shift);
  const std::int64_t d = Pow10(-shift);
  const std::int64_t q = value / d, r = value % d;
  if (2 * (r < 0 ? -r : r) >= d) return q + (value < 0 ? -1 : 1);
  return q;
}

}  // namespace vesk95::fbi
