// The scalar value classes: booleans, numbers, date-times, texts, variable
// names, byte arrays, byte streams and the exception value, under their common
// root TRtcSimpleValue (one reader per target type, one writer per source type).
//
// Ownership and threads as for every value object (value_object.h): a scalar
// owns its content (a byte stream its stream, an exception its data holder).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "values/stream.h"
#include "values/value_object.h"

namespace vesk95 {

// ---- Scalars ------------------------------------------------------------------

// Root of the scalar values: one reader per target type and one writer per
// source type. The defaults raise the conversion errors
// ("Can not convert <class> to <target>" / "Can not convert <source> to <class>.").
class TRtcSimpleValue : public TRtcValueObject {
public:
  // Answers with itself, so code holding only a TRtcValueObject can reach the scalar readers and
  // writers without a cast.
  TRtcSimpleValue* simpleValue() noexcept override { return this; }

  // The readers. A subclass overrides just the targets it can convert to; any target it leaves
  // alone keeps the default, which raises the read conversion error named in the class comment.
  virtual bool GetBoolean() const;
  virtual Currency GetCurrency() const;
  virtual TDateTime GetDateTime() const;
  virtual std::u16string GetException() const;
  virtual std::int64_t GetErrorCode() const;
  virtual std::u16string GetErrorMessage() const;
  // Not const, like GetByteStream: both hand back a pointer the caller may change through.
  virtual TRtcValue* GetErrorData();
  virtual std::u16string GetVarName() const;
  virtual std::int32_t GetInteger() const;
  virtual std::uint32_t GetCardinal() const;
  virtual std::int64_t GetLargeInt() const;
  virtual double GetFloat() const;
  virtual std::u16string GetString() const;
  virtual std::u16string GetWideString() const;
  virtual std::u16string GetText() const;
  virtual RtcByteArray GetByteArray() const;
  virtual TMemoryStream* GetByteStream();
  virtual std::int64_t GetOID() const;
  virtual void* GetLinkedObject() const;

  // The writers. SetNull is the only pure one, so every concrete scalar must say what a null write
  // does to its own content; the others default to the write conversion error.
  virtual void SetNull(bool value) = 0;
  virtual void SetBoolean(bool value);
  virtual void SetCurrency(Currency value);
  virtual void SetDateTime(TDateTime value);
  virtual void SetException(std::u16string_view value);
  virtual void SetErrorCode(std::int64_t value);
  virtual void SetErrorMessage(std::u16string_view value);
  virtual void SetErrorData(const TRtcValueObject* value);
  virtual void SetVarName(std::u16string_view value);
  virtual void SetInteger(std::int32_t value);
  virtual void SetCardinal(std::uint32_t value);
  virtual void SetLargeInt(std::int64_t value);
  virtual void SetFloat(double value);
  virtual void SetString(std::u16string_view value);
  virtual void SetWideString(std::u16string_view value);
  virtual void SetText(std::u16string_view value);
  virtual void SetByteArray(const RtcByteArray& value);
  virtual void SetByteStream(const TMemoryStream* value);
  virtual void SetOID(std::int64_t value);
  virtual void SetLinkedObject(void* value);

  // Pure as well: each concrete class builds its own variant.
  virtual TVariant GetVariant() const = 0;
  // True if this value took the variant (and now holds it).
  virtual bool SetVariant(const TVariant& v) = 0;

protected:
  // Marked noreturn, so a reader may end in a call to one of these without a return statement
  // after it.
  [[noreturn]] void ReadError(std::u16string_view target) const;
  [[noreturn]] void WriteError(std::u16string_view source) const;
};

// Source as a Self, or ERtcInfo "Can not copy <source> to <class>.".
template <class Self>
const Self& TRtcScalarClass(const TRtcValueObject& self, const TRtcValueObject& src) {
  // dynamic_cast yields null on a class mismatch; every Self used in this header is final, so only
  // an object of exactly that class passes, and copying a TRtcIntegerValue into a
  // TRtcLargeIntValue throws "Can not copy TRtcIntegerValue to TRtcLargeIntValue.".
  if (const Self* s = dynamic_cast<const Self*>(&src)) return *s;
  throw ERtcInfo(u"Can not copy " + std::u16string(src.ClassName()) + u" to " + std::u16string(self.ClassName()) + u".");
}

// The skeleton every scalar class shares, written once: its type tag, its class
// name (Self::kClassName), the class check of CopyFrom, copyOf and, when T is
// not void, the held value of type T (value / setValue). Self gives
// CopyValue(const Self&) for a content that is more than the value of type T.
// Base is TRtcSimpleValue or the shared readers of a family of scalars.
template <class Self, class T, TRtcValueTypes K, class Base = TRtcSimpleValue>
class TRtcScalar : public Base {
public:
  // The type tag as a compile-time constant, readable without an object; GetType returns the same
  // value.
  static constexpr TRtcValueTypes kType = K;
  using ValueRef = std::conditional_t<std::is_trivially_copyable_v<T>, T, const T&>;

