// The typed properties shared by the holder, records and arrays: one mixin over
// the index that picks a child place (none for the holder, a field name for a
// record, a position for an array).
//
// TRtcTypedAccess<Self, Index...> sits between TRtcValueObject and Self (CRTP).
// Self supplies the place primitives:
//   TRtcValueObject* GetObject(Index...) const;
//   void SetObject(Index..., std::unique_ptr<TRtcValueObject>);
//   bool AutoCreate() const;
// Readers convert the object at the place (a holder there answers with its own
// property, none gives the type's null value); writers keep a scalar of the
// right class and replace any other scalar; container writers store a deep copy.
// The members are defined in value.cpp and instantiated there for the three
// index forms only.
//
// Threads and ownership as for the containers: one thread at a time, the
// container owns what it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "values/scalars.h"

namespace vesk95 {

template <class Self, class... Index>
class TRtcTypedAccess : public TRtcValueObject {
public:
  bool asBoolean(Index... idx) const;                void setAsBoolean(Index... idx, bool v);
  std::int32_t asInteger(Index... idx) const;        void setAsInteger(Index... idx, std::int32_t v);
  std::uint32_t asCardinal(Index... idx) const;      void setAsCardinal(Index... idx, std::uint32_t v);
  std::int64_t asLargeInt(Index... idx) const;       void setAsLargeInt(Index... idx, std::int64_t v);
  std::int64_t asOID(Index... idx) const;            void setAsOID(Index... idx, std::int64_t v);
  double asFloat(Index... idx) const;                void setAsFloat(Index... idx, double v);
  Currency asCurrency(Index... idx) const;           void setAsCurrency(Index... idx, Currency v);
  TDateTime asDateTime(Index... idx) const;          void setAsDateTime(Index... idx, TDateTime v);
  std::u16string asString(Index... idx) const;       void setAsString(Index... idx, std::u16string_view v);
  std::u16string asWideString(Index... idx) const;   void setAsWideString(Index... idx, std::u16string_view v);
  std::u16string asText(Index... idx) const;         void setAsText(Index... idx, std::u16string_view v);
  std::u16string asVarName(Index... idx) const;      void setAsVarName(Index... idx, std::u16string_view v);
  std::u16string asException(Index... idx) const;    void setAsException(Index... idx, std::u16string_view v);
  std::int64_t asErrorCode(Index... idx) const;      void setAsErrorCode(Index... idx, std::int64_t v);
  std::u16string asErrorMessage(Index... idx) const; void setAsErrorMessage(Index... idx, std::u16string_view v);
  TRtcValue* asErrorData(Index... idx);              void setAsErrorData(Index... idx, const TRtcValueObject* v);
  RtcByteArray asByteArray(Index... idx) const;      void setAsByteArray(Index... idx, const RtcByteArray& v);
  TMemoryStream* asByteStream(Index... idx);         void setAsByteStream(Index... idx, const TMemoryStream* v);
  void* asLinkedObject(Index... idx) const;          void setAsLinkedObject(Index... idx, void* v);
  TVariant Value(Index... idx) const;                void setValue(Index... idx, const TVariant& v);
  TVariant asValue(Index... idx) const { return Value(idx...); }
  void setAsValue(Index... idx, const TVariant& v) { setValue(idx..., v); }

  // Container properties: the reader gives the held container (or with
  // AutoCreate a new empty one); the writer stores a deep copy (none: null).
  TRtcArray* asArray(Index... idx);                  void setAsArray(Index... idx, const TRtcArray* v);
  TRtcRecord* asRecord(Index... idx);                void setAsRecord(Index... idx, const TRtcRecord* v);
  TRtcDataSet* asDataSet(Index... idx);              void setAsDataSet(Index... idx, const TRtcDataSet* v);
  TRtcFunctionInfo* asFunction(Index... idx);        void setAsFunction(Index... idx, const TRtcFunctionInfo* v);

  // A new empty container or stream at the place (AutoCreate passed on).
  TRtcArray* NewArray(Index... idx);
  TRtcRecord* NewRecord(Index... idx);
  TRtcDataSet* NewDataSet(Index... idx);
  TRtcFunctionInfo* NewFunction(Index... idx, std::u16string_view func_name);
  TMemoryStream* NewByteStream(Index... idx);

private:
  Self& self() noexcept { return static_cast<Self&>(*this); }
  const Self& self() const noexcept { return static_cast<const Self&>(*this); }
};

}  // namespace vesk95
