// The change-list reader: shape checks and the walk over changes and rows.
#include "datasets/changes.h"

namespace vesk95 {

namespace {

// The action list element at pos as a change action (rds_None outside 0..255).
TRtcDataSetAction ActionAt(const TRtcArray& actions, int pos) {
  // A position before the start or past the end reads as rds_None, which Action and the row
  // getters return outside the list.
  if (pos < 0 || pos >= actions.Count()) return rds_None;
  const std::int32_t v = actions.asInteger(pos);
  // The range check keeps a number such as 258 from being cast onto an action.
  if (v < 0 || v > 255) return rds_None;
  return static_cast<TRtcDataSetAction>(v);
}

}  // namespace

TRtcDataSetChanges::TRtcDataSetChanges(TRtcValueObject* Changes) {
  if (Changes == nullptr) throw ERtcInfo(u"Can not create TRtcDataSetChanges from NIL");
  TRtcValueObject* value = Changes;
  while (value != nullptr && value->holderValue() != nullptr) value = value->holderValue()->GetObject();
  if (value == nullptr) throw ERtcInfo(u"Can not create TRtcDataSetChanges from NULL");
  if (value->GetType() != rtc_Array) throw ERtcInfo(u"\"Changes\" object is invalid (not Array)");
  auto* list = static_cast<TRtcArray*>(value);
  // The element types are checked before asArray and asDataSet read them.
  if (list->isType(0) != rtc_Array)
    throw ERtcInfo(u"\"Changes\" object is invalid (1st parameter is not an Array)");
  if (list->isType(1) != rtc_DataSet)
    throw ERtcInfo(u"\"Changes\" object is invalid (2nd parameter is not a DataSet)");
  TRtcArray* actions = list->asArray(0);
  TRtcDataSet* rows = list->asDataSet(1);
  if (actions->Count() == 0) throw ERtcInfo(u"\"Changes\" Array is empty");
  if (rows->RowCount() == 0) throw ERtcInfo(u"\"Changes\" DataSet is empty");
  // The members are set only after every check passed, so a throw leaves the reader unbuilt and
  // the change list untouched.
  FActions = actions;
  FRows = rows;
}

TRtcDataSetChanges::~TRtcDataSetChanges() = default;

void TRtcDataSetChanges::First() {
  FNewRowView.reset();
  FPosition = 0;
  FRows->First();
}

void TRtcDataSetChanges::Next() {
  if (FPosition < 0) {
    First();
    return;
  }
  // At the end Next does nothing, so Eof stays true.
  if (FPosition >= FActions->Count()) return;
  FNewRowView.reset();
  // The action is read before advancing because the number of rows to skip depends on the change
  // being left.
  const TRtcDataSetAction previous = ActionAt(*FActions, FPosition);
  ++FPosition;
  // Past the last change the rows are not moved, so the cursor stays on the last change's row.
  if (FPosition < FActions->Count()) {
    // An update occupies two rows: with actions [2, 1] the update uses rows 0 and 1, and Next
    // moves twice to row 2 for the insert.
    if (previous == rds_Update) FRows->Next();
    FRows->Next();
  }
}

bool TRtcDataSetChanges::Eof() const { return FPosition >= FActions->Count(); }

TRtcDataSetAction TRtcDataSetChanges::Action() const { return ActionAt(*FActions, FPosition); }

TRtcDataRow* TRtcDataSetChanges::OldRow() {
  switch (Action()) {
    case rds_Update:
    case rds_Delete:
      return FRows;
    default:
      return nullptr;
  }
}

TRtcDataRow* TRtcDataSetChanges::NewRow() {
  switch (Action()) {
    case rds_Insert:
      return FRows;
    case rds_Update:
      if (!FNewRowView) {
        // The cursor goes back to exactly where it stood: when the old row is
        // already past the end, stepping back one would land on another change.
        const int oldRow = FRows->Row();
        // Steps onto the new row, builds a view of it, then returns to the old row.
        FRows->Next();
        try {
          FNewRowView = TRtcDataRow::CreateFromRtcDataSet(FRows);
        } catch (...) {
          // The cursor is restored before rethrowing, so a failed view leaves the position as it
          // was.
          FRows->setRow(oldRow);
          throw;
        }
        FRows->setRow(oldRow);
      }
      return FNewRowView.get();
    default:
      return nullptr;
  }
}

}  // namespace vesk95