  // FValue is value-initialised, so a new Boolean holds false and a new integer 0.
  TRtcScalar() = default;
  explicit TRtcScalar(T v) : FValue(std::move(v)) {}
  // By value for trivially copyable T such as bool or the integer types, by const reference
  // otherwise, so reading a name or byte array this way copies nothing.
  ValueRef value() const noexcept { return FValue; }
  void setValue(T v) noexcept { FValue = std::move(v); }

  // Self::kClassName is also what TRtcScalarClass puts into its copy error, so each final class
  // must declare it.
  std::u16string_view ClassName() const noexcept override { return Self::kClassName; }
  TRtcValueTypes GetType() const override { return K; }
  // The cast to Self makes name lookup find Self's own CopyValue when it has one, hiding the one
  // below; CopyValue is not virtual, so this cast is what picks it.
  void CopyFrom(const TRtcValueObject& Source) override {
    static_cast<Self&>(*this).CopyValue(TRtcScalarClass<Self>(*this, Source));
  }
  // Builds a default Self and fills it through CopyFrom, so Self must be default constructible and
  // the copy runs the same CopyValue as any other copy; the class check passes here since the
  // source is this object.
  std::unique_ptr<TRtcValueObject> copyOf() const override {
    auto r = std::make_unique<Self>();
    r->CopyFrom(*this);
    return r;
  }

protected:
  // Copies only the held value; a Self with more content declares its own CopyValue, which the
  // cast in CopyFrom then reaches.
  void CopyValue(const Self& s) { FValue = s.FValue; }
  T FValue{};
};

// The same skeleton for a class whose content is its own (or its base's).
template <class Self, TRtcValueTypes K, class Base>
class TRtcScalar<Self, void, K, Base> : public Base {
public:
  // This form holds no value, so the content lives in Base or in Self, and one of them must
  // provide CopyValue.
  static constexpr TRtcValueTypes kType = K;
  using Base::Base;

  std::u16string_view ClassName() const noexcept override { return Self::kClassName; }
  TRtcValueTypes GetType() const override { return K; }
  // With no FValue here there is no fallback: lookup on Self must find a CopyValue in Self or
  // Base, such as TRtcTextualValue's for the three text classes.
  void CopyFrom(const TRtcValueObject& Source) override {
    static_cast<Self&>(*this).CopyValue(TRtcScalarClass<Self>(*this, Source));
  }
  std::unique_ptr<TRtcValueObject> copyOf() const override {
    // Needs Self default constructible; each text class declares its default constructor.
    auto r = std::make_unique<Self>();
    r->CopyFrom(*this);
    return r;
  }
};

// Its readers cover numbers, currency, texts and bytes but not date-time or variable name, which
// keep the read conversion error.
class TRtcBooleanValue final : public TRtcScalar<TRtcBooleanValue, bool, rtc_Boolean> {
public:
  using TRtcScalar::TRtcScalar;

  static constexpr std::u16string_view kClassName = u"TRtcBooleanValue";
  bool TypeCheck(TRtcValueTypes typ) const override;

