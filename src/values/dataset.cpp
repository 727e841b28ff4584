// Datasets and row views: field definitions, the current row, cursor and row
// operations, copies and renderings; compact rows and their cells.
#include "values/dataset.h"

#include <limits>

namespace vesk95 {

namespace {

// Returned by reference from FieldName for positions outside the field list, so it has to be a
// static object rather than a temporary.
const std::u16string kEmptyName;

// A new object of the value a cell holds in place (none for an empty cell).
std::unique_ptr<TRtcValueObject> ScalarOfCell(const TRtcCell& c) {
  // The type picks the object. The integer kinds, Currency included, all read the integer slot
  // c.i, while Float and DateTime read c.f. Text kinds copy the cell's text into a string the new
  // object owns. An empty cell, or any type not listed, gives null, and both CellObject and
  // ExpandRow accept that.
  switch (c.type) {
    case rtc_Boolean: return std::make_unique<TRtcBooleanValue>(c.i != 0);
    case rtc_Integer: return std::make_unique<TRtcIntegerValue>(static_cast<std::int32_t>(c.i));
    case rtc_Cardinal: return std::make_unique<TRtcCardinalValue>(static_cast<std::uint32_t>(c.i));
    case rtc_LargeInt: return std::make_unique<TRtcLargeIntValue>(c.i);
    case rtc_OID: return std::make_unique<TRtcOIDValue>(c.i);
    case rtc_Float: return std::make_unique<TRtcFloatValue>(c.f);
    case rtc_Currency: return std::make_unique<TRtcCurrencyValue>(Currency{c.i});
    case rtc_DateTime: return std::make_unique<TRtcDateTimeValue>(c.f);
    case rtc_String: return std::make_unique<TRtcStringValue>(std::u16string(c.textView()));
    case rtc_Text: return std::make_unique<TRtcTextValue>(std::u16string(c.textView()));
    case rtc_WideString: return std::make_unique<TRtcWideStringValue>(std::u16string(c.textView()));
    default: return nullptr;
  }
}

// A deep copy of a cell's value as an object.
std::unique_ptr<TRtcValueObject> CopyOfCell(const TRtcCell& c) {
  // Object cells are deep-copied with copyOf. Scalar cells get a fresh object, so unlike
  // CellObject the source cell is left as it is.
  return c.isObject ? c.object->copyOf() : ScalarOfCell(c);
}

bool IsTextType(TRtcValueTypes t) noexcept { return t == rtc_String || t == rtc_Text || t == rtc_WideString; }

// Throws ERtcInfo naming the method; used by the row-view overrides that make no sense for a view.
[[noreturn]] void NotForRowView(const char* what) {
  throw ERtcInfo(std::string(what) + " method not available for TRtcDataRow");
}

}  // namespace

// Cardinal, LargeInt and OID all map to ft_Largeint. Exception and Text map to ft_String, and both
// byte kinds map to ft_Blob. Every other type gives ft_Unknown, which SetObject takes as nothing
// to record.
TRtcFieldTypes RtcFieldTypeOf(TRtcValueTypes typ) noexcept {
  switch (typ) {
    case rtc_Exception: case rtc_Text: case rtc_String: return ft_String;
    case rtc_Array: return ft_Array;
    case rtc_Record: return ft_ADT;
    case rtc_DataSet: return ft_DataSet;
    case rtc_WideString: return ft_WideString;
    case rtc_Boolean: return ft_Boolean;
    case rtc_Integer: return ft_Integer;
    case rtc_Cardinal: case rtc_LargeInt: case rtc_OID: return ft_Largeint;
    case rtc_Float: return ft_Float;
    case rtc_Currency: return ft_Currency;
    case rtc_DateTime: return ft_DateTime;
    case rtc_ByteStream: case rtc_ByteArray: return ft_Blob;
    default: return ft_Unknown;
  }
}

// ---- Cells ---------------------------------------------------------------------------

TRtcRowCells& TRtcRowCells::operator=(TRtcRowCells&& o) noexcept {
  // Clear releases the objects this list owns before taking o's cells. Clearing o.Cells afterwards
  // ensures o no longer lists cells whose objects now belong here.
  if (this != &o) {
    Clear();
    Cells = std::move(o.Cells);
    Texts = std::move(o.Texts);
    o.Cells.clear();
  }
  return *this;
}

// Deletes the objects owned by cells [first, first + count) and resets those cells to empty ones.
// The list keeps its length, so the First offsets of the other rows stay valid.
void TRtcRowCells::Release(std::size_t first, std::size_t count) noexcept {
  for (std::size_t k = first; k < first + count; ++k) {
    TRtcCell& c = Cells[k];
    if (c.isObject) delete c.object;
    c = TRtcCell();
  }
}

namespace {
// Cell lists of at least this many cells are kept for reuse when freed, up to
// kKeptCellsMost cells.
constexpr std::size_t kKeptCellsLeast = std::size_t{1} << 16;
constexpr std::size_t kKeptCellsMost = std::size_t{1} << 22;
// One spare cell vector per thread: Clear hands large vectors to it and Reserve takes it back.
thread_local std::vector<TRtcCell> tKeptCells;
}  // namespace

// After the release the vector keeps its capacity. If that capacity lies between 65536 and 4194304
// cells and is larger than the current spare, the vector becomes the spare. For example, capacity
// 100000 with no spare is kept.
void TRtcRowCells::Clear() noexcept {
  Release(0, Cells.size());
  Cells.clear();
  Texts.Clear();
  const std::size_t room = Cells.capacity();
  if (room >= kKeptCellsLeast && room <= kKeptCellsMost && room > tKeptCells.capacity()) {
    // The swap moves the old spare into Cells, and the next line frees it.
    tKeptCells.swap(Cells);
    std::vector<TRtcCell>().swap(Cells);
  }
}

void TRtcRowCells::Reserve(std::size_t count) {
  const std::size_t need = Cells.size() + count;
  // Only an empty list lacking room takes the spare, and only when the spare alone is big enough.
  // For example, need 70000 with a spare of 131072 swaps, and the reserve below then does nothing.
  if (Cells.empty() && Cells.capacity() < need && tKeptCells.capacity() >= need) Cells.swap(tKeptCells);
  Cells.reserve(need);
}

// Frees this thread's spare vector.
void RtcFreeKeptCells() noexcept { std::vector<TRtcCell>().swap(tKeptCells); }

// ---- Storage ------------------------------------------------------------------------

std::span<const TRtcCell> TRtcDataSetStorage::CellsOf(int r, bool& compact) const noexcept {
  // A compact row gives a span over its Count cells starting at First in the shared list. Any
  // other row gives an empty span with compact false. The span points into the shared vector, so
  // it is valid only until that vector reallocates.
  const TRtcRowSlot& slot = Rows[static_cast<std::size_t>(r)];
  compact = slot.compact();
  if (!compact) return {};
  return {Cells.Cells.data() + slot.First, static_cast<std::size_t>(slot.Count)};
}

// The caller ensures r is in range and the row is compact. A field index at or past Count gives
// null. A scalar cell is turned in place into an object cell, so later calls return the same
// object and Release deletes it. An empty cell gives null and stays unchanged.
TRtcValueObject* TRtcDataSetStorage::CellObject(int r, int f) {
  const TRtcRowSlot& slot = Rows[static_cast<std::size_t>(r)];
  if (f < 0 || f >= slot.Count) return nullptr;
  TRtcCell& c = Cells.Cells[slot.First + static_cast<std::size_t>(f)];
  if (c.isObject) return c.object;
  std::unique_ptr<TRtcValueObject> obj = ScalarOfCell(c);
  if (!obj) return nullptr;
  c.object = obj.release();
  c.isObject = true;
  return c.object;
}

// Object cells hand their objects to the array, and the cell is reset so Release will not delete
// them again. Scalar cells get new objects and empty cells append null. The emptied cells stay in
// the shared list, keeping the offsets of other rows.
TRtcArray* TRtcDataSetStorage::ExpandRow(int r) {
  TRtcRowSlot& slot = Rows[static_cast<std::size_t>(r)];
  auto values = std::make_unique<TRtcArray>();
  values->Reserve(slot.Count);
  for (std::int32_t k = 0; k < slot.Count; ++k) {
    TRtcCell& c = Cells.Cells[slot.First + static_cast<std::size_t>(k)];
    std::unique_ptr<TRtcValueObject> obj;
    if (c.isObject)
      obj.reset(c.object);
    else
      obj = ScalarOfCell(c);
    c = TRtcCell();
    values->AppendObject(std::move(obj));
  }
  slot.Values = std::move(values);
  slot.Count = -1;
  return slot.Values.get();
}

// Gives -1 for an unknown name, which callers test with f < 0.
int TRtcDataSetStorage::FindField(std::u16string_view name) const {
  return Index.Find(name, static_cast<int>(Names.size()), [this](int i) -> std::u16string_view { return Names[i]; });
}

// Appends without checking for duplicates, so callers look the name up first, as FindOrAddField
// does. Index.Added is given the new count so it can take in the new name.
int TRtcDataSetStorage::AddField(std::u16string_view name) {
  FieldsCreated = true;
  Names.emplace_back(name);
  Index.Added(static_cast<int>(Names.size()), [this](int i) -> std::u16string_view { return Names[i]; });
  return static_cast<int>(Names.size()) - 1;
}

int TRtcDataSetStorage::FindOrAddField(std::u16string_view name) {
  const int f = FindField(name);
  return f >= 0 ? f : AddField(name);
}

// ---- Row view -----------------------------------------------------------------------

TRtcDataRow::TRtcDataRow(TRtcDataSet& Source) : FData(Source.FData), FRow(Source.FRow) {
  // The view points at the dataset's storage and copies its current row. Moving the view therefore
  // leaves the dataset's row alone, and the dataset must outlive the view.
  FData->FieldsCreated = true;
  FData->RowsCreated = true;
  FAutoCreate = Source.AutoCreate();
}

std::unique_ptr<TRtcDataRow> TRtcDataRow::CreateFromRtcDataSet(TRtcDataSet* Source) {
  if (!Source) throw ERtcInfo("Can not create TRtcDataRow from NIL.");
  return std::make_unique<TRtcDataRow>(*Source);
}

void TRtcDataRow::CopyFrom(const TRtcValueObject&) { NotForRowView("CopyFrom"); }
TRtcValueTypes TRtcDataRow::GetType() const { NotForRowView("GetType"); }
bool TRtcDataRow::TypeCheck(TRtcValueTypes) const { NotForRowView("TypeCheck"); }
std::unique_ptr<TRtcValueObject> TRtcDataRow::copyOf() const { NotForRowView("copyOf"); }
void TRtcDataRow::Clear() { NotForRowView("Clear"); }

const std::u16string& TRtcDataRow::FieldName(int pos) const {
  // A position outside the field list gives the shared empty name.
  return pos >= 0 && pos < Count() ? FData->Names[pos] : kEmptyName;
}

// Gives null when nothing was created, the row is out of range, the slot is empty or the field is
// unknown. On a compact row the read turns the cell into an object through CellObject, so this
// const call changes storage.
TRtcValueObject* TRtcDataRow::GetObject(std::u16string_view name) const {
  if (!FData->FieldsCreated || !FData->RowsCreated) return nullptr;
  if (FRow < 0 || FRow >= RowCount()) return nullptr;
  const TRtcRowSlot& slot = FData->Rows[FRow];
  if (!slot.Values && !slot.compact()) return nullptr;
  const int f = FData->FindField(name);
  if (f < 0) return nullptr;
  return slot.compact() ? FData->CellObject(FRow, f) : slot.Values->GetObject(f);
}

// Gives a view of the text of String, Text or WideString values without copying. The view points
// into storage and lasts only while that cell or object is unchanged. Any other type, or a missing
// field or row, gives false.
bool TRtcDataRow::TextView(std::u16string_view name, std::u16string_view& text) const {
  if (FRow < 0 || FRow >= RowCount()) return false;
  const int f = FData->FindField(name);
  if (f < 0) return false;
  const TRtcRowSlot& slot = FData->Rows[FRow];
  const TRtcValueObject* obj = nullptr;
  if (slot.compact()) {
    if (f >= slot.Count) return false;
    const TRtcCell& c = FData->Cells.Cells[slot.First + static_cast<std::size_t>(f)];
    if (!c.isObject) {
      if (!IsTextType(c.type)) return false;
      text = c.textView();
      return true;
    }
    obj = c.object;
  } else if (slot.Values) {
    obj = slot.Values->ObjectAt(f);
  }
  if (!obj || !IsTextType(obj->GetType())) return false;
  // The static_cast relies on every object of a text type deriving from TRtcTextualValue.
  text = static_cast<const TRtcTextualValue*>(obj)->value();
  return true;
}

// A null Value for an unknown field, or for a row past the end, does nothing, so clearing a value
// never creates fields or rows.
void TRtcDataRow::SetObject(std::u16string_view name, TRtcValueObject* Value, bool asCopy) {
  if (FRow < 0) throw ERtcInfo("TRtcDataSet.SetObject: Row index beyond Bof.");
  if (name.empty())
    throw ERtcInfo("TRtcDataSet.SetObject: Fields without a name not allowed. Set Field Data by using a Field Name.");
  int f = FData->FindField(name);
  if (!Value && (f < 0 || FRow >= RowCount())) return;
  const TRtcValueTypes valueType = Value ? Value->GetType() : rtc_Null;
  if (f < 0) f = FData->AddField(name);
  FData->RowsCreated = true;
  // Rows grow up to FRow with empty slots. For example, with 2 rows and FRow 5, slots 2 to 5 are
  // added.
  if (FRow >= RowCount()) FData->Rows.resize(static_cast<std::size_t>(FRow) + 1);
  // A compact row is first turned into an array so it can take an object.
  if (FData->Rows[FRow].compact()) FData->ExpandRow(FRow);
  std::unique_ptr<TRtcArray>& row = FData->Rows[FRow].Values;
  // With no array yet and a null Value, no array is created.
  if (row) {
    row->SetObject(f, Value, asCopy);
  } else if (Value) {
    auto values = std::make_unique<TRtcArray>();
    values->SetObject(f, Value, asCopy);
    row = std::move(values);
  }
  // A field's type is recorded only while it is still ft_Unknown, so later values of other types
  // do not change it. Types is padded with ft_Unknown up to f.
  if (Value && FieldTypeAt(f) == ft_Unknown) {
    const TRtcFieldTypes t = RtcFieldTypeOf(valueType);
    if (t != ft_Unknown) {
      if (FData->Types.size() <= static_cast<std::size_t>(f)) FData->Types.resize(static_cast<std::size_t>(f) + 1, ft_Unknown);
      FData->Types[f] = t;
    }
  }
}

// The attribute vectors may be shorter than Names. Missing entries, and the -1 of an unknown name,
// read as ft_Unknown, 0 and false.
TRtcFieldTypes TRtcDataRow::FieldTypeAt(int pos) const {
  return pos >= 0 && static_cast<std::size_t>(pos) < FData->Types.size() ? FData->Types[pos] : ft_Unknown;
}
std::int32_t TRtcDataRow::FieldSizeAt(int pos) const {
  return pos >= 0 && static_cast<std::size_t>(pos) < FData->Sizes.size() ? FData->Sizes[pos] : 0;
}
bool TRtcDataRow::FieldRequiredAt(int pos) const {
  return pos >= 0 && static_cast<std::size_t>(pos) < FData->Required.size() ? FData->Required[pos] : false;
}

TRtcFieldTypes TRtcDataRow::FieldType(std::u16string_view name) const { return FieldTypeAt(FData->FindField(name)); }
std::int32_t TRtcDataRow::FieldSize(std::u16string_view name) const { return FieldSizeAt(FData->FindField(name)); }
bool TRtcDataRow::FieldRequired(std::u16string_view name) const { return FieldRequiredAt(FData->FindField(name)); }

void TRtcDataRow::setFieldType(std::u16string_view name, TRtcFieldTypes v) {
  if (name.empty()) throw ERtcInfo("Can not set field type without field name.");
  // Sets the attribute of a new field if the name is unknown.
  const std::size_t f = static_cast<std::size_t>(FData->FindOrAddField(name));
  if (FData->Types.size() <= f) FData->Types.resize(f + 1, ft_Unknown);
  FData->Types[f] = v;
}

void TRtcDataRow::setFieldSize(std::u16string_view name, std::int32_t v) {
  if (name.empty()) throw ERtcInfo("Can not set field size without field name.");
  const std::size_t f = static_cast<std::size_t>(FData->FindOrAddField(name));
  if (FData->Sizes.size() <= f) FData->Sizes.resize(f + 1, 0);
  FData->Sizes[f] = v;
}

void TRtcDataRow::setFieldRequired(std::u16string_view name, bool v) {
  if (name.empty()) throw ERtcInfo("Can not set required property for field without a field name.");
  const std::size_t f = static_cast<std::size_t>(FData->FindOrAddField(name));
  if (FData->Required.size() <= f) FData->Required.resize(f + 1, false);
  FData->Required[f] = v;
}

// The first call creates the field if needed, and the other two then find it.
void TRtcDataRow::SetField(std::u16string_view FldName, TRtcFieldTypes FldType, std::int32_t FldSize, bool FldRequired) {
  setFieldType(FldName, FldType);
  setFieldSize(FldName, FldSize);
  setFieldRequired(FldName, FldRequired);
}

// -1 means before the first row. Positions past the end are allowed, and SetObject or setRowData
// extend the rows up to them.
void TRtcDataRow::setRow(int v) {
  if (v < -1) throw ERtcInfo("Can not move to a Row beyond Bof, index out of bounds.");
  FRow = v;
}

// A compact row is expanded for good, so later calls return the same array.
TRtcArray* TRtcDataRow::RowAt(int r) const {
  if (r < 0 || r >= RowCount()) return nullptr;
  TRtcRowSlot& slot = FData->Rows[r];
  return slot.compact() ? FData->ExpandRow(r) : slot.Values.get();
}

// True only for a compact row in range. Otherwise the caller has to fall back to RowAt.
bool TRtcDataRow::CellsAt(int r, std::span<const TRtcCell>& cells) const noexcept {
  if (r < 0 || r >= RowCount()) return false;
  bool compact = false;
  cells = FData->CellsOf(r, compact);
  return compact;
}

TRtcArray* TRtcDataRow::RowData() const { return RowAt(FRow); }

// A compact row's cells are released, deleting their objects, before the slot takes the new array.
// A null v leaves an empty row.
void TRtcDataRow::setRowData(std::unique_ptr<TRtcArray> v) {
  if (FRow < 0) throw ERtcInfo("TRtcDataSet.SetObject: Row index beyond Bof.");
  FData->RowsCreated = true;
  if (FRow >= RowCount()) FData->Rows.resize(static_cast<std::size_t>(FRow) + 1);
  TRtcRowSlot& slot = FData->Rows[FRow];
  if (slot.compact()) FData->Cells.Release(slot.First, static_cast<std::size_t>(slot.Count));
  slot = TRtcRowSlot{std::move(v)};
}

// Builds "(name=value; name=value)" from the fields that hold an object, with kind choosing
// asString, asText or asWideString. For example, fields a=1 and an empty b give "(a=1)". An empty
// or out-of-range row gives "()". Compact rows are expanded by RowAt.
std::u16string TRtcDataRow::RenderRow(int r, int kind) const {
  std::u16string out = u"(";
  const TRtcArray* row = RowAt(r);
  bool first = true;
  if (row) {
    const int n = Count();
    for (int f = 0; f < n; ++f) {
      if (!row->GetObject(f)) continue;
      if (!first) out += u"; ";
      first = false;
      out += FData->Names[f];
      out += u'=';
      out += kind == 0 ? row->asString(f) : kind == 1 ? row->asText(f) : row->asWideString(f);
    }
  }
  out += u')';
  return out;
}

std::u16string TRtcDataRow::GetAsString() const { return RenderRow(FRow, 0); }
std::u16string TRtcDataRow::GetAsText() const { return RenderRow(FRow, 1); }
std::u16string TRtcDataRow::GetAsWideString() const { return RenderRow(FRow, 2); }

// ---- Dataset -------------------------------------------------------------------------

TRtcDataSet::TRtcDataSet() : TRtcDataRow(&FStorage) {}
TRtcDataSet::~TRtcDataSet() = default;

bool TRtcDataSet::TypeCheck(TRtcValueTypes typ) const { return typ == rtc_DataSet; }

// Deletes all fields, rows and cell objects, but leaves the created flags and the current row as
// they were.
void TRtcDataSet::Clear() {
  FStorage.Names.clear();
  FStorage.Index.Clear();
  FStorage.Rows.clear();
  FStorage.Cells.Clear();
  FStorage.Types.clear();
  FStorage.Sizes.clear();
  FStorage.Required.clear();
}

// Only a dataset without data can take a copy. The whole copy is built in a local storage first,
// so an exception while copying leaves this dataset unchanged. Every row becomes an array, compact
// cells being copied with CopyOfCell. The cell list is then cleared, the index rebuilt and row 0
// made current.
void TRtcDataSet::CopyFrom(const TRtcValueObject& Source) {
  if (HasData()) throw ERtcInfo("Can not merge DataSets. This DataSet already has data assigned.");
  const auto* src = dynamic_cast<const TRtcDataSet*>(&Source);
  if (!src) throw ERtcInfo(u"Can not copy " + std::u16string(Source.ClassName()) + u" to TRtcDataSet.");
  TRtcDataSetStorage copy;
  const TRtcDataSetStorage& s = src->FStorage;
  copy.FieldsCreated = s.FieldsCreated;
  copy.RowsCreated = s.RowsCreated;
  copy.Names = s.Names;
  copy.Types = s.Types;
  copy.Sizes = s.Sizes;
  copy.Required = s.Required;
  copy.Rows.reserve(s.Rows.size());
  for (const TRtcRowSlot& row : s.Rows) {
    auto values = std::make_unique<TRtcArray>();
    if (row.compact()) {
      values->Reserve(row.Count);
      for (std::int32_t k = 0; k < row.Count; ++k)
        values->AppendObject(CopyOfCell(s.Cells.Cells[row.First + static_cast<std::size_t>(k)]));
    } else if (row.Values) {
      values->CopyFrom(*row.Values);
    } else {
      // A source slot without values stays an empty slot.
      values.reset();
    }
    copy.Rows.push_back(TRtcRowSlot{std::move(values)});
  }
  FStorage.FieldsCreated = copy.FieldsCreated;
  FStorage.RowsCreated = copy.RowsCreated;
  FStorage.Names = std::move(copy.Names);
  FStorage.Types = std::move(copy.Types);
  FStorage.Sizes = std::move(copy.Sizes);
  FStorage.Required = std::move(copy.Required);
  FStorage.Rows = std::move(copy.Rows);
  FStorage.Cells.Clear();
  FStorage.Index.Rebuild(static_cast<int>(FStorage.Names.size()),
                         [this](int i) -> std::u16string_view { return FStorage.Names[i]; });
  FRow = 0;
}

std::unique_ptr<TRtcValueObject> TRtcDataSet::copyOf() const {
  auto r = std::make_unique<TRtcDataSet>();
  r->CopyFrom(*this);
  return r;
}

// A negative row becomes 0. Inside the rows an empty slot is inserted at FRow and later rows shift
// down. For example, with 3 rows and FRow 1, the old rows 1 and 2 become 2 and 3. Past the end the
// rows grow so FRow is the last one.
void TRtcDataSet::Insert() {
  if (FRow < 0) FRow = 0;
  FStorage.FieldsCreated = true;
  FStorage.RowsCreated = true;
  if (FRow < RowCount())
    FStorage.Rows.insert(FStorage.Rows.begin() + FRow, TRtcRowSlot{});
  else
    FStorage.Rows.resize(static_cast<std::size_t>(FRow) + 1);
}

// With FRow at the row count, Insert adds one empty row at the end and makes it current.
void TRtcDataSet::Append() {
  FRow = RowCount();
  Insert();
}

// The row's cells are released, keeping the list length, and its slot is erased. FRow moves back
// only when it was the last row. For example, deleting row 2 of 3 leaves FRow 1, and deleting the
// only row leaves FRow 0 with no rows.
void TRtcDataSet::Delete() {
  if (FRow < 0) throw ERtcInfo("Can not delete a row before first row.");
  if (FRow >= RowCount()) throw ERtcInfo("Can not delete a row after last row.");
  const TRtcRowSlot& slot = FStorage.Rows[FRow];
  if (slot.compact()) FStorage.Cells.Release(slot.First, static_cast<std::size_t>(slot.Count));
  FStorage.Rows.erase(FStorage.Rows.begin() + FRow);
  if (FRow >= RowCount() && FRow > 0) --FRow;
}

// Adds a row at the end without moving the current row.
void TRtcDataSet::AppendRow(std::unique_ptr<TRtcArray> values) {
  FStorage.RowsCreated = true;
  FStorage.Rows.push_back(TRtcRowSlot{std::move(values)});
}

// The new slot starts with 0 cells at the current end of the cell list. Its First is 32-bit, so a
// list longer than the uint32 maximum is refused.
void TRtcDataSet::BeginCompactRow() {
  if (FStorage.Cells.Cells.size() > std::numeric_limits<std::uint32_t>::max())
    throw ERtcInfo("TRtcDataSet: too many values in one dataset.");
  FStorage.RowsCreated = true;
  FStorage.Rows.push_back(TRtcRowSlot{nullptr, static_cast<std::uint32_t>(FStorage.Cells.Cells.size()), 0});
}

// Counts of 0 or less are ignored.
void TRtcDataSet::ReserveRows(int count) {
  if (count > 0) FStorage.Rows.reserve(FStorage.Rows.size() + static_cast<std::size_t>(count));
}

// Rows are joined with CRLF, and a dataset without rows gives the empty text.
std::u16string TRtcDataSet::RenderAll(int kind) const {
  std::u16string out;
  const int n = RowCount();
  for (int r = 0; r < n; ++r) {
    if (r > 0) out += u"\r\n";
    out += RenderRow(r, kind);
  }
  return out;
}

std::u16string TRtcDataSet::GetAsString() const { return RenderAll(0); }
std::u16string TRtcDataSet::GetAsText() const { return RenderAll(1); }
std::u16string TRtcDataSet::GetAsWideString() const { return RenderAll(2); }

}  // namespace vesk95
