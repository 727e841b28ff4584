// The scalar value classes: their readers, writers, variant mapping, type checks
// and copies.
#include <cmath>
#include <limits>

#include "base/text.h"
#include "values/value.h"

namespace vesk95 {

namespace {

// Both GetLinkedObject and SetLinkedObject raise ERtcObjectLinks with this message.
constexpr std::u16string_view kNoObjectManager = u"No active Object Manager.";

std::u16string BytesText(const std::uint8_t* p, std::size_t n) { return RtcBytesToString(p, n); }

// Encodes the UTF-16 text as UTF-8 bytes. For example, u"é" becomes the two bytes 0xC3 0xA9.
RtcByteArray Utf8Bytes(std::u16string_view s) {
  std::string u = Utf16ToUtf8(s);
  return RtcByteArray(u.begin(), u.end());
}

// UTF-8 bytes of a text, each byte as one code unit.
std::u16string Utf8AsUnits(std::u16string_view s) {
  // The cast through unsigned char keeps bytes 0x80..0xFF as units 0x0080..0x00FF and stops them
  // from sign-extending. For example, u"é" becomes the two units 0x00C3 and 0x00A9.
  std::string u = Utf16ToUtf8(s);
  std::u16string r(u.size(), u'\0');
  for (std::size_t i = 0; i < u.size(); ++i) r[i] = static_cast<unsigned char>(u[i]);
  return r;
}

// The UTF-8 decoding of code units taken as bytes.
std::u16string UnitsFromUtf8(std::u16string_view s) {
  // Does the reverse of Utf8AsUnits. Each unit is narrowed to a byte by RtcCharToByte, and the
  // byte string is then decoded as UTF-8, so the units 0x00C3 and 0x00A9 give back u"é".
  std::string b(s.size(), '\0');
  for (std::size_t i = 0; i < s.size(); ++i) b[i] = static_cast<char>(RtcCharToByte(s[i]));
  return Utf8ToUtf16(b);
}

// The bytes are viewed as chars in place and decoded as UTF-8.
std::u16string UnitsFromUtf8(const RtcByteArray& a) {
  return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(a.data()), a.size()));
}

// This is the set of variant kinds that the integral classes' SetVariant accepts. Boolean, float,
// date, currency and string kinds are rejected here.
bool IsIntegerKind(TVarKind k) {
  switch (k) {
    case TVarKind::Smallint: case TVarKind::Integer: case TVarKind::ShortInt: case TVarKind::Byte:
    case TVarKind::Word: case TVarKind::LongWord: case TVarKind::Int64: case TVarKind::UInt64:
      return true;
    default:
      return false;
  }
}

// A UInt64 is read from the unsigned member and cast to signed, so values above the int64 maximum
// wrap to negative numbers (2^64-1 gives -1). Every other kind is read from i.
std::int64_t VariantInt(const TVariant& v) {
  return v.kind == TVarKind::UInt64 ? static_cast<std::int64_t>(v.u) : v.i;
}

bool IsFloatKind(TVarKind k) { return k == TVarKind::Single || k == TVarKind::Double; }
bool IsStringKind(TVarKind k) { return k == TVarKind::OleStr || k == TVarKind::StrArg || k == TVarKind::String; }

// Keeps only the low 32 bits and reads them as signed. Going through uint32 makes the truncation
// well defined: 0x100000005 gives 5, and 0xFFFFFFFF gives -1.
std::int32_t Low32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// This is 2^63, the first double that lies outside the int64 range.
constexpr double kTwo63 = 9223372036854775808.0;

// Rounds to the nearest integer, ties to even; false when the result is outside 64 bits.
bool RoundEven(double v, std::int64_t& out) {
  // The range test is written as a negated "inside" test, so NaN also fails it. In the default
  // rounding mode, 2.5 gives 2 and 3.5 gives 4.
  const double r = std::nearbyint(v);
  if (!(r >= -kTwo63 && r < kTwo63)) return false;
  out = static_cast<std::int64_t>(r);
  return true;
}

// Rounds toward zero, so -1.7 gives -1 and 1.7 gives 1. It uses the same range test as RoundEven,
// which also rejects NaN.
bool Truncate(double v, std::int64_t& out) {
  const double r = std::trunc(v);
  if (!(r >= -kTwo63 && r < kTwo63)) return false;
  out = static_cast<std::int64_t>(r);
  return true;
}

// A float as currency, rounded to 4 decimals with ties to even.
bool FloatToCurrency(double v, Currency& out) {
  // The value is scaled to the raw four-decimal form and then rounded. For example, 1.23456
  // becomes 12345.6, which rounds to raw 12346 (that is, 1.2346). It fails when v*10000 falls
  // outside int64.
  std::int64_t raw;
  if (!RoundEven(v * 10000.0, raw)) return false;
  out.raw = raw;
  return true;
}