  bool GetBoolean() const override;
  std::int32_t GetInteger() const override;
  std::uint32_t GetCardinal() const override;
  std::int64_t GetLargeInt() const override;
  std::int64_t GetOID() const override;
  double GetFloat() const override;
  Currency GetCurrency() const override;
  std::u16string GetString() const override;
  std::u16string GetWideString() const override;
  std::u16string GetText() const override;
  RtcByteArray GetByteArray() const override;
  void SetNull(bool value) override;
  // Among the writers only SetNull and SetBoolean are overridden, so writing any other type to a
  // Boolean value raises the write error.
  void SetBoolean(bool value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;
};

// Shared readers of the four integer classes (TRtcIntegerValue,
// TRtcCardinalValue, TRtcLargeIntValue, TRtcOIDValue).
class TRtcIntegralValue : public TRtcSimpleValue {
public:
  // Shared by the four integer classes; what differs per class is Wide below, which widens each
  // value to a signed 64-bit number, and the integer readers each class declares for itself.
  bool TypeCheck(TRtcValueTypes typ) const override;
  bool GetBoolean() const override;
  double GetFloat() const override;
  Currency GetCurrency() const override;
  TDateTime GetDateTime() const override;
  std::u16string GetString() const override;
  std::u16string GetWideString() const override;
  std::u16string GetText() const override;
  // The value as a signed 64-bit number (a Cardinal zero-extended).
  virtual std::int64_t Wide() const noexcept = 0;
};

class TRtcIntegerValue final : public TRtcScalar<TRtcIntegerValue, std::int32_t, rtc_Integer, TRtcIntegralValue> {
public:
  using TRtcScalar::TRtcScalar;

  static constexpr std::u16string_view kClassName = u"TRtcIntegerValue";

  // Sign-extends: an Integer of -1 widens to -1.
  std::int64_t Wide() const noexcept override { return FValue; }
  std::int32_t GetInteger() const override;
  std::uint32_t GetCardinal() const override;
  std::int64_t GetLargeInt() const override;
  std::int64_t GetOID() const override;
  void SetNull(bool value) override;
  // All three integer writers are overridden, so an Integer value accepts Integer, Cardinal and
  // LargeInt writes; an OID write keeps the default error.
  void SetInteger(std::int32_t value) override;
  void SetCardinal(std::uint32_t value) override;
  void SetLargeInt(std::int64_t value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;
};

class TRtcCardinalValue final : public TRtcScalar<TRtcCardinalValue, std::uint32_t, rtc_Cardinal, TRtcIntegralValue> {
public:
  using TRtcScalar::TRtcScalar;

  static constexpr std::u16string_view kClassName = u"TRtcCardinalValue";

  // Zero-extends: a Cardinal of 4294967295 widens to 4294967295, not to -1 as the same bits would
  // as an Integer.
  std::int64_t Wide() const noexcept override { return FValue; }
  // Unlike the other three integer classes, the Cardinal class replaces the shared text readers
  // with its own.
  std::u16string GetString() const override;
  std::u16string GetWideString() const override;
  std::u16string GetText() const override;
  std::int32_t GetInteger() const override;
  std::uint32_t GetCardinal() const override;
  std::int64_t GetLargeInt() const override;
  std::int64_t GetOID() const override;
  void SetNull(bool value) override;
  void SetInteger(std::int32_t value) override;
  void SetCardinal(std::uint32_t value) override;
  void SetLargeInt(std::int64_t value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;
};

class TRtcLargeIntValue final : public TRtcScalar<TRtcLargeIntValue, std::int64_t, rtc_LargeInt, TRtcIntegralValue> {
public:
  using TRtcScalar::TRtcScalar;

  static constexpr std::u16string_view kClassName = u"TRtcLargeIntValue";

  // Already 64-bit, so returned unchanged.
  std::int64_t Wide() const noexcept override { return FValue; }
  std::int32_t GetInteger() const override;
  std::uint32_t GetCardinal() const override;
  std::int64_t GetLargeInt() const override;
  std::int64_t GetOID() const override;
  void SetNull(bool value) override;
  void SetInteger(std::int32_t value) override;
  void SetCardinal(std::uint32_t value) override;
  void SetLargeInt(std::int64_t value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;
};

// An object identifier (signed 64-bit). Not a TRtcLargeIntValue for the typed
// writers: asLargeInt replaces it, asOID keeps it.
class TRtcOIDValue final : public TRtcScalar<TRtcOIDValue, std::int64_t, rtc_OID, TRtcIntegralValue> {
public:
  using TRtcScalar::TRtcScalar;

