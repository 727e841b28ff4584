// The 52 database field types and the field kinds of the database layer, and the
// one mapping from Firebird column descriptions to field types.
#pragma once

#include <cstdint>
#include <string_view>

namespace vesk95 {

// Ordinals 0 to 51, fixed: the remote field types list the same types in the same order.
enum TFieldType : std::uint8_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
  ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
  ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
  ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
  ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo,
  ftOraTimeStamp, ftOraInterval, ftLongWord, ftShortint, ftByte, ftExtended, ftConnection,
  ftParams, ftStream, ftTimeStampOffset, ftObject, ftSingle,
};
inline constexpr int kFieldTypeCount = 52;

enum TFieldKind : std::uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

// "ftWideString" etc.; "" for a value outside the enumeration.
std::string_view FieldTypeName(TFieldType type);

// True for the types whose fields are read through a blob stream.
bool IsBlobFieldType(TFieldType type);

// A column as IMessageMetadata describes it (type code without the null bit).
struct TFbColumnDescription {
  unsigned sqlType = 0;
  int subType = 0;
  int scale = 0;
  unsigned length = 0;   // bytes
  unsigned charSet = 0;  // character set id (0 NONE, 1 OCTETS, 4 UTF8)
};

// The field type of a Firebird column (the mapping table is in field_types.cpp).
TFieldType MapFirebirdType(const TFbColumnDescription& column);

// The size the layer reports for a field: characters for text columns (bytes for
// binary ones), the number of decimals for BCD columns, 0 otherwise.
int FieldSizeOf(const TFbColumnDescription& column, TFieldType type);

}  // namespace vesk95
