// Helpers shared by the remote functions.
#include "service/functions_common.h"

#include "base/text.h"
#include "platform/db/command.h"
#include "service/remote_functions.h"

namespace vesk95 {

bool IsTextParam(const TRtcFunctionInfo& Param, std::u16string_view name) {
  return Param.CheckType(name, rtc_Text);
}

bool IsAbsentParam(const TRtcFunctionInfo& Param, std::u16string_view name) {
  return Param.isType(name) == rtc_Null;
}

// Every character up to u' ', control characters included, counts as blank. For example, "\t ab
// \n" gives "ab", and text that is all blanks gives an empty string.
std::u16string TrimText(std::u16string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] <= u' ') ++b;
  while (e > b && text[e - 1] <= u' ') --e;
  return std::u16string(text.substr(b, e - b));
}


TConnectionLease BorrowConnection(TdmdmSrvr& dm) {
  TConnectionLease lease = LeaseConnection(dm);
  // This turns the empty lease that LeaseConnection returns into an exception.
  if (!lease) throw Exception(std::string_view(kNoFreeConnectionMessage));
  return lease;
}

void BindQpara(TDbCommand& S, TRtcFunctionInfo& Param, std::u16string_view name) {
  if (IsAbsentParam(Param, name)) return;
  S.prepare();
  // A value that is present but not an array leaves S prepared with nothing bound.
  if (Param.isType(name) != rtc_Array) return;
  TRtcArray& list = *Param.asArray(name);
  for (int i = 0; i < list.Count(); ++i) {
    if (list.isType(i) != rtc_Record) continue;
    TRtcRecord& element = *list.asRecord(i);
    // An element whose pname S lacks is skipped. When two elements name one parameter, the later
    // one's value is the one that stays.
    if (TDbParam* p = S.findParam(element.asText(u"pname"))) p->setValue(element.Value(u"pvalue"));
  }
}

}  // namespace vesk95
