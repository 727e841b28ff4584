// TRtcFunctionInfo: one remote call, a record whose fields are the call's
// parameters plus the function name, the request identifier and version, and a
// server-side scratch record (Local) that never travels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "values/containers.h"

namespace vesk95 {

// A record of server-side values.
class TRtcInfo final : public TRtcRecord {
public:
  std::u16string_view ClassName() const noexcept override { return u"TRtcInfo"; }
  std::unique_ptr<TRtcValueObject> copyOf() const override;
};

class TRtcFunctionInfo : public TRtcRecord {
public:
  TRtcFunctionInfo();
  ~TRtcFunctionInfo() override;

  std::u16string_view ClassName() const noexcept override { return u"TRtcFunctionInfo"; }
  void CopyFrom(const TRtcValueObject& Source) override;
  TRtcValueTypes GetType() const override { return rtc_Function; }
  bool TypeCheck(TRtcValueTypes typ) const override;
  std::unique_ptr<TRtcValueObject> copyOf() const override;
  // Frees every parameter, empties FunctionName and reqID, frees Local; reqVer stays.
  void Clear() override;

  const std::u16string& FunctionName() const noexcept { return FFunctionName; }
  void setFunctionName(std::u16string v) { FFunctionName = std::move(v); }
  const std::u16string& reqID() const noexcept { return FReqID; }
  void setReqID(std::u16string v) { FReqID = std::move(v); }
  std::uint8_t reqVer() const noexcept { return FReqVer; }
  void setReqVer(std::uint8_t v) noexcept { FReqVer = v; }
  // Created on first read.
  TRtcInfo* Local();
  // The parameter "params" as an array (see the .cpp for the rule).
  TRtcArray* Par();

private:
  std::u16string FFunctionName;
  std::u16string FReqID;
  std::uint8_t FReqVer = 1;
  std::unique_ptr<TRtcInfo> FLocal;
};

}  // namespace vesk95
