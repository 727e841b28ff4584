// TRtcDataSetChanges: the reader over a client's change list.
//
// A change list is an array of two elements: element 0 is an array holding one
// integer action per change (1 insert, 2 update, 3 delete), element 1 a dataset
// holding the change rows in the same order: one row for an insert (the new
// values), one for a delete (the old values), two for an update (old, then new).
//
// The reader checks the shape when it is created and then walks the changes:
// Create (constructor), First, then while !Eof(): Action, OldRow / NewRow, Next.
// It copies nothing and owns nothing of the change list; it moves the change
// rows' current row, which is its row cursor. Rows handed out by OldRow and
// NewRow belong to the change list or to the reader and stay valid until the
// next First, Next or the reader's destruction.
//
// A reader belongs to one remote call (one thread) and takes no locks.
#pragma once

#include <memory>

#include "values/value.h"

namespace vesk95 {

class TRtcDataSetChanges {
public:
  // Checks the shape of Changes (a value object, or a holder of one) and stands
  // on the first change; the change rows' current row is left where it is.
  // Raises ERtcInfo with one message per failed check; Changes stays untouched.
  explicit TRtcDataSetChanges(TRtcValueObject* Changes);
  ~TRtcDataSetChanges();
  TRtcDataSetChanges(const TRtcDataSetChanges&) = delete;
  TRtcDataSetChanges& operator=(const TRtcDataSetChanges&) = delete;

  // Position 0, change rows on their first row.
  void First();
  // The next change; an update consumes two rows, every other action one.
  void Next();
  bool Eof() const;
  // The action at the current position: rds_None outside the action list. The
  // element is read through the integer conversion; a number outside 0..255
  // reads as rds_None (it never wraps onto an action).
  TRtcDataSetAction Action() const;
  // Update and delete: the change rows standing on the change's (first) row.
  // Otherwise none.
  TRtcDataRow* OldRow();
  // Insert: the change rows standing on the change's row. Update: a view over
  // the row after the old row, made once per position (all fields null when
  // that row is missing). Otherwise none.
  TRtcDataRow* NewRow();

  // The current position in the action list.
  int Position() const noexcept { return FPosition; }

private:
  TRtcArray* FActions = nullptr;
  TRtcDataSet* FRows = nullptr;
  int FPosition = 0;
  std::unique_ptr<TRtcDataRow> FNewRowView;
};

}  // namespace vesk95