// A currency rounded to a whole number, ties to even.
std::int64_t CurrencyRound(std::int64_t raw) {
  // Integer division truncates toward zero, and the remainder keeps raw's sign, so rounding works
  // on the magnitude and then steps away from zero. raw 25000 (2.5) gives q=2, r=5000 and q is
  // even, so the result is 2. raw 35000 gives 4. raw -35000 gives q=-3, which is odd, so the
  // result is -4. raw 12501 gives 1.
  std::int64_t q = raw / 10000;
  const std::int64_t r = raw % 10000;
  const std::int64_t ar = r < 0 ? -r : r;
  const std::int64_t step = raw < 0 ? -1 : 1;
  if (ar > 5000 || (ar == 5000 && (q & 1))) q += step;
  return q;
}

}  // namespace

// ---- TRtcSimpleValue defaults --------------------------------------------------

void TRtcSimpleValue::ReadError(std::u16string_view target) const {
  // The targets are passed in with their final period already attached. This function always
  // throws EConvertError, so the Get defaults below never return.
  std::u16string m = u"Can not convert ";
  m.append(ClassName());
  m.append(u" to ");
  m.append(target);
  throw EConvertError(std::move(m));
}

// The source names arrive without a period, so one is appended here. The message names the source
// first and this class second.
void TRtcSimpleValue::WriteError(std::u16string_view source) const {
  std::u16string m = u"Can not convert ";
  m.append(source);
  m.append(u" to ");
  m.append(ClassName());
  m.append(u".");
  throw EConvertError(std::move(m));
}

// These base reads all raise an error. Each subclass overrides only the reads its value can serve,
// and any other read reports both type names.
bool TRtcSimpleValue::GetBoolean() const { ReadError(u"Boolean."); }
Currency TRtcSimpleValue::GetCurrency() const { ReadError(u"Currency."); }
TDateTime TRtcSimpleValue::GetDateTime() const { ReadError(u"TDateTime."); }
std::u16string TRtcSimpleValue::GetException() const { ReadError(u"TRtcExceptionValue."); }
std::int64_t TRtcSimpleValue::GetErrorCode() const { ReadError(u"TRtcExceptionValue.Code."); }
std::u16string TRtcSimpleValue::GetErrorMessage() const { ReadError(u"TRtcExceptionValue.Message."); }
TRtcValue* TRtcSimpleValue::GetErrorData() { ReadError(u"TRtcExceptionValue.Data."); }
std::u16string TRtcSimpleValue::GetVarName() const { ReadError(u"TRtcVariableName."); }
std::int32_t TRtcSimpleValue::GetInteger() const { ReadError(u"Integer."); }
std::uint32_t TRtcSimpleValue::GetCardinal() const { ReadError(u"Cardinal."); }
std::int64_t TRtcSimpleValue::GetLargeInt() const { ReadError(u"LargeInt."); }
double TRtcSimpleValue::GetFloat() const { ReadError(u"Float."); }
std::u16string TRtcSimpleValue::GetString() const { ReadError(u"String."); }
std::u16string TRtcSimpleValue::GetWideString() const { ReadError(u"WideString."); }
std::u16string TRtcSimpleValue::GetText() const { ReadError(u"Text."); }
RtcByteArray TRtcSimpleValue::GetByteArray() const { ReadError(u"RtcByteArray."); }
TMemoryStream* TRtcSimpleValue::GetByteStream() { ReadError(u"TStream."); }
std::int64_t TRtcSimpleValue::GetOID() const { ReadError(u"a TRtcObjectID."); }
// Linked objects raise ERtcObjectLinks rather than a conversion error, for both reading and
// writing.
void* TRtcSimpleValue::GetLinkedObject() const { throw ERtcObjectLinks(std::u16string(kNoObjectManager)); }

