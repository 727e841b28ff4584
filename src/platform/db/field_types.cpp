// The field type names and the one table that maps Firebird column types to field types.
#include "platform/db/field_types.h"

#include <array>

#include "platform/db/fb_message.h"

namespace vesk95 {
namespace {

constexpr std::array<std::string_view, kFieldTypeCount> kNames = {
    "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord", "ftBoolean", "ftFloat",
    "ftCurrency", "ftBCD", "ftDate", "ftTime", "ftDateTime", "ftBytes", "ftVarBytes",
    "ftAutoInc", "ftBlob", "ftMemo", "ftGraphic", "ftFmtMemo", "ftParadoxOle", "ftDBaseOle",
    "ftTypedBinary", "ftCursor", "ftFixedChar", "ftWideString", "ftLargeint", "ftADT",
    "ftArray", "ftReference", "ftDataSet", "ftOraBlob", "ftOraClob", "ftVariant",
    "ftInterface", "ftIDispatch", "ftGuid", "ftTimeStamp", "ftFMTBcd", "ftFixedWideChar",
    "ftWideMemo", "ftOraTimeStamp", "ftOraInterval", "ftLongWord", "ftShortint", "ftByte",
    "ftExtended", "ftConnection", "ftParams", "ftStream", "ftTimeStampOffset", "ftObject",
    "ftSingle",
};

using namespace fbi;

// Which column gets which field type. A row matches when the type code is equal and
// the condition holds; the first matching row wins.
enum class When { Always, Octets, Text, ScaleZero, Scale1To4, ScaleOver4, SubTypeText };

struct MappingRow {
  unsigned sqlType;
  When when;
  TFieldType fieldType;
};

constexpr MappingRow kMapping[] = {
    {kVarying, When::Octets, ftVarBytes},      // VARCHAR CHARACTER SET OCTETS
    {kVarying, When::Always, ftWideString},    // VARCHAR
    {kText, When::Octets, ftBytes},            // CHAR CHARACTER SET OCTETS
    {kText, When::Always, ftFixedWideChar},    // CHAR
    {kShort, When::ScaleZero, ftSmallint},     // SMALLINT
    {kShort, When::Scale1To4, ftBCD},          // NUMERIC/DECIMAL(1..4, 1..4)
    {kShort, When::ScaleOver4, ftFMTBcd},
    {kLong, When::ScaleZero, ftInteger},       // INTEGER
    {kLong, When::Scale1To4, ftBCD},           // NUMERIC/DECIMAL(5..9, 1..4)
    {kLong, When::ScaleOver4, ftFMTBcd},
    {kInt64, When::ScaleZero, ftLargeint},     // BIGINT
    {kInt64, When::Scale1To4, ftBCD},          // NUMERIC/DECIMAL(10..18, 1..4)
    {kInt64, When::ScaleOver4, ftFMTBcd},      // more than 4 decimals: read as currency, rounded
    {kDouble, When::Always, ftFloat},          // DOUBLE PRECISION
    {kFloat, When::Always, ftFloat},           // FLOAT
    {kDate, When::Always, ftDate},             // DATE
    {kTime, When::Always, ftTime},             // TIME
    {kTimestamp, When::Always, ftDateTime},    // TIMESTAMP
    {kBoolean, When::Always, ftBoolean},       // BOOLEAN
    {kBlob, When::SubTypeText, ftWideMemo},    // BLOB SUB_TYPE TEXT
    {kBlob, When::Always, ftBlob},             // BLOB SUB_TYPE BINARY and others
    {kArray, When::Always, ftArray},           // arrays (not readable)
};

bool Holds(When when, const TFbColumnDescription& c) {
  switch (when) {
    case When::Always: return true;
    case When::Octets: return c.charSet == kCharSetOctets;
    case When::Text: return c.charSet != kCharSetOctets;
    case When::ScaleZero: return c.scale == 0;
    case When::Scale1To4: return c.scale < 0 && c.scale >= -4;
    case When::ScaleOver4: return c.scale < -4;
    case When::SubTypeText: return c.subType == 1;
  }
  return false;
}

}  // namespace

std::string_view FieldTypeName(TFieldType type) {
  return type < kFieldTypeCount ? kNames[type] : std::string_view{};
}

bool IsBlobFieldType(TFieldType type) {
  switch (type) {
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle:
    case ftDBaseOle: case ftTypedBinary: case ftOraBlob: case ftOraClob: case ftWideMemo:
      return true;
    default:
      return false;
  }
}

TFieldType MapFirebirdType(const TFbColumnDescription& column) {
  for (const MappingRow& row : kMapping)
    if (row.sqlType == column.sqlType && Holds(row.when, column)) return row.fieldType;
  return ftUnknown;
}

int FieldSizeOf(const TFbColumnDescription& column, TFieldType type) {
  switch (type) {
    case ftWideString: case ftFixedWideChar: case ftString: case ftFixedChar:
      // UTF8 columns take up to 4 bytes per character.
      return static_cast<int>(column.charSet == 4 ? column.length / 4 : column.length);
    case ftBytes: case ftVarBytes:
      return static_cast<int>(column.length);
    case ftBCD: case ftFMTBcd:
      return -column.scale;
    default:
      return 0;
  }
}

}  // namespace vesk95
