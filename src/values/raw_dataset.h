// TRtcRawDataSet: the code of one dataset, kept as it is, as a leaf of a
// value tree. A query result nested in another value is one (a select inside
// a nested call, each dataset of multi_select): the value writer copies the
// code unchanged where the leaf sits (code_write.cpp), and the function group
// decodes every such leaf into an ordinary TRtcDataSet before a function
// reads the parameters a nested call's result was put into. Nothing else
// reads it: it reports the type of its code (rtc_DataSet) but is not a
// TRtcDataSet.
//
// Owned like any value object; used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "values/dataset.h"
#include "values/value_object.h"

namespace vesk95 {

class TRtcRawDataSet final : public TRtcValueObject {
public:
  explicit TRtcRawDataSet(std::string code = {}) : FCode(std::move(code)) {}
  // The leaf of a code written in pieces: head, then rows in order (spent).
  static std::unique_ptr<TRtcRawDataSet> Join(std::string head, std::vector<std::string>& rows);

  std::u16string_view ClassName() const noexcept override { return u"TRtcDataSet"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return rtc_DataSet; }
  bool TypeCheck(TRtcValueTypes typ) const override { return typ == rtc_DataSet; }
  // A copy is another leaf with the same code.
  std::unique_ptr<TRtcValueObject> copyOf() const override;

  const std::string& Code() const noexcept { return FCode; }
  // The dataset the code describes; raises as the decoder does on a bad code.
  std::unique_ptr<TRtcDataSet> Decode() const { return TRtcDataSet::FromCode(FCode); }

private:
  std::string FCode;
};

}  // namespace vesk95
