// The containers of the remote value tree: the single-value holder (TRtcValue,
// TRtcValueResult), records of named fields (TRtcRecord) and arrays of values by
// position (TRtcArray), each with its typed properties.
//
// Ownership: a container owns every object it holds; copies are deep. Objects
// are not thread-safe; a value tree belongs to one thread at a time.
//
// Assigning objects. The std::unique_ptr overloads of SetObject are the public
// form: the object is taken (and freed if the assignment fails); a null
// unique_ptr frees what is held, as ClearObject does. ExtractObject returns the
// held object to the caller and leaves the place null. The typed properties
// (typed_access.h) are built on these.
//
// Inside the model, the protected SetObject(..., TRtcValueObject* Value, bool
// asCopy) is the primitive: asCopy true stores a deep copy and the caller keeps
// Value; asCopy false hands Value over on success (on failure the caller still
// owns it), and a none Value with asCopy false releases the held object to the
// caller without freeing it.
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
#include "values/typed_access.h"

namespace vesk95 {

// ---- Holder -------------------------------------------------------------------

// Abstract holder of one value: the typed properties over GetObject / SetObject.
class TRtcAbsValue : public TRtcTypedAccess<TRtcAbsValue> {
public:
  bool AutoCreate() const noexcept { return FAutoCreate; }
  void setAutoCreate(bool v) noexcept { FAutoCreate = v; }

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

  // Makes the value an empty exception value (keeping an existing one, emptied)
  // and returns its text (empty).
  std::u16string NewException();

  // Native encoding of the held value (code*.cpp).
  std::u16string asCode() const;
  void setAsCode(std::u16string_view code);
  RtcByteArray asCodeEx() const;
  void setAsCodeEx(const RtcByteArray& code);

protected:
  virtual void SetObject(TRtcValueObject* Value, bool asCopy) = 0;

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

  TRtcValueObject* GetObject() const override { return FValue.get(); }
  void Clear() override { FValue.reset(); }

  // Native encoding (code*.cpp): a new holder from one code.
  static std::unique_ptr<TRtcValue> FromCode(std::string_view data);
  static std::unique_ptr<TRtcValue> FromCode(std::string_view data, int& at, int MaxDepth);

protected:
  void SetObject(TRtcValueObject* Value, bool asCopy) override;

private:
  // A record or array slot that holds a holder passes its assignment on.
  friend class TRtcRecord;
  friend class TRtcArray;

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
class TRtcAbsRecord : public TRtcTypedAccess<TRtcAbsRecord, std::u16string_view> {
public:
  using TRtcValueObject::isType;

  bool AutoCreate() const noexcept { return FAutoCreate; }
  void setAutoCreate(bool v) noexcept { FAutoCreate = v; }

  virtual TRtcValueObject* GetObject(std::u16string_view name) const = 0;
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

  // Native code of one field, or the null code when it has none (code*.cpp).
  std::u16string asCode(std::u16string_view name) const;
  RtcByteArray asCodeEx(std::u16string_view name) const;

  // Renderings: "(" + "name=text" of every non-null field joined by "; " + ")".
  virtual std::u16string GetAsString() const;
  virtual std::u16string GetAsText() const;
  virtual std::u16string GetAsWideString() const;

protected:
  virtual void SetObject(std::u16string_view name, TRtcValueObject* Value, bool asCopy) = 0;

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

protected:
  void SetObject(std::u16string_view name, TRtcValueObject* Value, bool asCopy) override;

private:
  std::vector<Entry> FFields;
  RtcNameIndex FIndex;
};

// ---- Arrays -------------------------------------------------------------------

// Abstract access by position: the typed properties over GetObject / SetObject.
class TRtcAbsArray : public TRtcTypedAccess<TRtcAbsArray, int> {
public:
  using TRtcValueObject::isType;

  bool AutoCreate() const noexcept { return FAutoCreate; }
  void setAutoCreate(bool v) noexcept { FAutoCreate = v; }

  virtual TRtcValueObject* GetObject(int pos) const = 0;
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

  // Native code of one element, or the null code when it has none (code*.cpp).
  std::u16string asCode(int pos) const;
  RtcByteArray asCodeEx(int pos) const;

  // Renderings: the text readers of all elements concatenated.
  std::u16string GetAsString() const;
  std::u16string GetAsText() const;
  std::u16string GetAsWideString() const;

protected:
  virtual void SetObject(int pos, TRtcValueObject* Value, bool asCopy) = 0;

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
  void Clear() override { FValues.clear(); }
  int Count() const override { return static_cast<int>(FValues.size()); }

  // The object at a position (none outside 0 .. Count-1), without a virtual call.
  TRtcValueObject* ObjectAt(int pos) const noexcept {
    return pos >= 0 && pos < Count() ? FValues[static_cast<std::size_t>(pos)].get() : nullptr;
  }
  // Appends one element (null for an empty element).
  void AppendObject(std::unique_ptr<TRtcValueObject> Value) { FValues.push_back(std::move(Value)); }
  void Reserve(int count) { if (count > 0) FValues.reserve(static_cast<std::size_t>(count)); }

protected:
  void SetObject(int pos, TRtcValueObject* Value, bool asCopy) override;

private:
  // A dataset row is stored as an array and takes the row view's assignment.
  friend class TRtcDataRow;

  std::vector<std::unique_ptr<TRtcValueObject>, TRtcValueAllocator<std::unique_ptr<TRtcValueObject>>> FValues;
};

// The three index forms, instantiated once in value.cpp.
extern template class TRtcTypedAccess<TRtcAbsValue>;
extern template class TRtcTypedAccess<TRtcAbsRecord, std::u16string_view>;
extern template class TRtcTypedAccess<TRtcAbsArray, int>;

}  // namespace vesk95
