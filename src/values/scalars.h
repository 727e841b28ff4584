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

#include "values/stream.h"
#include "values/value_object.h"

namespace vesk95 {

// ---- Scalars ------------------------------------------------------------------

// Root of the scalar values: one reader per target type and one writer per
// source type. The defaults raise the conversion errors
// ("Can not convert <class> to <target>" / "Can not convert <source> to <class>.").
class TRtcSimpleValue : public TRtcValueObject {
public:
  TRtcSimpleValue* simpleValue() noexcept override { return this; }

  virtual bool GetBoolean() const;
  virtual Currency GetCurrency() const;
  virtual TDateTime GetDateTime() const;
  virtual std::u16string GetException() const;
  virtual std::int64_t GetErrorCode() const;
  virtual std::u16string GetErrorMessage() const;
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

  virtual TVariant GetVariant() const = 0;
  // True if this value took the variant (and now holds it).
  virtual bool SetVariant(const TVariant& v) = 0;

protected:
  [[noreturn]] void ReadError(std::u16string_view target) const;
  [[noreturn]] void WriteError(std::u16string_view source) const;
};

class TRtcBooleanValue final : public TRtcSimpleValue {
public:
  static constexpr TRtcValueTypes kType = rtc_Boolean;
  TRtcBooleanValue() = default;
  explicit TRtcBooleanValue(bool v) : FValue(v) {}
  bool value() const noexcept { return FValue; }
  void setValue(bool v) noexcept { FValue = v; }

  std::u16string_view ClassName() const noexcept override { return u"TRtcBooleanValue"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return kType; }
  bool TypeCheck(TRtcValueTypes typ) const override;
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void to_Code(std::string& out) const override;
  void from_Code(std::string_view data, int& at, int MaxDepth) override;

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
  void SetBoolean(bool value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;

private:
  bool FValue = false;
};

// Shared readers of the four integer classes (TRtcIntegerValue,
// TRtcCardinalValue, TRtcLargeIntValue, TRtcOIDValue).
class TRtcIntegralValue : public TRtcSimpleValue {
public:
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

class TRtcIntegerValue final : public TRtcIntegralValue {
public:
  static constexpr TRtcValueTypes kType = rtc_Integer;
  TRtcIntegerValue() = default;
  explicit TRtcIntegerValue(std::int32_t v) : FValue(v) {}
  std::int32_t value() const noexcept { return FValue; }
  void setValue(std::int32_t v) noexcept { FValue = v; }

  std::u16string_view ClassName() const noexcept override { return u"TRtcIntegerValue"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return kType; }
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void to_Code(std::string& out) const override;
  void from_Code(std::string_view data, int& at, int MaxDepth) override;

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

private:
  std::int32_t FValue = 0;
};

class TRtcCardinalValue final : public TRtcIntegralValue {
public:
  static constexpr TRtcValueTypes kType = rtc_Cardinal;
  TRtcCardinalValue() = default;
  explicit TRtcCardinalValue(std::uint32_t v) : FValue(v) {}
  std::uint32_t value() const noexcept { return FValue; }
  void setValue(std::uint32_t v) noexcept { FValue = v; }

  std::u16string_view ClassName() const noexcept override { return u"TRtcCardinalValue"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return kType; }
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void to_Code(std::string& out) const override;
  void from_Code(std::string_view data, int& at, int MaxDepth) override;

  std::int64_t Wide() const noexcept override { return FValue; }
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

private:
  std::uint32_t FValue = 0;
};

class TRtcLargeIntValue final : public TRtcIntegralValue {
public:
  static constexpr TRtcValueTypes kType = rtc_LargeInt;
  TRtcLargeIntValue() = default;
  explicit TRtcLargeIntValue(std::int64_t v) : FValue(v) {}
  std::int64_t value() const noexcept { return FValue; }
  void setValue(std::int64_t v) noexcept { FValue = v; }

  std::u16string_view ClassName() const noexcept override { return u"TRtcLargeIntValue"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return kType; }
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void to_Code(std::string& out) const override;
  void from_Code(std::string_view data, int& at, int MaxDepth) override;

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

private:
  std::int64_t FValue = 0;
};

// An object identifier (signed 64-bit). Not a TRtcLargeIntValue for the typed
// writers: asLargeInt replaces it, asOID keeps it.
class TRtcOIDValue final : public TRtcIntegralValue {
public:
  static constexpr TRtcValueTypes kType = rtc_OID;
  TRtcOIDValue() = default;
  explicit TRtcOIDValue(std::int64_t v) : FValue(v) {}
  std::int64_t value() const noexcept { return FValue; }
  void setValue(std::int64_t v) noexcept { FValue = v; }

  std::u16string_view ClassName() const noexcept override { return u"TRtcOIDValue"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return kType; }
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void to_Code(std::string& out) const override;
  void from_Code(std::string_view data, int& at, int MaxDepth) override;

