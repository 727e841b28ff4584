// Function call records and the server-side scratch record.
#include "values/function_info.h"

namespace vesk95 {

std::unique_ptr<TRtcValueObject> TRtcInfo::copyOf() const {
  auto r = std::make_unique<TRtcInfo>();
  r->CopyFrom(*this);
  return r;
}

TRtcFunctionInfo::TRtcFunctionInfo() = default;
TRtcFunctionInfo::~TRtcFunctionInfo() = default;

bool TRtcFunctionInfo::TypeCheck(TRtcValueTypes typ) const { return typ == rtc_Function; }

void TRtcFunctionInfo::CopyFrom(const TRtcValueObject& Source) {
  TRtcRecord::CopyFrom(Source);
  if (const auto* f = dynamic_cast<const TRtcFunctionInfo*>(&Source)) {
    FFunctionName = f->FFunctionName;
    FReqID = f->FReqID;
    FReqVer = f->FReqVer;
  }
}

std::unique_ptr<TRtcValueObject> TRtcFunctionInfo::copyOf() const {
  auto r = std::make_unique<TRtcFunctionInfo>();
  r->CopyFrom(*this);
  return r;
}

void TRtcFunctionInfo::Clear() {
  TRtcRecord::Clear();
  FFunctionName.clear();
  FReqID.clear();
  FLocal.reset();
}

TRtcInfo* TRtcFunctionInfo::Local() {
  if (!FLocal) FLocal = std::make_unique<TRtcInfo>();
  return FLocal.get();
}

// "params" as an array: an array there is returned; a missing or null field
// gets a new empty array; any other value becomes element 0 of a new array that
// takes its place.
TRtcArray* TRtcFunctionInfo::Par() {
  static constexpr std::u16string_view kParams = u"params";
  TRtcValueObject* o = GetObject(kParams);
  if (auto* a = dynamic_cast<TRtcArray*>(o)) return a;
  auto a = std::make_unique<TRtcArray>();
  TRtcArray* r = a.get();
  if (o) a->AppendObject(ExtractObject(kParams));
  SetObject(kParams, std::move(a));
  return r;
}

}  // namespace vesk95