// These base writes all raise an error. A subclass accepts a write only by overriding the matching
// setter.
void TRtcSimpleValue::SetBoolean(bool) { WriteError(u"Boolean"); }
void TRtcSimpleValue::SetCurrency(Currency) { WriteError(u"Currency"); }
void TRtcSimpleValue::SetDateTime(TDateTime) { WriteError(u"TDateTime"); }
void TRtcSimpleValue::SetException(std::u16string_view) { WriteError(u"TRtcExceptionValue"); }
void TRtcSimpleValue::SetErrorCode(std::int64_t) { WriteError(u"TRtcExceptionValue.Code"); }
void TRtcSimpleValue::SetErrorMessage(std::u16string_view) { WriteError(u"TRtcExceptionValue.Message"); }
void TRtcSimpleValue::SetErrorData(const TRtcValueObject*) { WriteError(u"TRtcExceptionValue.Data"); }
void TRtcSimpleValue::SetVarName(std::u16string_view) { WriteError(u"TRtcVariableName"); }
void TRtcSimpleValue::SetInteger(std::int32_t) { WriteError(u"Integer"); }
void TRtcSimpleValue::SetCardinal(std::uint32_t) { WriteError(u"Integer"); }
void TRtcSimpleValue::SetLargeInt(std::int64_t) { WriteError(u"Integer"); }
void TRtcSimpleValue::SetFloat(double) { WriteError(u"Float"); }
void TRtcSimpleValue::SetString(std::u16string_view) { WriteError(u"String"); }
void TRtcSimpleValue::SetWideString(std::u16string_view) { WriteError(u"String"); }
void TRtcSimpleValue::SetText(std::u16string_view) { WriteError(u"String"); }
void TRtcSimpleValue::SetByteArray(const RtcByteArray&) { WriteError(u"RtcByteArray"); }
void TRtcSimpleValue::SetByteStream(const TMemoryStream*) { WriteError(u"TStream"); }
void TRtcSimpleValue::SetOID(std::int64_t) { WriteError(u"Integer"); }
void TRtcSimpleValue::SetLinkedObject(void*) { throw ERtcObjectLinks(std::u16string(kNoObjectManager)); }

// ---- Boolean ------------------------------------------------------------------

bool TRtcBooleanValue::TypeCheck(TRtcValueTypes typ) const { return typ == rtc_Boolean || typ == rtc_Variant; }
bool TRtcBooleanValue::GetBoolean() const { return FValue; }
// Every numeric read of a boolean gives 1 or 0.
std::int32_t TRtcBooleanValue::GetInteger() const { return FValue ? 1 : 0; }
std::uint32_t TRtcBooleanValue::GetCardinal() const { return FValue ? 1 : 0; }
std::int64_t TRtcBooleanValue::GetLargeInt() const { return FValue ? 1 : 0; }
std::int64_t TRtcBooleanValue::GetOID() const { return FValue ? 1 : 0; }
double TRtcBooleanValue::GetFloat() const { return FValue ? 1.0 : 0.0; }
// Currency is held as a raw value scaled by 10000, so true reads as 1.0000.
Currency TRtcBooleanValue::GetCurrency() const { return Currency{FValue ? 10000 : 0}; }
std::u16string TRtcBooleanValue::GetString() const { return RtcBooleanToText(FValue); }
std::u16string TRtcBooleanValue::GetWideString() const { return RtcBooleanToText(FValue); }
std::u16string TRtcBooleanValue::GetText() const { return RtcBooleanToText(FValue); }
RtcByteArray TRtcBooleanValue::GetByteArray() const { return RtcByteArray{static_cast<std::uint8_t>(FValue ? 1 : 0)}; }
// SetNull(false) leaves the value alone. SetNull(true) resets it to the class's empty value, and
// every SetNull below follows the same rule.
void TRtcBooleanValue::SetNull(bool value) { if (value) FValue = false; }
void TRtcBooleanValue::SetBoolean(bool value) { FValue = value; }
TVariant TRtcBooleanValue::GetVariant() const { return TVariant::FromBool(FValue); }
// Only a Boolean variant fits. Returning false, rather than throwing, tells the caller that this
// class cannot take the variant.
bool TRtcBooleanValue::SetVariant(const TVariant& v) {
  if (v.kind != TVarKind::Boolean) return false;
  FValue = v.b;
  return true;
}

// ---- Integral values ------------------------------------------------------------

bool TRtcIntegralValue::TypeCheck(TRtcValueTypes typ) const {
  return typ == rtc_Integer || typ == rtc_Cardinal || typ == rtc_LargeInt || typ == rtc_OID || typ == rtc_Variant;
}
bool TRtcIntegralValue::GetBoolean() const { return Wide() != 0; }
double TRtcIntegralValue::GetFloat() const { return static_cast<double>(Wide()); }
// The builtin multiplication reports overflow instead of wrapping. Wide() 5 gives raw 50000, while
// magnitudes above about 9.22e14 raise through ReadError.
Currency TRtcIntegralValue::GetCurrency() const {
  std::int64_t raw;
  if (__builtin_mul_overflow(Wide(), std::int64_t{10000}, &raw)) ReadError(u"Currency.");
  return Currency{raw};
}
TDateTime TRtcIntegralValue::GetDateTime() const { return static_cast<double>(Wide()); }
std::u16string TRtcIntegralValue::GetString() const { return RtcIntToText(Wide()); }
std::u16string TRtcIntegralValue::GetWideString() const { return RtcIntToText(Wide()); }
std::u16string TRtcIntegralValue::GetText() const { return RtcIntToText(Wide()); }

