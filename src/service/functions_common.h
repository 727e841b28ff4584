// Helpers shared by the remote functions: parameter tests, text trimming,
// borrowing a pooled connection, and binding a parameter list (qpara).
#pragma once

#include <string>
#include <string_view>

#include "service/data_module.h"
#include "values/value.h"

namespace vesk95 {

class TDbCommand;

// True when the parameter passes the value model's type check for rtc_Text.
bool IsTextParam(const TRtcFunctionInfo& Param, std::u16string_view name);
// True when the parameter is missing or null.
bool IsAbsentParam(const TRtcFunctionInfo& Param, std::u16string_view name);

// The text without the characters up to and including the blank at both ends.
std::u16string TrimText(std::u16string_view text);

// A lease of a pooled connection (LeaseConnection) that is never empty: raises
// Exception(kNoFreeConnectionMessage), failing the call, when the pool has none free.
TConnectionLease BorrowConnection(TdmdmSrvr& dm);

// Binds the parameter list held under name to statement S: nothing when it is
// absent; otherwise S is prepared, and every record element of an array sets
// the statement parameter named by its "pname" (when S has one) to its
// "pvalue"'s variant.
void BindQpara(TDbCommand& S, TRtcFunctionInfo& Param, std::u16string_view name);

}  // namespace vesk95
