// The containers of the remote value tree: the single-value holder (TRtcValue,
// TRtcValueResult), records of named fields (TRtcRecord) and arrays of values by
// position (TRtcArray), each with its typed properties.
//
// Ownership: a container owns every object it holds; copies are deep. Objects
// are not thread-safe; a value tree belongs to one thread at a time.
//
// Assigning objects. SetObject(..., TRtcValueObject* Value, bool asCopy) is the
// primitive: asCopy true stores a deep copy and the caller keeps Value; asCopy
// false hands Value over on success (on failure the caller still owns it), and a
// none Value with asCopy false releases the held object to the caller without
// freeing it. The std::unique_ptr overloads are the owning forms: the object is
// taken (and freed if the assignment fails); a null unique_ptr frees what is held.
// ExtractObject returns the held object to the caller and leaves the place null.
//
// Native encoding hooks: asCode, asCodeEx and FromCode belong to the native
// encoding (code*.cpp); the row view's own refusals are in dataset.cpp.
//
// The variant writers free the object they replace when the variant maps to no
// object (empty or null): the place becomes null and nothing is leaked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "values/name_index.h"
#include "values/scalars.h"

namespace vesk95 {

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
  // Frees the held object; the place becomes null.
  void ClearObject() { SetObject(nullptr, true); }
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
  // Frees the field's object; the field is null (created, null, when missing).
  void ClearObject(std::u16string_view name) { SetObject(name, nullptr, true); }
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
  // Frees the element's object (the last element is removed).
  void ClearObject(int pos) { SetObject(pos, nullptr, true); }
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