std::int32_t TRtcIntegerValue::GetInteger() const { return FValue; }
// The bits are reinterpreted, so -1 reads as 4294967295.
std::uint32_t TRtcIntegerValue::GetCardinal() const { return static_cast<std::uint32_t>(FValue); }
std::int64_t TRtcIntegerValue::GetLargeInt() const { return FValue; }
std::int64_t TRtcIntegerValue::GetOID() const { return FValue; }
void TRtcIntegerValue::SetNull(bool value) { if (value) FValue = 0; }
void TRtcIntegerValue::SetInteger(std::int32_t value) { FValue = value; }
// SetCardinal reinterprets the bits (4294967295 is stored as -1), and SetLargeInt keeps only the
// low 32 bits.
void TRtcIntegerValue::SetCardinal(std::uint32_t value) { FValue = static_cast<std::int32_t>(value); }
void TRtcIntegerValue::SetLargeInt(std::int64_t value) { FValue = Low32(value); }
TVariant TRtcIntegerValue::GetVariant() const { return TVariant::FromInt32(FValue); }
bool TRtcIntegerValue::SetVariant(const TVariant& v) {
  if (!IsIntegerKind(v.kind)) return false;
  // Any integer kind is accepted and truncated to 32 bits. For example, an Int64 of 5000000000 is
  // stored as 705032704.
  FValue = Low32(VariantInt(v));
  return true;
}

// These overrides make the text print the value as unsigned.
std::u16string TRtcCardinalValue::GetString() const { return RtcUIntToText(FValue); }
std::u16string TRtcCardinalValue::GetWideString() const { return RtcUIntToText(FValue); }
std::u16string TRtcCardinalValue::GetText() const { return RtcUIntToText(FValue); }
// The bits are reinterpreted, so 4294967295 reads as -1. The 64-bit reads zero-extend it instead.
std::int32_t TRtcCardinalValue::GetInteger() const { return static_cast<std::int32_t>(FValue); }
std::uint32_t TRtcCardinalValue::GetCardinal() const { return FValue; }
std::int64_t TRtcCardinalValue::GetLargeInt() const { return FValue; }
std::int64_t TRtcCardinalValue::GetOID() const { return FValue; }
void TRtcCardinalValue::SetNull(bool value) { if (value) FValue = 0; }
void TRtcCardinalValue::SetInteger(std::int32_t value) { FValue = static_cast<std::uint32_t>(value); }
void TRtcCardinalValue::SetCardinal(std::uint32_t value) { FValue = value; }
// Only the low 32 bits are kept, so -1 is stored as 4294967295.
void TRtcCardinalValue::SetLargeInt(std::int64_t value) { FValue = static_cast<std::uint32_t>(value); }
TVariant TRtcCardinalValue::GetVariant() const { return TVariant::Of(TVarKind::LongWord, FValue); }
bool TRtcCardinalValue::SetVariant(const TVariant& v) {
  if (!IsIntegerKind(v.kind)) return false;
  FValue = static_cast<std::uint32_t>(VariantInt(v));
  return true;
}

// The 32-bit reads keep only the low 32 bits of the 64-bit value.
std::int32_t TRtcLargeIntValue::GetInteger() const { return Low32(FValue); }
std::uint32_t TRtcLargeIntValue::GetCardinal() const { return static_cast<std::uint32_t>(FValue); }
std::int64_t TRtcLargeIntValue::GetLargeInt() const { return FValue; }
std::int64_t TRtcLargeIntValue::GetOID() const { return FValue; }
void TRtcLargeIntValue::SetNull(bool value) { if (value) FValue = 0; }
void TRtcLargeIntValue::SetInteger(std::int32_t value) { FValue = value; }
void TRtcLargeIntValue::SetCardinal(std::uint32_t value) { FValue = value; }
void TRtcLargeIntValue::SetLargeInt(std::int64_t value) { FValue = value; }
TVariant TRtcLargeIntValue::GetVariant() const { return TVariant::FromInt64(FValue); }
bool TRtcLargeIntValue::SetVariant(const TVariant& v) {
  if (!IsIntegerKind(v.kind)) return false;
  // A UInt64 above the int64 maximum is stored as a negative number, through VariantInt.
  FValue = VariantInt(v);
  return true;
}

std::int32_t TRtcOIDValue::GetInteger() const { return Low32(FValue); }
std::uint32_t TRtcOIDValue::GetCardinal() const { return static_cast<std::uint32_t>(FValue); }
std::int64_t TRtcOIDValue::GetLargeInt() const { return FValue; }
std::int64_t TRtcOIDValue::GetOID() const { return FValue; }
void TRtcOIDValue::SetNull(bool value) { if (value) FValue = 0; }
void TRtcOIDValue::SetInteger(std::int32_t value) { FValue = value; }
void TRtcOIDValue::SetCardinal(std::uint32_t value) { FValue = value; }
void TRtcOIDValue::SetLargeInt(std::int64_t value) { FValue = value; }
void TRtcOIDValue::SetOID(std::int64_t value) { FValue = value; }
TVariant TRtcOIDValue::GetVariant() const { return TVariant::FromInt64(FValue); }
bool TRtcOIDValue::SetVariant(const TVariant& v) {
  if (!IsIntegerKind(v.kind)) return false;
  FValue = VariantInt(v);
  return true;
}

