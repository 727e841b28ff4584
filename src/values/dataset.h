// Datasets: field definitions (name, TRtcFieldTypes type, size, required flag),
// rows (each a TRtcArray of the row's values by field position, or none) and a
// current row through which the record accessors read and write field values.
// TRtcDataRow is a view of one row of a dataset that owns nothing; TRtcDataSet
// owns the storage.
//
// Compact rows. A decoded dataset keeps each row as a run of fixed-size cells
// (TRtcCell) in one list per dataset, its texts in the dataset's text arena,
// instead of one value object per value and one array per row. A cell holds
// a scalar in place or owns an object (a record, array, dataset, byte array,
// exception ...). The first request for a cell's object (GetObject, and so every
// typed reader and writer) turns that cell into an object cell; a request for
// the row's array (RowAt, RowData) or a field assignment turns the whole row
// into a TRtcArray holding the same objects. Either way the values, their
// objects once handed out, and the code written stay as they were; only the
// memory differs. The writer and other readers that take each value once
// (CellsAt, TextView) read the cells without making objects. Since a const
// reader may turn a cell into an object, reads of one dataset belong to one
// thread at a time too, like every other use of a value tree.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "values/containers.h"
#include "values/text_arena.h"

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

// One value of a compact row (16 bytes). isObject: object is owned by the
// dataset and is the value. Otherwise type rtc_Null is empty, and the value is
// in place: Boolean (0 or 1), Integer, Cardinal, LargeInt, OID and Currency (its
// raw number) in i, Float and DateTime in f, String, Text and WideString as len
// units at text (in the dataset's text arena).
struct TRtcCell {
  union {
    std::int64_t i;
    double f;
    const char16_t* text;
    TRtcValueObject* object;
  };
  std::uint32_t len = 0;
  TRtcValueTypes type = rtc_Null;
  bool isObject = false;

  TRtcCell() noexcept : i(0) {}
  // The text of a String, Text or WideString cell.
  std::u16string_view textView() const noexcept { return {text, len}; }
};

// The cells of the compact rows of one dataset and the arena of their texts.
// Frees the objects its cells own.
struct TRtcRowCells {
  std::vector<TRtcCell> Cells;
  TRtcTextArena Texts;

  TRtcRowCells() = default;
  TRtcRowCells(const TRtcRowCells&) = delete;
  TRtcRowCells& operator=(const TRtcRowCells&) = delete;
  TRtcRowCells(TRtcRowCells&& o) noexcept : Cells(std::move(o.Cells)), Texts(std::move(o.Texts)) { o.Cells.clear(); }
  TRtcRowCells& operator=(TRtcRowCells&& o) noexcept;
  ~TRtcRowCells() { Clear(); }
  // Frees the owned objects of cells [first, first + count) and empties them.
  void Release(std::size_t first, std::size_t count) noexcept;
  // Frees every cell. The room of a large cell list stays with the thread
  // (one list at most) for the next Reserve on it that fits, so that decoding
  // one large table after another reuses memory already in use instead of
  // fresh pages each time.
  void Clear() noexcept;
  // Room for count more cells.
  void Reserve(std::size_t count);
};

// Frees the room of cell lists the calling thread keeps (after a large request).
void RtcFreeKeptCells() noexcept;

// One row of a dataset: a TRtcArray (or none), or a compact row of Count cells
// from First in the dataset's cells.
struct TRtcRowSlot {
  std::unique_ptr<TRtcArray> Values;
  std::uint32_t First = 0;
  std::int32_t Count = -1;  // -1: not compact

  bool compact() const noexcept { return Count >= 0; }
};

// The storage of a dataset, shared by its row views.
struct TRtcDataSetStorage {
  bool FieldsCreated = false;  // the field list exists (it may be empty)
  bool RowsCreated = false;    // the row list exists (it may be empty)
  std::vector<std::u16string> Names;
  RtcNameIndex Index;
  std::vector<TRtcRowSlot> Rows;
  TRtcRowCells Cells;
  std::vector<TRtcFieldTypes> Types;
  std::vector<std::int32_t> Sizes;
  std::vector<bool> Required;

  int FindField(std::u16string_view name) const;
  int AddField(std::u16string_view name);
  int FindOrAddField(std::u16string_view name);

  // The cells of row r when it is compact, else none (and compact false).
  std::span<const TRtcCell> CellsOf(int r, bool& compact) const noexcept;
  // The object of cell f of compact row r (the cell becomes an object cell), or none.
  TRtcValueObject* CellObject(int r, int f);
  // Turns compact row r into a TRtcArray of the same objects and returns it.
  TRtcArray* ExpandRow(int r);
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
  // The values of row r, or none (a compact row becomes an array first).
  TRtcArray* RowAt(int r) const;
  // The cells of row r without making objects: true and the cells when the
  // row is compact; false when it is an array (RowAt) or none.
  bool CellsAt(int r, std::span<const TRtcCell>& cells) const noexcept;
  // The text of a field of the current row without copying it: true when it
  // holds a String, Text or WideString (in a cell or as an object).
  bool TextView(std::u16string_view name, std::u16string_view& text) const;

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
  // The decoder's compact rows: BeginCompactRow appends an empty compact row,
  // AppendCell a cell to the last row (the caller fills it), Texts is the arena
  // for its texts; ReserveCells makes room for count more cells.
  void BeginCompactRow();
  TRtcCell& AppendCell() {
    TRtcCell& c = FStorage.Cells.Cells.emplace_back();
    ++FStorage.Rows.back().Count;
    return c;
  }
  TRtcTextArena& Texts() noexcept { return FStorage.Cells.Texts; }
  void ReserveCells(std::size_t count) { FStorage.Cells.Reserve(count); }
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
