// Reading a Firebird message buffer: the column type codes the engine reports
// (IMessageMetadata::getType without the null bit), the character sets that
// decide text from bytes, unaligned loads of a value at its offset, and
// TFbColumn, the one reader of a column's value per column type. TDbField's
// typed reads and the dataset encoder both read records through it, so a
// conversion, a rescale and their errors are written here only.
// Header-only and stateless: any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "platform/db/db_error.h"
#include "platform/db/fb_convert.h"
#include "values/variant.h"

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

// A scaled integer (value * 10^scale) as a currency of 4 decimals, rounded
// half away from zero; raises "Currency value out of range" past its range.
inline Currency ScaledCurrency(std::int64_t value, int scale) {
  const int shift = scale + 4;
  if (shift > 0 && (value > std::numeric_limits<std::int64_t>::max() / Pow10(shift) ||
                    value < std::numeric_limits<std::int64_t>::min() / Pow10(shift)))
    throw EDatabaseError("Currency value out of range");
  return Currency::FromRaw(Rescale(value, shift));
}

// One column of a message: where it is and how the engine describes it, and
// its readers. Each reader takes the record (the message buffer) and reads a
// value that is not null from a column of the types it names; the caller
// checks isNull and the type first.
struct TFbColumn {
  unsigned sqlType = 0;
  int subType = 0;
  int scale = 0;
  unsigned length = 0;
  unsigned charSet = 0;
  unsigned offset = 0;
  unsigned nullOffset = 0;

  bool isNull(const unsigned char* rec) const noexcept { return Load<std::int16_t>(rec + nullOffset) != 0; }
  bool octets() const noexcept { return charSet == kCharSetOctets; }
  bool integer() const noexcept { return sqlType == kShort || sqlType == kLong || sqlType == kInt64; }
  // The end of the bytes of the column and its null flag within a record.
  unsigned end() const noexcept {
    const unsigned value = offset + length + (sqlType == kVarying ? 2u : 0u);
    return value > nullOffset + 2u ? value : nullOffset + 2u;
  }

  // kVarying, kText: the bytes. A CHAR of text comes without the trailing
  // blanks the engine pads it with; a CHAR of octets keeps every byte.
  std::string_view text(const unsigned char* rec) const noexcept {
    const unsigned char* p = rec + offset;
    if (sqlType == kVarying) return {reinterpret_cast<const char*>(p + 2), Load<std::uint16_t>(p)};
    std::string_view s(reinterpret_cast<const char*>(p), length);
    if (!octets())
      while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  }
  // kShort, kLong, kInt64: the integer as stored, scale not applied.
  std::int64_t stored(const unsigned char* rec) const noexcept {
    const unsigned char* p = rec + offset;
    if (sqlType == kShort) return Load<std::int16_t>(p);
    if (sqlType == kLong) return Load<std::int32_t>(p);
    return Load<std::int64_t>(p);
  }
  // kShort, kLong, kInt64 with the scale applied, rounded half away from zero.
  std::int64_t largeInt(const unsigned char* rec) const noexcept { return Rescale(stored(rec), scale); }
  // kShort, kLong, kInt64 as a currency (ScaledCurrency).
  Currency currency(const unsigned char* rec) const { return ScaledCurrency(stored(rec), scale); }
  // kShort, kLong, kInt64 with the scale applied; kDouble, kFloat.
  double number(const unsigned char* rec) const noexcept {
    const unsigned char* p = rec + offset;
    if (sqlType == kDouble) return Load<double>(p);
    if (sqlType == kFloat) return Load<float>(p);
    return static_cast<double>(stored(rec)) / static_cast<double>(Pow10(-scale));
  }
  // kBoolean.
  bool boolean(const unsigned char* rec) const noexcept { return rec[offset] != 0; }
  // kDate, kTime, kTimestamp (FromIscDate and the like).
  TDateTime dateTime(const unsigned char* rec) const {
    const unsigned char* p = rec + offset;
    if (sqlType == kDate) return FromIscDate(Load<std::int32_t>(p));
    if (sqlType == kTime) return FromIscTime(Load<std::uint32_t>(p));
    return FromIscTimestamp(Load<std::int32_t>(p), Load<std::uint32_t>(p + 4));
  }
  // kDate, kTime, kTimestamp as text ("yyyy-mm-dd", "hh:nn:ss[.zzzz]", both).
  std::string dateTimeText(const unsigned char* rec) const {
    const unsigned char* p = rec + offset;
    if (sqlType == kDate) return IscDateText(Load<std::int32_t>(p));
    if (sqlType == kTime) return IscTimeText(Load<std::uint32_t>(p));
    return IscDateText(Load<std::int32_t>(p)) + " " + IscTimeText(Load<std::uint32_t>(p + 4));
  }
};

}  // namespace vesk95::fbi