// ---- Floating values ------------------------------------------------------------

bool TRtcRealValue::TypeCheck(TRtcValueTypes typ) const {
  return typ == rtc_Float || typ == rtc_Currency || typ == rtc_DateTime || typ == rtc_Variant;
}

bool TRtcFloatValue::GetBoolean() const { return FValue != 0; }
// The float is rounded with ties to even and then truncated to 32 bits. For example, 2.5 gives 2
// and 4294967296.0 gives 0. NaN, or a value outside int64, raises the error.
std::int32_t TRtcFloatValue::GetInteger() const {
  std::int64_t r;
  if (!RoundEven(FValue, r)) ReadError(u"Integer.");
  return Low32(r);
}
std::uint32_t TRtcFloatValue::GetCardinal() const {
  std::int64_t r;
  if (!RoundEven(FValue, r)) ReadError(u"Cardinal.");
  // Negative values wrap around, so -1.0 reads as 4294967295.
  return static_cast<std::uint32_t>(r);
}
std::int64_t TRtcFloatValue::GetLargeInt() const {
  std::int64_t r;
  if (!RoundEven(FValue, r)) ReadError(u"LargeInt.");
  return r;
}
std::int64_t TRtcFloatValue::GetOID() const {
  std::int64_t r;
  if (!RoundEven(FValue, r)) ReadError(u"a TRtcObjectID.");
  return r;
}
double TRtcFloatValue::GetFloat() const { return FValue; }
// The result is rounded to four decimals, so 1.23456 gives 1.2346. A value whose scaled form
// leaves int64 raises the error.
Currency TRtcFloatValue::GetCurrency() const {
  Currency c;
  if (!FloatToCurrency(FValue, c)) ReadError(u"Currency.");
  return c;
}
TDateTime TRtcFloatValue::GetDateTime() const { return FValue; }
std::u16string TRtcFloatValue::GetString() const { return RtcFloatToText(FValue); }
std::u16string TRtcFloatValue::GetWideString() const { return RtcFloatToText(FValue); }
std::u16string TRtcFloatValue::GetText() const { return RtcFloatToText(FValue); }
void TRtcFloatValue::SetNull(bool value) { if (value) FValue = 0; }
void TRtcFloatValue::SetFloat(double value) { FValue = value; }
TVariant TRtcFloatValue::GetVariant() const { return TVariant::FromDouble(FValue); }
bool TRtcFloatValue::SetVariant(const TVariant& v) {
  if (!IsFloatKind(v.kind)) return false;
  FValue = v.d;
  return true;
}

bool TRtcCurrencyValue::GetBoolean() const { return FValue.raw != 0; }
// The value is rounded with ties to even (see CurrencyRound) before any narrowing, so 2.5 gives 2.
std::int32_t TRtcCurrencyValue::GetInteger() const { return Low32(CurrencyRound(FValue.raw)); }
std::uint32_t TRtcCurrencyValue::GetCardinal() const { return static_cast<std::uint32_t>(CurrencyRound(FValue.raw)); }
std::int64_t TRtcCurrencyValue::GetLargeInt() const { return CurrencyRound(FValue.raw); }
std::int64_t TRtcCurrencyValue::GetOID() const { return CurrencyRound(FValue.raw); }
// Divides the raw value back down, so raw 12345 reads as 1.2345.
double TRtcCurrencyValue::GetFloat() const { return static_cast<double>(FValue.raw) / 10000.0; }
Currency TRtcCurrencyValue::GetCurrency() const { return FValue; }
TDateTime TRtcCurrencyValue::GetDateTime() const { return static_cast<double>(FValue.raw) / 10000.0; }
std::u16string TRtcCurrencyValue::GetString() const { return RtcCurrencyToText(FValue); }
std::u16string TRtcCurrencyValue::GetWideString() const { return RtcCurrencyToText(FValue); }
std::u16string TRtcCurrencyValue::GetText() const { return RtcCurrencyToText(FValue); }
void TRtcCurrencyValue::SetNull(bool value) { if (value) FValue = Currency{}; }
void TRtcCurrencyValue::SetCurrency(Currency value) { FValue = value; }
TVariant TRtcCurrencyValue::GetVariant() const { return TVariant::FromCurrency(FValue); }
bool TRtcCurrencyValue::SetVariant(const TVariant& v) {
  // Only a Currency variant fits, and float variants return false.
  if (v.kind != TVarKind::Currency) return false;
  FValue = v.asCurrencyRaw();
  return true;
}

