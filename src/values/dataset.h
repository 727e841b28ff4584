// Datasets: field definitions (name, TRtcFieldTypes type, size, required flag),
// rows (each a TRtcArray of the row's values by field position, or none) and a
// current row through which the record accessors read and write field values.
// TRtcDataRow is a view of one row of a dataset that owns nothing; TRtcDataSet
// owns the storage.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "values/containers.h"

namespace vesk95 {

enum TRtcFieldTypes : std::uint8_t {
  ft_Unknown, ft_String, ft_Smallint, ft_Integer, ft_Word, ft_Boolean, ft_Float, ft_Currency,
  ft_BCD, ft_Date, ft_Time, ft_DateTime, ft_Bytes, ft_VarBytes, ft_AutoInc, ft_Blob, ft_Memo,
  ft_Graphic, ft_FmtMemo, ft_ParadoxOle, ft_DBaseOle, ft_TypedBinary, ft_Cursor, ft_FixedChar,
  ft_WideString, ft_Largeint, ft_ADT, ft_Array, ft_Reference, ft_DataSet, ft_OraBlob, ft_OraClob,
  ft_Variant, ft_Interface, ft_IDispatch, ft_Guid, ft_TimeStamp, ft_FMTBcd, ft_FixedWideChar,
  ft_WideMemo, ft_OraTimeStamp, ft_OraInterval, ft_LongWord, ft_Shortint, ft_Byte, ft_Extended,
  ft_Connection, ft_Params, ft_Stream, ft_TimeStampOffset, ft_Object, ft_Single,
};

enum TRtcDataSetAction : std::uint8_t { rds_None, rds_Insert, rds_Update, rds_Delete };

// The field type a write of a value of type typ gives a field of unknown type.
TRtcFieldTypes RtcFieldTypeOf(TRtcValueTypes typ) noexcept;

// The storage of a dataset, shared by its row views.
struct TRtcDataSetStorage {
  bool FieldsCreated = false;  // the field list exists (it may be empty)
  bool RowsCreated = false;    // the row list exists (it may be empty)
  std::vector<std::u16string> Names;
  RtcNameIndex Index;
  std::vector<std::unique_ptr<TRtcArray>> Rows;
  std::vector<TRtcFieldTypes> Types;
  std::vector<std::int32_t> Sizes;
  std::vector<bool> Required;

  int FindField(std::u16string_view name) const;
  int AddField(std::u16string_view name);
  int FindOrAddField(std::u16string_view name);
};

// Access by field name to one row of a dataset. A view made with
// CreateFromRtcDataSet sees the dataset's later changes, has its own Row and must
// not outlive the dataset. The whole-value operations (Clear, CopyFrom, copyOf,
// GetType, TypeCheck, to_Code, from_Code) raise ERtcInfo on a view.
class TRtcDataRow : public TRtcAbsRecord {
public:
  // ERtcInfo "Can not create TRtcDataRow from NIL." when Source is none.
  static std::unique_ptr<TRtcDataRow> CreateFromRtcDataSet(TRtcDataSet* Source);
  // A view of Source (creating its field and row lists when missing) with
  // Source's AutoCreate and current Row.
  explicit TRtcDataRow(TRtcDataSet& Source);
  using TRtcAbsRecord::SetObject;

  std::u16string_view ClassName() const noexcept override { return u"TRtcDataRow"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override;
  bool TypeCheck(TRtcValueTypes typ) const override;
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void Clear() override;

  TRtcValueObject* GetObject(std::u16string_view name) const override;
  int Count() const override { return static_cast<int>(FData->Names.size()); }
  const std::u16string& FieldName(int pos) const override;

  // Field definitions by name: ft_Unknown, 0, false for an unknown name; the
  // writers append an unknown field.
  TRtcFieldTypes FieldType(std::u16string_view name) const;
  void setFieldType(std::u16string_view name, TRtcFieldTypes v);
  std::int32_t FieldSize(std::u16string_view name) const;
  void setFieldSize(std::u16string_view name, std::int32_t v);
  bool FieldRequired(std::u16string_view name) const;
  void setFieldRequired(std::u16string_view name, bool v);
  void SetField(std::u16string_view FldName, TRtcFieldTypes FldType, std::int32_t FldSize = 0, bool FldRequired = false);
  // Field definitions by position (ft_Unknown, 0, false outside the lists).
  TRtcFieldTypes FieldTypeAt(int pos) const;
  std::int32_t FieldSizeAt(int pos) const;
  bool FieldRequiredAt(int pos) const;
  // Position of a field by name, -1 when missing.
  int FieldIndex(std::u16string_view name) const { return FData->FindField(name); }

  int RowCount() const { return static_cast<int>(FData->Rows.size()); }
  int Row() const noexcept { return FRow; }
  // Any value from -1 on; below: ERtcInfo "Can not move to a Row beyond Bof, index out of bounds.".
  void setRow(int v);
  // The current row's values, or none.
  TRtcArray* RowData() const;
  // Replaces the current row's values (the dataset takes the array), appending
  // empty rows up to Row first; Row below 0 raises the Bof error of field writes.
  void setRowData(std::unique_ptr<TRtcArray> v);
  // The values of row r, or none.
  TRtcArray* RowAt(int r) const;

  void First() noexcept { FRow = 0; }
  void Next() noexcept { if (FRow < RowCount()) ++FRow; }
  void Prior() noexcept { if (FRow >= 0) --FRow; }
  bool Bof() const noexcept { return FData->Rows.empty() || FRow < 0; }
  bool Eof() const noexcept { return FData->Rows.empty() || FRow >= RowCount(); }

  // The current row rendered as a record.
  std::u16string GetAsString() const override;
  std::u16string GetAsText() const override;
  std::u16string GetAsWideString() const override;

protected:
  explicit TRtcDataRow(TRtcDataSetStorage* storage) : FData(storage) {}
  std::u16string RenderRow(int r, int kind) const;
  void SetObject(std::u16string_view name, TRtcValueObject* Value, bool asCopy) override;

  TRtcDataSetStorage* FData;
  int FRow = 0;
};

class TRtcDataSet : public TRtcDataRow {
public:
  TRtcDataSet();
  ~TRtcDataSet() override;

  std::u16string_view ClassName() const noexcept override { return u"TRtcDataSet"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return rtc_DataSet; }
  bool TypeCheck(TRtcValueTypes typ) const override;
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  // Empties the field list, the rows and the definitions; Row keeps its value.
  void Clear() override;

  void Insert();
  void Append();
  void Delete();

  // Appends one row (none for an empty row) without moving the current row.
  void AppendRow(std::unique_ptr<TRtcArray> values);
  // Makes room for count more rows (a reader that knows the row count).
  void ReserveRows(int count);
  // True when the field list or the row list exists.
  bool HasData() const noexcept { return FStorage.FieldsCreated || FStorage.RowsCreated; }
  const TRtcDataSetStorage& Storage() const noexcept { return FStorage; }

  // Every row rendered as a record, joined by CR LF; Row is unchanged.
  std::u16string GetAsString() const override;
  std::u16string GetAsText() const override;
  std::u16string GetAsWideString() const override;

  // Native encoding (code*.cpp): a new dataset from one dataset code.
  static std::unique_ptr<TRtcDataSet> FromCode(std::string_view data);
  static std::unique_ptr<TRtcDataSet> FromCode(std::string_view data, int& at, int MaxDepth);

private:
  std::u16string RenderAll(int kind) const;
  TRtcDataSetStorage FStorage;
};

}  // namespace vesk95