  std::int64_t Wide() const noexcept override { return FValue; }
  std::int32_t GetInteger() const override;
  std::uint32_t GetCardinal() const override;
  std::int64_t GetLargeInt() const override;
  std::int64_t GetOID() const override;
  void SetNull(bool value) override;
  void SetInteger(std::int32_t value) override;
  void SetCardinal(std::uint32_t value) override;
  void SetLargeInt(std::int64_t value) override;
  void SetOID(std::int64_t value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;

private:
  std::int64_t FValue = 0;
};

// Shared type check of the three floating classes.
class TRtcRealValue : public TRtcSimpleValue {
public:
  bool TypeCheck(TRtcValueTypes typ) const override;
};

class TRtcFloatValue final : public TRtcRealValue {
public:
  static constexpr TRtcValueTypes kType = rtc_Float;
  TRtcFloatValue() = default;
  explicit TRtcFloatValue(double v) : FValue(v) {}
  double value() const noexcept { return FValue; }
  void setValue(double v) noexcept { FValue = v; }

  std::u16string_view ClassName() const noexcept override { return u"TRtcFloatValue"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return kType; }
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void to_Code(std::string& out) const override;
  void from_Code(std::string_view data, int& at, int MaxDepth) override;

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
  void SetFloat(double value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;

private:
  double FValue = 0.0;
};

class TRtcCurrencyValue final : public TRtcRealValue {
public:
  static constexpr TRtcValueTypes kType = rtc_Currency;
  TRtcCurrencyValue() = default;
  explicit TRtcCurrencyValue(Currency v) : FValue(v) {}
  Currency value() const noexcept { return FValue; }
  void setValue(Currency v) noexcept { FValue = v; }

  std::u16string_view ClassName() const noexcept override { return u"TRtcCurrencyValue"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return kType; }
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void to_Code(std::string& out) const override;
  void from_Code(std::string_view data, int& at, int MaxDepth) override;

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
  void SetCurrency(Currency value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;

private:
  Currency FValue{};
};

class TRtcDateTimeValue final : public TRtcRealValue {
public:
  static constexpr TRtcValueTypes kType = rtc_DateTime;
  TRtcDateTimeValue() = default;
  explicit TRtcDateTimeValue(TDateTime v) : FValue(v) {}
  TDateTime value() const noexcept { return FValue; }
  void setValue(TDateTime v) noexcept { FValue = v; }

  std::u16string_view ClassName() const noexcept override { return u"TRtcDateTimeValue"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return kType; }
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void to_Code(std::string& out) const override;
  void from_Code(std::string_view data, int& at, int MaxDepth) override;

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
  void SetDateTime(TDateTime value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;

private:
  TDateTime FValue = 0.0;
};

// Shared readers of the three text classes (parsing their text).
class TRtcTextualValue : public TRtcSimpleValue {
public:
  const std::u16string& value() const noexcept { return FValue; }
  void setValue(std::u16string v) noexcept { FValue = std::move(v); }

  bool TypeCheck(TRtcValueTypes typ) const override;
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
  TVariant GetVariant() const override;

protected:
  TRtcTextualValue() = default;
  explicit TRtcTextualValue(std::u16string v) : FValue(std::move(v)) {}
  std::u16string FValue;
};

// Text of 8-bit characters (each code unit travels as one byte).
class TRtcStringValue final : public TRtcTextualValue {
public:
  static constexpr TRtcValueTypes kType = rtc_String;
  TRtcStringValue() = default;
  explicit TRtcStringValue(std::u16string v) : TRtcTextualValue(std::move(v)) {}

  std::u16string_view ClassName() const noexcept override { return u"TRtcStringValue"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return kType; }
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void to_Code(std::string& out) const override;
  void from_Code(std::string_view data, int& at, int MaxDepth) override;

  RtcByteArray GetByteArray() const override;
  void SetString(std::u16string_view value) override;
  void SetWideString(std::u16string_view value) override;
  void SetText(std::u16string_view value) override;
  bool SetVariant(const TVariant& v) override;
};

class TRtcWideStringValue final : public TRtcTextualValue {
public:
  static constexpr TRtcValueTypes kType = rtc_WideString;
  TRtcWideStringValue() = default;
  explicit TRtcWideStringValue(std::u16string v) : TRtcTextualValue(std::move(v)) {}

  std::u16string_view ClassName() const noexcept override { return u"TRtcWideStringValue"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return kType; }
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void to_Code(std::string& out) const override;
  void from_Code(std::string_view data, int& at, int MaxDepth) override;

  RtcByteArray GetByteArray() const override;
  void SetString(std::u16string_view value) override;
  void SetWideString(std::u16string_view value) override;
  void SetText(std::u16string_view value) override;
  bool SetVariant(const TVariant& v) override;
};

class TRtcTextValue final : public TRtcTextualValue {
public:
  static constexpr TRtcValueTypes kType = rtc_Text;
  TRtcTextValue() = default;
  explicit TRtcTextValue(std::u16string v) : TRtcTextualValue(std::move(v)) {}