bool TRtcDateTimeValue::GetBoolean() const { return FValue != 0; }
// A date-time converts to an integer by truncation, unlike a float's ties-to-even rounding. For
// example, 2.75 gives 2 and -0.5 gives 0.
std::int32_t TRtcDateTimeValue::GetInteger() const {
  std::int64_t r;
  if (!Truncate(FValue, r)) ReadError(u"Integer.");
  return Low32(r);
}
std::uint32_t TRtcDateTimeValue::GetCardinal() const {
  std::int64_t r;
  if (!Truncate(FValue, r)) ReadError(u"Cardinal.");
  return static_cast<std::uint32_t>(r);
}
std::int64_t TRtcDateTimeValue::GetLargeInt() const {
  std::int64_t r;
  if (!Truncate(FValue, r)) ReadError(u"LargeInt.");
  return r;
}
std::int64_t TRtcDateTimeValue::GetOID() const {
  std::int64_t r;
  if (!Truncate(FValue, r)) ReadError(u"a TRtcObjectID.");
  return r;
}
double TRtcDateTimeValue::GetFloat() const { return FValue; }
// This conversion rounds to four decimals in the same way as TRtcFloatValue::GetCurrency.
Currency TRtcDateTimeValue::GetCurrency() const {
  Currency c;
  if (!FloatToCurrency(FValue, c)) ReadError(u"Currency.");
  return c;
}
TDateTime TRtcDateTimeValue::GetDateTime() const { return FValue; }
std::u16string TRtcDateTimeValue::GetString() const { return RtcDateTimeToText(FValue); }
std::u16string TRtcDateTimeValue::GetWideString() const { return RtcDateTimeToText(FValue); }
std::u16string TRtcDateTimeValue::GetText() const { return RtcDateTimeToText(FValue); }
void TRtcDateTimeValue::SetNull(bool value) { if (value) FValue = 0; }
void TRtcDateTimeValue::SetDateTime(TDateTime value) { FValue = value; }
TVariant TRtcDateTimeValue::GetVariant() const { return TVariant::FromDate(FValue); }
bool TRtcDateTimeValue::SetVariant(const TVariant& v) {
  // Float kinds and Date are accepted, and each is read from the same double member d.
  if (!IsFloatKind(v.kind) && v.kind != TVarKind::Date) return false;
  FValue = v.d;
  return true;
}

// ---- Text values ------------------------------------------------------------------

bool TRtcTextualValue::TypeCheck(TRtcValueTypes typ) const {
  return typ == rtc_Text || typ == rtc_String || typ == rtc_WideString || typ == rtc_Variant;
}
// Parsing is left to the text helpers, and a text that does not parse fails the way those helpers
// fail.
bool TRtcTextualValue::GetBoolean() const { return RtcTextToBoolean(std::u16string_view(FValue)); }
std::int32_t TRtcTextualValue::GetInteger() const { return RtcTextToInt32(std::u16string_view(FValue)); }
std::uint32_t TRtcTextualValue::GetCardinal() const {
  // The text is parsed as 64-bit and then cut to 32 bits, so both "4294967295" and "-1" read as
  // 4294967295.
  return static_cast<std::uint32_t>(RtcTextToInt64(std::u16string_view(FValue)));
}
std::int64_t TRtcTextualValue::GetLargeInt() const { return RtcTextToInt64(std::u16string_view(FValue)); }
std::int64_t TRtcTextualValue::GetOID() const { return RtcTextToInt64(std::u16string_view(FValue)); }
double TRtcTextualValue::GetFloat() const { return RtcTextToFloat(std::u16string_view(FValue)); }
Currency TRtcTextualValue::GetCurrency() const { return RtcTextToCurrency(std::u16string_view(FValue)); }
TDateTime TRtcTextualValue::GetDateTime() const { return RtcTextToDateTime(std::u16string_view(FValue)); }
std::u16string TRtcTextualValue::GetString() const { return FValue; }
std::u16string TRtcTextualValue::GetWideString() const { return FValue; }
std::u16string TRtcTextualValue::GetText() const { return FValue; }
void TRtcTextualValue::SetNull(bool value) { if (value) FValue.clear(); }
TVariant TRtcTextualValue::GetVariant() const { return TVariant::FromUString(FValue); }

// This class stores one byte per code unit. SetString keeps the units as they are, while
// SetWideString and SetText encode to UTF-8 first, so u"é" is stored as the two units 0x00C3 and
// 0x00A9.
RtcByteArray TRtcStringValue::GetByteArray() const { return RtcStringToBytes(FValue); }
void TRtcStringValue::SetString(std::u16string_view value) { FValue.assign(value); }
void TRtcStringValue::SetWideString(std::u16string_view value) { FValue = Utf8AsUnits(value); }
void TRtcStringValue::SetText(std::u16string_view value) { FValue = Utf8AsUnits(value); }
bool TRtcStringValue::SetVariant(const TVariant& v) {
  if (!IsStringKind(v.kind)) return false;
  // The variant's text is stored without any UTF-8 conversion.
  FValue = v.text;
  return true;
}

