// TDbQuerySource: the database layer's query as a source of FillRtcDataSet, and
// the FillRtcDataSet overload that the query functions call with an open query.
#pragma once

#include <memory>
#include <vector>

#include "datasets/fill_dataset.h"
#include "datasets/source.h"
#include "platform/db/query.h"

namespace vesk95 {

// A view of an open query; it must not outlive the query, and the query's field
// list must not change while the view is used.
class TDbQuerySource final : public IDataSetSource {
public:
  explicit TDbQuerySource(TDbQuery& query);
  ~TDbQuerySource() override;

  int fieldCount() const override;
  ISourceField* field(int index) override;
  ISourceField* findField(std::u16string_view name) override;
  void first() override;
  void next() override;
  bool eof() override;

private:
  class Field;
  TDbQuery& FQuery;
  std::vector<std::unique_ptr<Field>> FFields;
};

void FillRtcDataSet(TDbQuery& Source, TRtcDataSet& Target, bool RedefineFields, bool DataFieldsOnly);

}  // namespace vesk95