  static constexpr std::u16string_view kClassName = u"TRtcOIDValue";

  std::int64_t Wide() const noexcept override { return FValue; }
  std::int32_t GetInteger() const override;
  std::uint32_t GetCardinal() const override;
  std::int64_t GetLargeInt() const override;
  std::int64_t GetOID() const override;
  void SetNull(bool value) override;
  void SetInteger(std::int32_t value) override;
  void SetCardinal(std::uint32_t value) override;
  void SetLargeInt(std::int64_t value) override;
  // The only integer class that overrides SetOID, so of the four it alone takes an OID write; it
  // also takes the three other integer writes.
  void SetOID(std::int64_t value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;
};

// Shared type check of the three floating classes.
class TRtcRealValue : public TRtcSimpleValue {
public:
  // One type check for the Float, Currency and DateTime classes; their readers are each class's
  // own.
  bool TypeCheck(TRtcValueTypes typ) const override;
};

class TRtcFloatValue final : public TRtcScalar<TRtcFloatValue, double, rtc_Float, TRtcRealValue> {
public:
  using TRtcScalar::TRtcScalar;

  static constexpr std::u16string_view kClassName = u"TRtcFloatValue";

  bool GetBoolean() const override;
  std::int32_t GetInteger() const override;
  std::uint32_t GetCardinal() const override;
  std::int64_t GetLargeInt() const override;
  std::int64_t GetOID() const override;
  double GetFloat() const override;
  Currency GetCurrency() const override;
  // A Float reads as a date-time; the Currency and DateTime classes override the same full reader
  // set.
  TDateTime GetDateTime() const override;
  std::u16string GetString() const override;
  std::u16string GetWideString() const override;
  std::u16string GetText() const override;
  void SetNull(bool value) override;
  // Only SetNull and SetFloat among the writers, so writing an integer to a Float value raises the
  // write error rather than converting.
  void SetFloat(double value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;
};

class TRtcCurrencyValue final : public TRtcScalar<TRtcCurrencyValue, Currency, rtc_Currency, TRtcRealValue> {
public:
  using TRtcScalar::TRtcScalar;

  static constexpr std::u16string_view kClassName = u"TRtcCurrencyValue";

  bool GetBoolean() const override;
  std::int32_t GetInteger() const override;
  std::uint32_t GetCardinal() const override;
  std::int64_t GetLargeInt() const override;
  std::int64_t GetOID() const override;
  double GetFloat() const override;
  Currency GetCurrency() const override;
  TDateTime GetDateTime() const override;
  std::u16string GetString() const override;
  std::u16string GetWideString() const override;
  std::u16string GetText() const override;
  void SetNull(bool value) override;
  // Same for Currency: only a currency write is taken.
  void SetCurrency(Currency value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;
};

class TRtcDateTimeValue final : public TRtcScalar<TRtcDateTimeValue, TDateTime, rtc_DateTime, TRtcRealValue> {
public:
  using TRtcScalar::TRtcScalar;

  static constexpr std::u16string_view kClassName = u"TRtcDateTimeValue";

  bool GetBoolean() const override;
  std::int32_t GetInteger() const override;
  std::uint32_t GetCardinal() const override;
  std::int64_t GetLargeInt() const override;
  std::int64_t GetOID() const override;
  double GetFloat() const override;
  Currency GetCurrency() const override;
  TDateTime GetDateTime() const override;
  std::u16string GetString() const override;
  std::u16string GetWideString() const override;
  std::u16string GetText() const override;
  void SetNull(bool value) override;
  // And for DateTime: only a date-time write.
  void SetDateTime(TDateTime value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;
};

// Shared readers of the three text classes (parsing their text).
class TRtcTextualValue : public TRtcSimpleValue {
public:
  // Gives the text by const reference; no copy.
  const std::u16string& value() const noexcept { return FValue; }
  void setValue(std::u16string v) noexcept { FValue = std::move(v); }