// Wide and Text values hold UTF-16, and their byte arrays are the UTF-8 encoding of it.
RtcByteArray TRtcWideStringValue::GetByteArray() const { return Utf8Bytes(FValue); }
// The incoming units are taken as UTF-8 bytes and decoded, which reverses TRtcStringValue's
// setters: the units 0x00C3 and 0x00A9 become u"é".
void TRtcWideStringValue::SetString(std::u16string_view value) { FValue = UnitsFromUtf8(value); }
void TRtcWideStringValue::SetWideString(std::u16string_view value) { FValue.assign(value); }
void TRtcWideStringValue::SetText(std::u16string_view value) { FValue.assign(value); }
bool TRtcWideStringValue::SetVariant(const TVariant& v) {
  if (!v.isText()) return false;
  FValue = v.text;
  return true;
}

RtcByteArray TRtcTextValue::GetByteArray() const { return Utf8Bytes(FValue); }
void TRtcTextValue::SetString(std::u16string_view value) { FValue = UnitsFromUtf8(value); }
void TRtcTextValue::SetWideString(std::u16string_view value) { FValue.assign(value); }
void TRtcTextValue::SetText(std::u16string_view value) { FValue.assign(value); }
// Among the text classes, only this one accepts a byte array, which it decodes as UTF-8.
void TRtcTextValue::SetByteArray(const RtcByteArray& value) { FValue = UnitsFromUtf8(value); }
bool TRtcTextValue::SetVariant(const TVariant& v) {
  if (!v.isText()) return false;
  FValue = v.text;
  return true;
}

// ---- Variable names -------------------------------------------------------------

bool TRtcVariableName::TypeCheck(TRtcValueTypes typ) const { return typ == rtc_Variable || typ == rtc_Variant; }
std::u16string TRtcVariableName::GetVarName() const { return FValue; }
std::u16string TRtcVariableName::GetString() const { return FValue; }
std::u16string TRtcVariableName::GetWideString() const { return FValue; }
std::u16string TRtcVariableName::GetText() const { return FValue; }
RtcByteArray TRtcVariableName::GetByteArray() const { return Utf8Bytes(FValue); }
void TRtcVariableName::SetNull(bool value) { if (value) FValue.clear(); }
void TRtcVariableName::SetVarName(std::u16string_view value) { FValue.assign(value); }
TVariant TRtcVariableName::GetVariant() const { return TVariant::FromUString(FValue); }
// A variable name never takes a variant, and the false return reports this.
bool TRtcVariableName::SetVariant(const TVariant&) { return false; }

// ---- Byte arrays and streams ------------------------------------------------------

bool TRtcByteArray::TypeCheck(TRtcValueTypes typ) const {
  return typ == rtc_String || typ == rtc_ByteStream || typ == rtc_ByteArray || typ == rtc_Variant;
}
// The text is made from the bytes by RtcBytesToString, and all three text reads share it.
std::u16string TRtcByteArray::GetString() const { return BytesText(FValue.data(), FValue.size()); }
std::u16string TRtcByteArray::GetWideString() const { return BytesText(FValue.data(), FValue.size()); }
std::u16string TRtcByteArray::GetText() const { return BytesText(FValue.data(), FValue.size()); }
RtcByteArray TRtcByteArray::GetByteArray() const { return FValue; }
void TRtcByteArray::SetNull(bool value) { if (value) FValue.clear(); }
void TRtcByteArray::SetByteArray(const RtcByteArray& value) { FValue = value; }
TVariant TRtcByteArray::GetVariant() const { return TVariant::FromUString(GetString()); }
// Unlike the text and exception values, this class raises EConvertError for any variant rather
// than returning false.
bool TRtcByteArray::SetVariant(const TVariant&) { WriteError(u"Variant"); }

