// Builds client change lists for the change reader and statement builder tests.
#pragma once

#include <initializer_list>
#include <memory>

#include "values/value.h"

namespace vesk95::testing_changes {

// A change list: element 0 the actions, element 1 the change rows.
struct ChangeList {
  TRtcArray list;
  TRtcArray* actions;
  TRtcDataSet* rows;

  ChangeList() : actions(list.NewArray(0)), rows(list.NewDataSet(1)) {}

  void Actions(std::initializer_list<int> values) {
    for (int v : values) actions->setAsInteger(actions->Count(), v);
  }
  // Appends an empty row and leaves the rows standing on it for the writes.
  TRtcDataSet& AddRow() {
    rows->Append();
    return *rows;
  }
};

}  // namespace vesk95::testing_changes
