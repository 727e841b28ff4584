// Datasets and row views: field definitions, the current row, cursor and row
// operations, copies and renderings.
#include "values/dataset.h"

namespace vesk95 {

namespace {

const std::u16string kEmptyName;

[[noreturn]] void NotForRowView(const char* what) {
  throw ERtcInfo(std::string(what) + " method not available for TRtcDataRow");
}

}  // namespace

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

// ---- Storage ------------------------------------------------------------------------

int TRtcDataSetStorage::FindField(std::u16string_view name) const {
  return Index.Find(name, static_cast<int>(Names.size()), [this](int i) -> std::u16string_view { return Names[i]; });
}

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
  return pos >= 0 && pos < Count() ? FData->Names[pos] : kEmptyName;
}

TRtcValueObject* TRtcDataRow::GetObject(std::u16string_view name) const {
  if (!FData->FieldsCreated || !FData->RowsCreated) return nullptr;
  if (FRow < 0 || FRow >= RowCount()) return nullptr;
  const TRtcArray* row = FData->Rows[FRow].get();
  if (!row) return nullptr;
  const int f = FData->FindField(name);
  return f < 0 ? nullptr : row->GetObject(f);
}

void TRtcDataRow::SetObject(std::u16string_view name, TRtcValueObject* Value, bool asCopy) {
  if (FRow < 0) throw ERtcInfo("TRtcDataSet.SetObject: Row index beyond Bof.");
  if (name.empty())
    throw ERtcInfo("TRtcDataSet.SetObject: Fields without a name not allowed. Set Field Data by using a Field Name.");
  int f = FData->FindField(name);
  if (!Value && (f < 0 || FRow >= RowCount())) return;
  const TRtcValueTypes valueType = Value ? Value->GetType() : rtc_Null;
  if (f < 0) f = FData->AddField(name);
  FData->RowsCreated = true;
  if (FRow >= RowCount()) FData->Rows.resize(static_cast<std::size_t>(FRow) + 1);
  std::unique_ptr<TRtcArray>& row = FData->Rows[FRow];
  if (row) {
    row->SetObject(f, Value, asCopy);
  } else if (Value) {
    auto values = std::make_unique<TRtcArray>();
    values->SetObject(f, Value, asCopy);
    row = std::move(values);
  }
  if (Value && FieldTypeAt(f) == ft_Unknown) {
    const TRtcFieldTypes t = RtcFieldTypeOf(valueType);
    if (t != ft_Unknown) {
      if (FData->Types.size() <= static_cast<std::size_t>(f)) FData->Types.resize(static_cast<std::size_t>(f) + 1, ft_Unknown);
      FData->Types[f] = t;
    }
  }
}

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

void TRtcDataRow::SetField(std::u16string_view FldName, TRtcFieldTypes FldType, std::int32_t FldSize, bool FldRequired) {
  setFieldType(FldName, FldType);
  setFieldSize(FldName, FldSize);
  setFieldRequired(FldName, FldRequired);
}

void TRtcDataRow::setRow(int v) {
  if (v < -1) throw ERtcInfo("Can not move to a Row beyond Bof, index out of bounds.");
  FRow = v;
}

TRtcArray* TRtcDataRow::RowAt(int r) const {
  return r >= 0 && r < RowCount() ? FData->Rows[r].get() : nullptr;
}

TRtcArray* TRtcDataRow::RowData() const { return RowAt(FRow); }

void TRtcDataRow::setRowData(std::unique_ptr<TRtcArray> v) {
  if (FRow < 0) throw ERtcInfo("TRtcDataSet.SetObject: Row index beyond Bof.");
  FData->RowsCreated = true;
  if (FRow >= RowCount()) FData->Rows.resize(static_cast<std::size_t>(FRow) + 1);
  FData->Rows[FRow] = std::move(v);
}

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

void TRtcDataSet::Clear() {
  FStorage.Names.clear();
  FStorage.Index.Clear();
  FStorage.Rows.clear();
  FStorage.Types.clear();
  FStorage.Sizes.clear();
  FStorage.Required.clear();
}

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
  for (const auto& row : s.Rows) {
    if (!row) {
      copy.Rows.emplace_back();
      continue;
    }
    auto values = std::make_unique<TRtcArray>();
    values->CopyFrom(*row);
    copy.Rows.push_back(std::move(values));
  }
  FStorage.FieldsCreated = copy.FieldsCreated;
  FStorage.RowsCreated = copy.RowsCreated;
  FStorage.Names = std::move(copy.Names);
  FStorage.Types = std::move(copy.Types);
  FStorage.Sizes = std::move(copy.Sizes);
  FStorage.Required = std::move(copy.Required);
  FStorage.Rows = std::move(copy.Rows);
  FStorage.Index.Rebuild(static_cast<int>(FStorage.Names.size()),
                         [this](int i) -> std::u16string_view { return FStorage.Names[i]; });
  FRow = 0;
}

std::unique_ptr<TRtcValueObject> TRtcDataSet::copyOf() const {
  auto r = std::make_unique<TRtcDataSet>();
  r->CopyFrom(*this);
  return r;
}

void TRtcDataSet::Insert() {
  if (FRow < 0) FRow = 0;
  FStorage.FieldsCreated = true;
  FStorage.RowsCreated = true;
  if (FRow < RowCount())
    FStorage.Rows.insert(FStorage.Rows.begin() + FRow, nullptr);
  else
    FStorage.Rows.resize(static_cast<std::size_t>(FRow) + 1);
}

void TRtcDataSet::Append() {
  FRow = RowCount();
  Insert();
}

void TRtcDataSet::Delete() {
  if (FRow < 0) throw ERtcInfo("Can not delete a row before first row.");
  if (FRow >= RowCount()) throw ERtcInfo("Can not delete a row after last row.");
  FStorage.Rows.erase(FStorage.Rows.begin() + FRow);
  if (FRow >= RowCount() && FRow > 0) --FRow;
}

void TRtcDataSet::AppendRow(std::unique_ptr<TRtcArray> values) {
  FStorage.RowsCreated = true;
  FStorage.Rows.push_back(std::move(values));
}

void TRtcDataSet::ReserveRows(int count) {
  if (count > 0) FStorage.Rows.reserve(FStorage.Rows.size() + static_cast<std::size_t>(count));
}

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
