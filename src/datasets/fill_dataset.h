// FillRtcDataSet: copies an open database result into a dataset value, first the
// field definitions, then every record as one row.
//
// Field types map by ordinal (database field type n -> TRtcFieldTypes n); the
// target's field type decides how a non-blob value is read and stored:
//   wide text  (ft_String, ft_Memo, ft_FmtMemo, ft_FixedChar, ft_WideString,
//               ft_FixedWideChar, ft_WideMemo)               -> text value
//   string     (ft_Bytes, ft_VarBytes, ft_Blob, ft_Graphic, ft_ParadoxOle,
//               ft_DBaseOle, ft_TypedBinary, ft_OraBlob, ft_OraClob, ft_Variant,
//               ft_Interface, ft_IDispatch, ft_Guid, ft_OraInterval,
//               ft_TimeStampOffset, ft_Object)                -> string value
//   currency   (ft_Currency, ft_BCD, ft_FMTBcd)               -> currency value
//   date-time  (ft_Date, ft_Time, ft_DateTime, ft_TimeStamp,
//               ft_OraTimeStamp)                              -> date-time value
//   variant    (every other type)                             -> the variant's value
// Blob fields (memos included) always arrive as byte-stream values holding the
// blob's bytes; a graphic or typed-binary blob whose field has the graphic header
// flag loses a leading 8-byte header (count 1, type 0x100, length of the rest,
// little-endian) when it has one. Null values leave the row's field null.
#pragma once

#include <vector>

#include "datasets/source.h"
#include "base/exception.h"
#include "values/dataset.h"

namespace vesk95 {

VESK95_DECLARE_EXCEPTION(ERtcDB, Exception);

// Copies Source into Target. RedefineFields: clear Target and define its fields
// from Source first. DataFieldsOnly: leave out fields of any kind but fkData.
// Raises ERtcDB "Unknown or unsupported Field Type" for a field type above 51,
// the value model's conversion error for an unsupported variant, and the source's
// own errors unchanged; rows filled before a failure stay.
void FillRtcDataSet(IDataSetSource& Source, TRtcDataSet& Target, bool RedefineFields, bool DataFieldsOnly);

// The two steps of FillRtcDataSet, for a writer that walks the source itself.
// DefineRtcDataSetFields clears Target and defines its fields from Source.
// FillRtcDataSetRow appends one row to Target and copies the source's current
// record into it; sources starts empty and keeps the source field of each
// target field from one row to the next.
void DefineRtcDataSetFields(IDataSetSource& Source, TRtcDataSet& Target, bool DataFieldsOnly);
void FillRtcDataSetRow(IDataSetSource& Source, TRtcDataSet& Target, std::vector<ISourceField*>& sources,
                       bool DataFieldsOnly);

}  // namespace vesk95