  std::u16string_view ClassName() const noexcept override { return u"TRtcTextValue"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return kType; }
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void to_Code(std::string& out) const override;
  void from_Code(std::string_view data, int& at, int MaxDepth) override;

  RtcByteArray GetByteArray() const override;
  void SetString(std::u16string_view value) override;
  void SetWideString(std::u16string_view value) override;
  void SetText(std::u16string_view value) override;
  void SetByteArray(const RtcByteArray& value) override;
  bool SetVariant(const TVariant& v) override;
};

class TRtcVariableName final : public TRtcSimpleValue {
public:
  static constexpr TRtcValueTypes kType = rtc_Variable;
  TRtcVariableName() = default;
  explicit TRtcVariableName(std::u16string v) : FValue(std::move(v)) {}
  const std::u16string& value() const noexcept { return FValue; }
  void setValue(std::u16string v) noexcept { FValue = std::move(v); }

  std::u16string_view ClassName() const noexcept override { return u"TRtcVariableName"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return kType; }
  bool TypeCheck(TRtcValueTypes typ) const override;
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void to_Code(std::string& out) const override;
  void from_Code(std::string_view data, int& at, int MaxDepth) override;

  std::u16string GetVarName() const override;
  std::u16string GetString() const override;
  std::u16string GetWideString() const override;
  std::u16string GetText() const override;
  RtcByteArray GetByteArray() const override;
  void SetNull(bool value) override;
  void SetVarName(std::u16string_view value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;

private:
  std::u16string FValue;
};

class TRtcByteArray final : public TRtcSimpleValue {
public:
  static constexpr TRtcValueTypes kType = rtc_ByteArray;
  TRtcByteArray() = default;
  explicit TRtcByteArray(RtcByteArray v) : FValue(std::move(v)) {}
  const RtcByteArray& value() const noexcept { return FValue; }
  void setValue(RtcByteArray v) noexcept { FValue = std::move(v); }

  std::u16string_view ClassName() const noexcept override { return u"TRtcByteArray"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return kType; }
  bool TypeCheck(TRtcValueTypes typ) const override;
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void to_Code(std::string& out) const override;
  void from_Code(std::string_view data, int& at, int MaxDepth) override;

  std::u16string GetString() const override;
  std::u16string GetWideString() const override;
  std::u16string GetText() const override;
  RtcByteArray GetByteArray() const override;
  void SetNull(bool value) override;
  void SetByteArray(const RtcByteArray& value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;

private:
  RtcByteArray FValue;
};

class TRtcByteStream final : public TRtcSimpleValue {
public:
  static constexpr TRtcValueTypes kType = rtc_ByteStream;
  TRtcByteStream() = default;
  // The held stream, or null when there is none (nothing is created).
  TMemoryStream* Stream() const noexcept { return FStream.get(); }
  // The held stream, created empty when there is none.
  TMemoryStream& EnsureStream();
  void DropStream() noexcept { FStream.reset(); }

  std::u16string_view ClassName() const noexcept override { return u"TRtcByteStream"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return kType; }
  bool TypeCheck(TRtcValueTypes typ) const override;
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void to_Code(std::string& out) const override;
  void from_Code(std::string_view data, int& at, int MaxDepth) override;

  std::u16string GetString() const override;
  std::u16string GetWideString() const override;
  std::u16string GetText() const override;
  RtcByteArray GetByteArray() const override;
  TMemoryStream* GetByteStream() override;
  void SetNull(bool value) override;
  void SetByteArray(const RtcByteArray& value) override;
  void SetByteStream(const TMemoryStream* value) override;
  TVariant GetVariant() const override;
  bool SetVariant(const TVariant& v) override;

private:
  std::unique_ptr<TMemoryStream> FStream;
};

// An error: code (0 = none), message and an optional attached value.
class TRtcExceptionValue final : public TRtcSimpleValue {
public:
  static constexpr TRtcValueTypes kType = rtc_Exception;
  TRtcExceptionValue();
  ~TRtcExceptionValue() override;
  std::int64_t ErrorCode() const noexcept { return FCode; }
  const std::u16string& ErrorMessage() const noexcept { return FMessage; }
  void setErrorCode(std::int64_t v) noexcept { FCode = v; }
  void setErrorMessage(std::u16string v) noexcept { FMessage = std::move(v); }
  // The data holder, or null when none was created (nothing is created).
  TRtcValue* DataHolder() const noexcept { return FData.get(); }
  // Takes data as the data holder (null frees the holder).
  void setDataHolder(std::unique_ptr<TRtcValue> data) noexcept;

  std::u16string_view ClassName() const noexcept override { return u"TRtcExceptionValue"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return kType; }
  bool TypeCheck(TRtcValueTypes typ) const override;
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void to_Code(std::string& out) const override;
  void from_Code(std::string_view data, int& at, int MaxDepth) override;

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
  std::unique_ptr<TRtcValue> FData;
};

}  // namespace vesk95