// A null stream stands for an empty value. The stream is only created by a write or by
// GetByteStream.
TMemoryStream& TRtcByteStream::EnsureStream() {
  if (!FStream) FStream = std::make_unique<TMemoryStream>();
  return *FStream;
}
void TRtcByteStream::CopyValue(const TRtcByteStream& s) {
  // A source without a stream leaves this value without one. Otherwise both the bytes and the read
  // position are copied.
  if (!s.FStream) { FStream.reset(); return; }
  SetByteStream(s.FStream.get());
}
bool TRtcByteStream::TypeCheck(TRtcValueTypes typ) const {
  return typ == rtc_String || typ == rtc_ByteStream || typ == rtc_ByteArray || typ == rtc_Variant;
}
std::u16string TRtcByteStream::GetString() const {
  // With no stream, the value reads as empty.
  return FStream ? BytesText(FStream->Bytes().data(), FStream->Bytes().size()) : std::u16string();
}
std::u16string TRtcByteStream::GetWideString() const { return GetString(); }
std::u16string TRtcByteStream::GetText() const { return GetString(); }
RtcByteArray TRtcByteStream::GetByteArray() const { return FStream ? FStream->Bytes() : RtcByteArray(); }
// The stream is created on demand, so this call turns an empty value into an allocated, empty
// stream. The pointer stays owned by this value.
TMemoryStream* TRtcByteStream::GetByteStream() { return &EnsureStream(); }
void TRtcByteStream::SetNull(bool value) { if (value) FStream.reset(); }
void TRtcByteStream::SetByteArray(const RtcByteArray& value) {
  // An empty array drops the stream rather than keeping a zero-length one.
  if (value.empty()) { FStream.reset(); return; }
  EnsureStream().Assign(value.data(), value.size());
}
void TRtcByteStream::SetByteStream(const TMemoryStream* value) {
  if (!value) { FStream.reset(); return; }
  // Passing this value's own stream returns at once, leaving its bytes and position unchanged.
  if (value == FStream.get()) return;
  TMemoryStream& s = EnsureStream();
  s.Assign(value->Bytes().data(), value->Bytes().size());
  // The source's read position is carried over along with the bytes.
  s.setPosition(value->Position());
}
TVariant TRtcByteStream::GetVariant() const { return TVariant::FromUString(GetString()); }
bool TRtcByteStream::SetVariant(const TVariant&) { WriteError(u"Variant"); }

// ---- Exception values -------------------------------------------------------------

TRtcExceptionValue::TRtcExceptionValue() = default;
TRtcExceptionValue::~TRtcExceptionValue() = default;

void TRtcExceptionValue::setDataHolder(std::unique_ptr<TRtcValue> data) noexcept { FData = std::move(data); }

void TRtcExceptionValue::CopyValue(const TRtcExceptionValue& s) {
  // The deep copy of the data is built before any field changes, so if copyOf throws, this value
  // stays as it was. A source holder that carries no object yields an empty holder.
  std::unique_ptr<TRtcValue> data;
  if (s.FData) {
    data = std::make_unique<TRtcValue>();
    if (const TRtcValueObject* held = s.FData->GetObject()) data->SetObject(held->copyOf());
  }
  FCode = s.FCode;
  FMessage = s.FMessage;
  FData = std::move(data);
}
bool TRtcExceptionValue::TypeCheck(TRtcValueTypes typ) const { return typ == rtc_Exception || typ == rtc_Variant; }
// The text is built from the code and the message, and SetException splits such a text back into
// them.
std::u16string TRtcExceptionValue::GetException() const { return RtcExceptionText(FCode, FMessage); }
std::int64_t TRtcExceptionValue::GetErrorCode() const { return FCode; }
std::u16string TRtcExceptionValue::GetErrorMessage() const { return FMessage; }
TRtcValue* TRtcExceptionValue::GetErrorData() {
  // An empty holder is created on first use, so callers get a non-null pointer. This value owns
  // it.
  if (!FData) FData = std::make_unique<TRtcValue>();
  return FData.get();
}
std::u16string TRtcExceptionValue::GetString() const { return GetException(); }
std::u16string TRtcExceptionValue::GetWideString() const { return GetException(); }
std::u16string TRtcExceptionValue::GetText() const { return GetException(); }
RtcByteArray TRtcExceptionValue::GetByteArray() const { return Utf8Bytes(GetException()); }
// Clearing resets the code and the message and drops the data holder.
void TRtcExceptionValue::SetNull(bool value) {
  if (!value) return;
  FCode = 0;
  FMessage.clear();
  FData.reset();
}
void TRtcExceptionValue::SetException(std::u16string_view value) { RtcSplitExceptionText(value, FCode, FMessage); }
void TRtcExceptionValue::SetErrorCode(std::int64_t value) { FCode = value; }
void TRtcExceptionValue::SetErrorMessage(std::u16string_view value) { FMessage.assign(value); }
// A null pointer clears the data, and passing the holder itself changes nothing. When
// holderValue() gives a holder, the object it carries is copied instead of value.
void TRtcExceptionValue::SetErrorData(const TRtcValueObject* value) {
  if (!value) { FData.reset(); return; }
  if (value == FData.get()) return;
  const TRtcValue* holder = value->holderValue();
  const TRtcValueObject* what = holder ? holder->GetObject() : value;
  TRtcValue* data = GetErrorData();
  // If the holder already carries that object, nothing is copied. Otherwise the holder gets a deep
  // copy, or it is emptied when there is nothing to copy.
  if (what == data->GetObject()) return;
  data->SetObject(what ? what->copyOf() : nullptr);
}
TVariant TRtcExceptionValue::GetVariant() const { return TVariant::FromUString(GetException()); }
// Exception values never take a variant.
bool TRtcExceptionValue::SetVariant(const TVariant&) { return false; }

}  // namespace vesk95
