// The remote value tree: the value types, the scalar value classes, the
// exception value, the single-value holder (TRtcValue, TRtcValueResult), records
// of named fields (TRtcRecord) and arrays of values by position (TRtcArray).
//
// Ownership: a container owns every object it holds; nothing is shared between
// two owners and copies are deep. Objects are not thread-safe; a value tree
// belongs to one thread at a time.
//
// Assigning objects. SetObject(..., TRtcValueObject* Value, bool asCopy) is the
// primitive: asCopy true stores a deep copy and the caller keeps Value; asCopy
// false hands Value over on success (on failure the caller still owns it), and a
// none Value with asCopy false releases the held object to the caller without
// freeing it. The std::unique_ptr overloads are the owning forms: the object is
// taken (and freed if the assignment fails); a null unique_ptr frees what is held.
// ExtractObject returns the held object to the caller and leaves the place null.
//
// Native encoding hooks: to_Code / from_Code of every class and the entry points
// toCode, toCodeEx, asCode, asCodeEx, FromCode and ObjectFromCode belong to the
// native encoding (code*.cpp); the row view's own refusals are in dataset.cpp.
//
// The variant writers free the object they replace when the variant maps to no
// object (empty or null): the place becomes null and nothing is leaked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "values/convert.h"
#include "values/exceptions.h"
#include "values/name_index.h"
#include "values/stream.h"
#include "values/variant.h"