  bool TypeCheck(TRtcValueTypes typ) const override;
  // Shared by all three text classes, so they read alike; only byte output, the text writers and
  // SetVariant differ per class.
  bool GetBoolean() const override;
  std::int32_t GetInteger() const override;
  std::uint32_t GetCardinal() const override;
  std::int64_t GetLargeInt() const override;
  std::int64_t GetOID() const override;
  double GetFloat() const override;
  Currency GetCurrency() const override;
  TDateTime GetDateTime() const override;
  std::u16string GetString() const override;
  std::u16string GetWideString() const override;
  std::u16string GetText() const override;
  // SetNull and GetVariant are shared too; SetVariant is left to each text class.
  void SetNull(bool value) override;
  TVariant GetVariant() const override;

protected:
  // Takes the base type so the one definition serves as CopyValue for all three text classes
  // through the void skeleton.
  void CopyValue(const TRtcTextualValue& s) { FValue = s.FValue; }
  // Protected: only the text classes construct one.
  TRtcTextualValue() = default;
  explicit TRtcTextualValue(std::u16string v) : FValue(std::move(v)) {}
  // The text of whichever text class this is; the void skeleton adds no field of its own.
  std::u16string FValue;
};

// Text of 8-bit characters (each code unit travels as one byte).
class TRtcStringValue final : public TRtcScalar<TRtcStringValue, void, rtc_String, TRtcTextualValue> {
public:
  // Declared here, not inherited, because the constructors reached through the skeleton keep the
  // protected access they have in TRtcTextualValue.
  TRtcStringValue() = default;
  explicit TRtcStringValue(std::u16string v) : TRtcScalar(std::move(v)) {}

  static constexpr std::u16string_view kClassName = u"TRtcStringValue";

  RtcByteArray GetByteArray() const override;
  // Each text class takes all three text writes, so a String value accepts wide text and plain
  // text alike.
  void SetString(std::u16string_view value) override;
  void SetWideString(std::u16string_view value) override;
  void SetText(std::u16string_view value) override;
  bool SetVariant(const TVariant& v) override;
};

class TRtcWideStringValue final : public TRtcScalar<TRtcWideStringValue, void, rtc_WideString, TRtcTextualValue> {
public:
  TRtcWideStringValue() = default;
  explicit TRtcWideStringValue(std::u16string v) : TRtcScalar(std::move(v)) {}

  static constexpr std::u16string_view kClassName = u"TRtcWideStringValue";

  RtcByteArray GetByteArray() const override;
  void SetString(std::u16string_view value) override;
  void SetWideString(std::u16string_view value) override;
  void SetText(std::u16string_view value) override;
  bool SetVariant(const TVariant& v) override;
};

class TRtcTextValue final : public TRtcScalar<TRtcTextValue, void, rtc_Text, TRtcTextualValue> {
public:
  TRtcTextValue() = default;
  explicit TRtcTextValue(std::u16string v) : TRtcScalar(std::move(v)) {}

  static constexpr std::u16string_view kClassName = u"TRtcTextValue";

  RtcByteArray GetByteArray() const override;
  void SetString(std::u16string_view value) override;
  void SetWideString(std::u16string_view value) override;
  void SetText(std::u16string_view value) override;
  // Only the Text class among the three takes a byte array write.
  void SetByteArray(const RtcByteArray& value) override;
  bool SetVariant(const TVariant& v) override;
};

// Holds its name as std::u16string, so value() hands it out by const reference.
class TRtcVariableName final : public TRtcScalar<TRtcVariableName, std::u16string, rtc_Variable> {
public:
  using TRtcScalar::TRtcScalar;

  static constexpr std::u16string_view kClassName = u"TRtcVariableName";
  bool TypeCheck(TRtcValueTypes typ) const override;

  // Besides the name it reads only as text or bytes; a number read raises the read error.
  std::u16string GetVarName() const override;
  std::u16string GetString() const override;
  std::u16string GetWideString() const override;
  std::u16string GetText() const override;
  RtcByteArray GetByteArray() const override;
  void SetNull(bool value) override;
  void SetVarName(std::u16string_view value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;
};

// Holds an RtcByteArray as its value; readable as bytes or as text, with only a byte array write
// accepted besides SetNull.
class TRtcByteArray final : public TRtcScalar<TRtcByteArray, RtcByteArray, rtc_ByteArray> {
public:
  using TRtcScalar::TRtcScalar;

