// TVariant: the platform variant, a tagged value of one of the kinds the value
// model maps to and from values (ObjectFromVariant, the variant readers and
// writers) and the database layer binds to statement parameters.
#pragma once

#include <cstdint>
#include <string>

namespace vesk95 {

// Days since 1899-12-30 in the whole part, time of day in the fraction.
using TDateTime = double;

// Fixed point with 4 decimals: a signed 64-bit count of ten-thousandths.
struct Currency {
  std::int64_t raw = 0;
  static Currency FromRaw(std::int64_t r) { return Currency{r}; }
  friend bool operator==(Currency a, Currency b) { return a.raw == b.raw; }
};

enum class TVarKind : std::uint8_t {
  Empty,     // unassigned
  Null,      // SQL null
  Smallint,  // 16-bit signed
  Integer,   // 32-bit signed
  ShortInt,  // 8-bit signed
  Byte,      // 8-bit unsigned
  Word,      // 16-bit unsigned
  LongWord,  // 32-bit unsigned
  Int64,     // 64-bit signed
  UInt64,    // 64-bit unsigned
  Single,
  Double,
  Currency,
  Date,      // TDateTime
  Boolean,
  OleStr,    // OLE (wide) string
  StrArg,    // string argument
  String,    // 8-bit string: each code unit of text is one byte (0..255)
  UString,   // Unicode string
  Other,     // any kind the value model does not support
};

struct TVariant {
  TVarKind kind = TVarKind::Empty;
  union {
    bool b;
    std::int64_t i;   // every signed and unsigned integer kind up to 32 bits, Int64, and Currency (raw)
    std::uint64_t u;  // UInt64
    double d;         // Single, Double, Date
  };
  std::u16string text;  // OleStr, StrArg, String, UString

  TVariant() : i(0) {}

  static TVariant Null() { TVariant v; v.kind = TVarKind::Null; return v; }
  static TVariant Of(TVarKind k, std::int64_t value) { TVariant v; v.kind = k; v.i = value; return v; }
  static TVariant FromBool(bool value) { TVariant v; v.kind = TVarKind::Boolean; v.b = value; return v; }
  static TVariant FromInt32(std::int32_t value) { return Of(TVarKind::Integer, value); }
  static TVariant FromInt64(std::int64_t value) { return Of(TVarKind::Int64, value); }
  static TVariant FromUInt64(std::uint64_t value) { TVariant v; v.kind = TVarKind::UInt64; v.u = value; return v; }
  static TVariant FromDouble(double value) { TVariant v; v.kind = TVarKind::Double; v.d = value; return v; }
  static TVariant FromSingle(float value) { TVariant v; v.kind = TVarKind::Single; v.d = value; return v; }
  static TVariant FromCurrency(Currency value) { return Of(TVarKind::Currency, value.raw); }
  static TVariant FromDate(TDateTime value) { TVariant v; v.kind = TVarKind::Date; v.d = value; return v; }
  static TVariant FromText(TVarKind k, std::u16string value) { TVariant v; v.kind = k; v.text = std::move(value); return v; }
  static TVariant FromUString(std::u16string value) { return FromText(TVarKind::UString, std::move(value)); }

  bool isEmptyOrNull() const { return kind == TVarKind::Empty || kind == TVarKind::Null; }
  bool isText() const {
    return kind == TVarKind::OleStr || kind == TVarKind::StrArg || kind == TVarKind::String || kind == TVarKind::UString;
  }
  Currency asCurrencyRaw() const { return Currency{i}; }
};

}  // namespace vesk95