namespace vesk95 {

enum TRtcValueTypes : std::uint8_t {
  rtc_Null = 0,
  rtc_Variable = 1,
  rtc_Function = 2,
  rtc_Exception = 3,
  rtc_Array = 4,
  rtc_Record = 5,
  rtc_DataSet = 6,
  rtc_Text = 7,
  rtc_String = 8,
  rtc_WideString = 9,
  rtc_Boolean = 10,
  rtc_Integer = 11,
  rtc_Cardinal = 12,
  rtc_LargeInt = 13,
  rtc_Float = 14,
  rtc_Currency = 15,
  rtc_DateTime = 16,
  rtc_ByteStream = 17,
  rtc_OID = 18,
  rtc_ByteArray = 19,
  rtc_Variant = 20,
};

class TRtcValueObject;
class TRtcSimpleValue;
class TRtcValue;
class TRtcAbsRecord;
class TRtcRecord;
class TRtcAbsArray;
class TRtcArray;
class TRtcDataRow;
class TRtcDataSet;
class TRtcFunctionInfo;

// ---- Root ---------------------------------------------------------------------

// The storage of value objects and of the small lists inside them: per-thread
// recycled blocks for small sizes, the heap for the rest (value_alloc.cpp).
void* RtcValueAllocate(std::size_t bytes);
void RtcValueFree(void* p, std::size_t bytes) noexcept;
// Gives the heap's free pages back to the system; worth its cost after a
// large tree of values was freed. Any thread.
void RtcValueReleaseFreeMemory() noexcept;

template <class T>
struct TRtcValueAllocator {
  using value_type = T;
  TRtcValueAllocator() = default;
  template <class U>
  TRtcValueAllocator(const TRtcValueAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(RtcValueAllocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { RtcValueFree(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const TRtcValueAllocator<U>&) const noexcept { return true; }
};

class TRtcValueObject {
public:
  TRtcValueObject() = default;
  TRtcValueObject(const TRtcValueObject&) = delete;
  TRtcValueObject& operator=(const TRtcValueObject&) = delete;
  virtual ~TRtcValueObject() = default;

  // Value objects come from per-thread lists of recycled blocks (value_alloc.cpp).
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

  // The class name used in messages ("TRtcIntegerValue", "TRtcRecord" ...).
  virtual std::u16string_view ClassName() const noexcept = 0;

  // Fills this object, which must be empty, with a deep copy of Source (same class).
  virtual void CopyFrom(const TRtcValueObject& Source) = 0;
  virtual TRtcValueTypes GetType() const = 0;
  TRtcValueTypes isType() const { return GetType(); }
  // True if the object can be read as type typ.
  virtual bool TypeCheck(TRtcValueTypes typ) const = 0;
  // A new deep copy (a holder gives a copy of what it holds, or none).
  virtual std::unique_ptr<TRtcValueObject> copyOf() const = 0;

  // Native encoding: appends this object's code to out (one byte per code unit).
  virtual void to_Code(std::string& out) const = 0;
  // Native encoding: reads this object's own code from data at position at into
  // this (empty) object and leaves at just past it.
  virtual void from_Code(std::string_view data, int& at, int MaxDepth) = 0;

  // Native encoding entry points (code*.cpp).
  std::u16string toCode() const;
  RtcByteArray toCodeEx() const;
  static std::unique_ptr<TRtcValueObject> ObjectFromCode(std::string_view data, int& at, int MaxDepth);
  static std::unique_ptr<TRtcValueObject> ObjectFromCode(std::string_view data);

  // Cheap downcasts used on hot paths: this object as a scalar / as a holder, or null.
  virtual TRtcSimpleValue* simpleValue() noexcept { return nullptr; }
  const TRtcSimpleValue* simpleValue() const noexcept { return const_cast<TRtcValueObject*>(this)->simpleValue(); }
  virtual TRtcValue* holderValue() noexcept { return nullptr; }
  const TRtcValue* holderValue() const noexcept { return const_cast<TRtcValueObject*>(this)->holderValue(); }
};

// A new empty object of the class of typ; none for rtc_Null; an empty TRtcValue
// for rtc_Variant; ERtcInfo "Unsupported object type in function ObjectFromType."
// for any other number.
std::unique_ptr<TRtcValueObject> ObjectFromType(TRtcValueTypes typ);
// The new object for a variant: none for empty and null, else the scalar of its
// kind; EConvertError "Unsupported Variant type." for other kinds.
std::unique_ptr<TRtcValueObject> ObjectFromVariant(const TVariant& v);
// True for none and for every type but function calls, arrays, records and
// datasets; a holder is judged by what it holds.
bool ValueIsSimple(const TRtcValueObject* obj);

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

// ---- Holder -------------------------------------------------------------------

// Abstract holder of one value: the typed properties over GetObject / SetObject.
class TRtcAbsValue : public TRtcValueObject {
public:
  bool AutoCreate() const noexcept { return FAutoCreate; }
  void setAutoCreate(bool v) noexcept { FAutoCreate = v; }

  virtual void SetObject(TRtcValueObject* Value, bool asCopy) = 0;
  virtual TRtcValueObject* GetObject() const = 0;
  virtual void Clear() = 0;

  void SetObject(std::unique_ptr<TRtcValueObject> Value);
  std::unique_ptr<TRtcValueObject> ExtractObject();
  TRtcValueObject* asObject() const { return GetObject(); }
  void setAsObject(std::unique_ptr<TRtcValueObject> Value) { SetObject(std::move(Value)); }

  bool isNull() const { return GetObject() == nullptr; }
  void setIsNull(bool v) { if (v) Clear(); }
  bool CheckType(TRtcValueTypes typ) const;

  bool asBoolean() const;                void setAsBoolean(bool v);
  std::int32_t asInteger() const;        void setAsInteger(std::int32_t v);
  std::uint32_t asCardinal() const;      void setAsCardinal(std::uint32_t v);
  std::int64_t asLargeInt() const;       void setAsLargeInt(std::int64_t v);
  std::int64_t asOID() const;            void setAsOID(std::int64_t v);
  double asFloat() const;                void setAsFloat(double v);
  Currency asCurrency() const;           void setAsCurrency(Currency v);
  TDateTime asDateTime() const;          void setAsDateTime(TDateTime v);
  std::u16string asString() const;       void setAsString(std::u16string_view v);
  std::u16string asWideString() const;   void setAsWideString(std::u16string_view v);
  std::u16string asText() const;         void setAsText(std::u16string_view v);
  std::u16string asVarName() const;      void setAsVarName(std::u16string_view v);
  std::u16string asException() const;    void setAsException(std::u16string_view v);
  std::int64_t asErrorCode() const;      void setAsErrorCode(std::int64_t v);
  std::u16string asErrorMessage() const; void setAsErrorMessage(std::u16string_view v);
  TRtcValue* asErrorData();              void setAsErrorData(const TRtcValueObject* v);
  RtcByteArray asByteArray() const;      void setAsByteArray(const RtcByteArray& v);
  TMemoryStream* asByteStream();         void setAsByteStream(const TMemoryStream* v);
  void* asLinkedObject() const;          void setAsLinkedObject(void* v);
  TVariant Value() const;                void setValue(const TVariant& v);
  TVariant asValue() const { return Value(); }
  void setAsValue(const TVariant& v) { setValue(v); }

  // Container properties: the reader gives the held container (or with
  // AutoCreate a new empty one); the writer stores a deep copy.
  TRtcArray* asArray();                  void setAsArray(const TRtcArray* v);
  TRtcRecord* asRecord();                void setAsRecord(const TRtcRecord* v);
  TRtcDataSet* asDataSet();              void setAsDataSet(const TRtcDataSet* v);
  TRtcFunctionInfo* asFunction();        void setAsFunction(const TRtcFunctionInfo* v);

  TRtcArray* NewArray();
  TRtcRecord* NewRecord();
  TRtcDataSet* NewDataSet();
  TRtcFunctionInfo* NewFunction(std::u16string_view func_name);
  // Makes the value an empty exception value (keeping an existing one, emptied)
  // and returns its text (empty).
  std::u16string NewException();
  // Keeps an existing byte stream value but empties it, else attaches a new one;
  // returns its (new, empty) stream.
  TMemoryStream* NewByteStream();

  // Native encoding of the held value (code*.cpp).
  std::u16string asCode() const;
  void setAsCode(std::u16string_view code);
  RtcByteArray asCodeEx() const;
  void setAsCodeEx(const RtcByteArray& code);

protected:
  bool FAutoCreate = false;
};

class TRtcValue : public TRtcAbsValue {
public:
  TRtcValue();
  ~TRtcValue() override;
  using TRtcAbsValue::SetObject;

  TRtcValue* holderValue() noexcept override { return this; }
  std::u16string_view ClassName() const noexcept override { return u"TRtcValue"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override;
  bool TypeCheck(TRtcValueTypes typ) const override;
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void to_Code(std::string& out) const override;
  void from_Code(std::string_view data, int& at, int MaxDepth) override;

  void SetObject(TRtcValueObject* Value, bool asCopy) override;
  TRtcValueObject* GetObject() const override { return FValue.get(); }
  void Clear() override { FValue.reset(); }

  // Native encoding (code*.cpp): a new holder from one code.
  static std::unique_ptr<TRtcValue> FromCode(std::string_view data);
  static std::unique_ptr<TRtcValue> FromCode(std::string_view data, int& at, int MaxDepth);

private:
  std::unique_ptr<TRtcValueObject> FValue;
};

// The result of one remote call: the held value plus the call's reqID and reqVer.
class TRtcValueResult final : public TRtcValue {
public:
  // Copies reqID and reqVer from func (none: empty reqID, reqVer 0).
  explicit TRtcValueResult(const TRtcFunctionInfo* func = nullptr);
  std::u16string_view ClassName() const noexcept override { return u"TRtcValueResult"; }
  const std::u16string& reqID() const noexcept { return FReqID; }
  std::uint8_t reqVer() const noexcept { return FReqVer; }

private:
  std::u16string FReqID;
  std::uint8_t FReqVer = 0;
};

// ---- Records ------------------------------------------------------------------

// Abstract access by field name: the typed properties over GetObject / SetObject.
// Names are matched with ASCII case folding ("a".."z" = "A".."Z", nothing else).
class TRtcAbsRecord : public TRtcValueObject {
public:
  using TRtcValueObject::isType;

  bool AutoCreate() const noexcept { return FAutoCreate; }
  void setAutoCreate(bool v) noexcept { FAutoCreate = v; }

  virtual TRtcValueObject* GetObject(std::u16string_view name) const = 0;
  virtual void SetObject(std::u16string_view name, TRtcValueObject* Value, bool asCopy) = 0;
  virtual void Clear() = 0;
  virtual int Count() const = 0;
  int FieldCount() const { return Count(); }
  // The name at a position; the empty text outside 0 .. Count-1.
  virtual const std::u16string& FieldName(int pos) const = 0;

  void SetObject(std::u16string_view name, std::unique_ptr<TRtcValueObject> Value);
  std::unique_ptr<TRtcValueObject> ExtractObject(std::u16string_view name);
  TRtcValueObject* asObject(std::u16string_view name) const { return GetObject(name); }
  void setAsObject(std::u16string_view name, std::unique_ptr<TRtcValueObject> Value) { SetObject(name, std::move(Value)); }

  bool isNull(std::u16string_view name) const { return GetObject(name) == nullptr; }
  // Writing true frees the field's object (the field is created, null, when missing).
  void setIsNull(std::u16string_view name, bool v);
  TRtcValueTypes isType(std::u16string_view name) const;
  TRtcValueTypes GetValueType(std::u16string_view name) const { return isType(name); }
  bool CheckType(std::u16string_view name, TRtcValueTypes typ) const;

  bool asBoolean(std::u16string_view name) const;                void setAsBoolean(std::u16string_view name, bool v);
  std::int32_t asInteger(std::u16string_view name) const;        void setAsInteger(std::u16string_view name, std::int32_t v);
  std::uint32_t asCardinal(std::u16string_view name) const;      void setAsCardinal(std::u16string_view name, std::uint32_t v);
  std::int64_t asLargeInt(std::u16string_view name) const;       void setAsLargeInt(std::u16string_view name, std::int64_t v);
  std::int64_t asOID(std::u16string_view name) const;            void setAsOID(std::u16string_view name, std::int64_t v);
  double asFloat(std::u16string_view name) const;                void setAsFloat(std::u16string_view name, double v);
  Currency asCurrency(std::u16string_view name) const;           void setAsCurrency(std::u16string_view name, Currency v);
  TDateTime asDateTime(std::u16string_view name) const;          void setAsDateTime(std::u16string_view name, TDateTime v);
  std::u16string asString(std::u16string_view name) const;       void setAsString(std::u16string_view name, std::u16string_view v);
  std::u16string asWideString(std::u16string_view name) const;   void setAsWideString(std::u16string_view name, std::u16string_view v);
  std::u16string asText(std::u16string_view name) const;         void setAsText(std::u16string_view name, std::u16string_view v);
  std::u16string asVarName(std::u16string_view name) const;      void setAsVarName(std::u16string_view name, std::u16string_view v);
  std::u16string asException(std::u16string_view name) const;    void setAsException(std::u16string_view name, std::u16string_view v);
  std::int64_t asErrorCode(std::u16string_view name) const;      void setAsErrorCode(std::u16string_view name, std::int64_t v);
  std::u16string asErrorMessage(std::u16string_view name) const; void setAsErrorMessage(std::u16string_view name, std::u16string_view v);
  TRtcValue* asErrorData(std::u16string_view name);              void setAsErrorData(std::u16string_view name, const TRtcValueObject* v);
  RtcByteArray asByteArray(std::u16string_view name) const;      void setAsByteArray(std::u16string_view name, const RtcByteArray& v);
  TMemoryStream* asByteStream(std::u16string_view name);         void setAsByteStream(std::u16string_view name, const TMemoryStream* v);
  void* asLinkedObject(std::u16string_view name) const;          void setAsLinkedObject(std::u16string_view name, void* v);
  TVariant Value(std::u16string_view name) const;                void setValue(std::u16string_view name, const TVariant& v);
  TVariant asValue(std::u16string_view name) const { return Value(name); }
  void setAsValue(std::u16string_view name, const TVariant& v) { setValue(name, v); }

  TRtcArray* asArray(std::u16string_view name);                  void setAsArray(std::u16string_view name, const TRtcArray* v);
  TRtcRecord* asRecord(std::u16string_view name);                void setAsRecord(std::u16string_view name, const TRtcRecord* v);
  TRtcDataSet* asDataSet(std::u16string_view name);              void setAsDataSet(std::u16string_view name, const TRtcDataSet* v);
  TRtcFunctionInfo* asFunction(std::u16string_view name);        void setAsFunction(std::u16string_view name, const TRtcFunctionInfo* v);

  TRtcArray* NewArray(std::u16string_view name);
  TRtcRecord* NewRecord(std::u16string_view name);
  TRtcDataSet* NewDataSet(std::u16string_view name);
  TRtcFunctionInfo* NewFunction(std::u16string_view name, std::u16string_view func_name);
  TMemoryStream* NewByteStream(std::u16string_view name);

  // Native code of one field, or the null code when it has none (code*.cpp).
  std::u16string asCode(std::u16string_view name) const;
  RtcByteArray asCodeEx(std::u16string_view name) const;

  // Renderings: "(" + "name=text" of every non-null field joined by "; " + ")".
  virtual std::u16string GetAsString() const;
  virtual std::u16string GetAsText() const;
  virtual std::u16string GetAsWideString() const;

protected:
  bool FAutoCreate = false;
};

// Ordered named fields. Entries keep the order in which names were first set and
// the spelling first given; positional access is direct and lookup by name goes
// through RtcNameIndex (O(1) expected).
class TRtcRecord : public TRtcAbsRecord {
public:
  TRtcRecord();
  ~TRtcRecord() override;
  using TRtcAbsRecord::SetObject;

  std::u16string_view ClassName() const noexcept override { return u"TRtcRecord"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return rtc_Record; }
  bool TypeCheck(TRtcValueTypes typ) const override;
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void to_Code(std::string& out) const override;
  void from_Code(std::string_view data, int& at, int MaxDepth) override;

  TRtcValueObject* GetObject(std::u16string_view name) const override;
  void SetObject(std::u16string_view name, TRtcValueObject* Value, bool asCopy) override;
  void Clear() override;
  int Count() const override { return static_cast<int>(FFields.size()); }
  const std::u16string& FieldName(int pos) const override;

  // The object at a position (none outside 0 .. Count-1).
  TRtcValueObject* ObjectAt(int pos) const;
  // Puts Value at a position whatever its name and returns what was there
  // (Value back when pos is outside 0 .. Count-1).
  std::unique_ptr<TRtcValueObject> ExchangeAt(int pos, std::unique_ptr<TRtcValueObject> Value);
  // Appends a field without looking the name up (a decoder may keep a name
  // twice; lookup then finds the first). An empty name raises the SetObject error.
  void AppendField(std::u16string name, std::unique_ptr<TRtcValueObject> Value);
  // Position of a field by name, -1 when missing.
  int IndexOf(std::u16string_view name) const;

  struct Entry {
    std::u16string name;
    std::unique_ptr<TRtcValueObject> object;
  };

private:
  std::vector<Entry> FFields;
  RtcNameIndex FIndex;
};

// ---- Arrays -------------------------------------------------------------------

// Abstract access by position: the typed properties over GetObject / SetObject.
class TRtcAbsArray : public TRtcValueObject {
public:
  using TRtcValueObject::isType;

  bool AutoCreate() const noexcept { return FAutoCreate; }
  void setAutoCreate(bool v) noexcept { FAutoCreate = v; }

  virtual TRtcValueObject* GetObject(int pos) const = 0;
  virtual void SetObject(int pos, TRtcValueObject* Value, bool asCopy) = 0;
  virtual void Clear() = 0;
  virtual int Count() const = 0;
  int FieldCount() const { return Count(); }

  void SetObject(int pos, std::unique_ptr<TRtcValueObject> Value);
  std::unique_ptr<TRtcValueObject> ExtractObject(int pos);
  TRtcValueObject* asObject(int pos) const { return GetObject(pos); }
  void setAsObject(int pos, std::unique_ptr<TRtcValueObject> Value) { SetObject(pos, std::move(Value)); }

  bool isNull(int pos) const { return GetObject(pos) == nullptr; }
  // Writing true frees the element's object (the last element is removed).
  void setIsNull(int pos, bool v);
  TRtcValueTypes isType(int pos) const;
  TRtcValueTypes GetValueType(int pos) const { return isType(pos); }
  bool CheckType(int pos, TRtcValueTypes typ) const;

  bool asBoolean(int pos) const;                void setAsBoolean(int pos, bool v);
  std::int32_t asInteger(int pos) const;        void setAsInteger(int pos, std::int32_t v);
  std::uint32_t asCardinal(int pos) const;      void setAsCardinal(int pos, std::uint32_t v);
  std::int64_t asLargeInt(int pos) const;       void setAsLargeInt(int pos, std::int64_t v);
  std::int64_t asOID(int pos) const;            void setAsOID(int pos, std::int64_t v);
  double asFloat(int pos) const;                void setAsFloat(int pos, double v);
  Currency asCurrency(int pos) const;           void setAsCurrency(int pos, Currency v);
  TDateTime asDateTime(int pos) const;          void setAsDateTime(int pos, TDateTime v);
  std::u16string asString(int pos) const;       void setAsString(int pos, std::u16string_view v);
  std::u16string asWideString(int pos) const;   void setAsWideString(int pos, std::u16string_view v);
  std::u16string asText(int pos) const;         void setAsText(int pos, std::u16string_view v);
  std::u16string asVarName(int pos) const;      void setAsVarName(int pos, std::u16string_view v);
  std::u16string asException(int pos) const;    void setAsException(int pos, std::u16string_view v);
  std::int64_t asErrorCode(int pos) const;      void setAsErrorCode(int pos, std::int64_t v);
  std::u16string asErrorMessage(int pos) const; void setAsErrorMessage(int pos, std::u16string_view v);
  TRtcValue* asErrorData(int pos);              void setAsErrorData(int pos, const TRtcValueObject* v);
  RtcByteArray asByteArray(int pos) const;      void setAsByteArray(int pos, const RtcByteArray& v);
  TMemoryStream* asByteStream(int pos);         void setAsByteStream(int pos, const TMemoryStream* v);
  void* asLinkedObject(int pos) const;          void setAsLinkedObject(int pos, void* v);
  TVariant Value(int pos) const;                void setValue(int pos, const TVariant& v);
  TVariant asValue(int pos) const { return Value(pos); }
  void setAsValue(int pos, const TVariant& v) { setValue(pos, v); }

  TRtcArray* asArray(int pos);                  void setAsArray(int pos, const TRtcArray* v);
  TRtcRecord* asRecord(int pos);                void setAsRecord(int pos, const TRtcRecord* v);
  TRtcDataSet* asDataSet(int pos);              void setAsDataSet(int pos, const TRtcDataSet* v);
  TRtcFunctionInfo* asFunction(int pos);        void setAsFunction(int pos, const TRtcFunctionInfo* v);

  TRtcArray* NewArray(int pos);
  TRtcRecord* NewRecord(int pos);
  TRtcDataSet* NewDataSet(int pos);
  TRtcFunctionInfo* NewFunction(int pos, std::u16string_view func_name);
  TMemoryStream* NewByteStream(int pos);

  // Native code of one element, or the null code when it has none (code*.cpp).
  std::u16string asCode(int pos) const;
  RtcByteArray asCodeEx(int pos) const;

  // Renderings: the text readers of all elements concatenated.
  std::u16string GetAsString() const;
  std::u16string GetAsText() const;
  std::u16string GetAsWideString() const;

protected:
  bool FAutoCreate = false;
};

class TRtcArray : public TRtcAbsArray {
public:
  TRtcArray();
  ~TRtcArray() override;
  using TRtcAbsArray::SetObject;

  std::u16string_view ClassName() const noexcept override { return u"TRtcArray"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return rtc_Array; }
  bool TypeCheck(TRtcValueTypes typ) const override;
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void to_Code(std::string& out) const override;
  void from_Code(std::string_view data, int& at, int MaxDepth) override;

  TRtcValueObject* GetObject(int pos) const override;
  void SetObject(int pos, TRtcValueObject* Value, bool asCopy) override;
  void Clear() override { FValues.clear(); }
  int Count() const override { return static_cast<int>(FValues.size()); }

  // Appends one element (null for an empty element).
  void AppendObject(std::unique_ptr<TRtcValueObject> Value) { FValues.push_back(std::move(Value)); }
  void Reserve(int count) { if (count > 0) FValues.reserve(static_cast<std::size_t>(count)); }

private:
  std::vector<std::unique_ptr<TRtcValueObject>, TRtcValueAllocator<std::unique_ptr<TRtcValueObject>>> FValues;
};

}  // namespace vesk95

#include "values/dataset.h"
#include "values/function_info.h"