  static constexpr std::u16string_view kClassName = u"TRtcByteArray";
  bool TypeCheck(TRtcValueTypes typ) const override;

  std::u16string GetString() const override;
  std::u16string GetWideString() const override;
  std::u16string GetText() const override;
  RtcByteArray GetByteArray() const override;
  void SetNull(bool value) override;
  void SetByteArray(const RtcByteArray& value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;
};

// Content lives in FStream rather than in a skeleton value, which is why the class declares its
// own CopyValue.
class TRtcByteStream final : public TRtcScalar<TRtcByteStream, void, rtc_ByteStream> {
public:
  // The held stream, or null when there is none (nothing is created).
  TMemoryStream* Stream() const noexcept { return FStream.get(); }
  // The held stream, created empty when there is none.
  TMemoryStream& EnsureStream();
  // After this Stream returns null, and any pointer taken earlier from Stream or EnsureStream
  // dangles.
  void DropStream() noexcept { FStream.reset(); }

  static constexpr std::u16string_view kClassName = u"TRtcByteStream";
  // The content of s, for CopyFrom.
  void CopyValue(const TRtcByteStream& s);
  bool TypeCheck(TRtcValueTypes typ) const override;

  std::u16string GetString() const override;
  std::u16string GetWideString() const override;
  std::u16string GetText() const override;
  RtcByteArray GetByteArray() const override;
  TMemoryStream* GetByteStream() override;
  void SetNull(bool value) override;
  // Both a byte array and a byte stream write are accepted.
  void SetByteArray(const RtcByteArray& value) override;
  void SetByteStream(const TMemoryStream* value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;

private:
  // Owned and null until created; the unique_ptr deletes the copy constructor, so copies go
  // through copyOf and CopyValue.
  std::unique_ptr<TMemoryStream> FStream;
};

// An error: code (0 = none), message and an optional attached value.
class TRtcExceptionValue final : public TRtcScalar<TRtcExceptionValue, void, rtc_Exception> {
public:
  // Declared out of line, so FData's deleter is instantiated where they are defined rather than
  // wherever this header is included.
  TRtcExceptionValue();
  ~TRtcExceptionValue() override;
  std::int64_t ErrorCode() const noexcept { return FCode; }
  const std::u16string& ErrorMessage() const noexcept { return FMessage; }
  // Plain setters: no check on the code, and a message is taken by move.
  void setErrorCode(std::int64_t v) noexcept { FCode = v; }
  void setErrorMessage(std::u16string v) noexcept { FMessage = std::move(v); }
  // The data holder, or null when none was created (nothing is created).
  TRtcValue* DataHolder() const noexcept { return FData.get(); }
  // Takes data as the data holder (null frees the holder).
  void setDataHolder(std::unique_ptr<TRtcValue> data) noexcept;

  static constexpr std::u16string_view kClassName = u"TRtcExceptionValue";
  // The content of s, for CopyFrom.
  void CopyValue(const TRtcExceptionValue& s);
  bool TypeCheck(TRtcValueTypes typ) const override;

  // The exception reads as its parts, as text or as bytes; besides the error code it has no number
  // readers, so those raise the read error.
  std::u16string GetException() const override;
  std::int64_t GetErrorCode() const override;
  std::u16string GetErrorMessage() const override;
  TRtcValue* GetErrorData() override;
  std::u16string GetString() const override;
  std::u16string GetWideString() const override;
  std::u16string GetText() const override;
  RtcByteArray GetByteArray() const override;
  void SetNull(bool value) override;
  void SetException(std::u16string_view value) override;
  void SetErrorCode(std::int64_t value) override;
  void SetErrorMessage(std::u16string_view value) override;
  void SetErrorData(const TRtcValueObject* value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;

private:
  std::int64_t FCode = 0;
  std::u16string FMessage;
  // Null until a holder is created or taken through setDataHolder; owned, so it is freed with the
  // exception.
  std::unique_ptr<TRtcValue> FData;
};

}  // namespace vesk95
