// The nine remote functions of the server data module and their registration
// in its function group.
//
// Every handler receives the data module (for its pooled connections and
// ValidUsers), the calling connection (Sender), the call record (Param) and
// the result holder to fill (Result); "select" gets the call's result sink
// instead and streams the result set into it. Failures are raised as exceptions
// whose messages the client receives as error values. A handler borrows at
// most one pooled connection and gives it back on every exit; when the pool
// has no free slot the call fails with kNoFreeConnectionMessage.
#pragma once

#include <memory>

#include "rpc/function_group.h"

namespace vesk95 {

class TdmdmSrvr;
class TAuditCall;

// The message of a call that finds every pool slot busy (or no pool).
inline constexpr const char* kNoFreeConnectionMessage =
    "Máy chủ bận: không còn kết nối cơ sở dữ liệu nào rảnh, xin thử lại sau.";
// The message of "Logon" in a request that has no session.
inline constexpr const char* kLogonWithoutSessionMessage =
    "Logon requires a session: send the query value ID (NEW or a session identifier).";

// Query functions.
void fnSelectExecute(TdmdmSrvr& dm, TRtcConnection& Sender, TRtcFunctionInfo& Param, TRtcResultSink& Result);
void fnMulti_SelectExecute(TdmdmSrvr& dm, TRtcConnection& Sender, TRtcFunctionInfo& Param, TRtcValue& Result);
void rtcRunSQLExecute(TdmdmSrvr& dm, TRtcConnection& Sender, TRtcFunctionInfo& Param, TRtcValue& Result,
                      TAuditCall& Audit);
// Logon functions.
void fnLogon2Execute(TdmdmSrvr& dm, TRtcConnection& Sender, TRtcFunctionInfo& Param, TRtcValue& Result);
void fnLogonExecute(TdmdmSrvr& dm, TRtcConnection& Sender, TRtcFunctionInfo& Param, TRtcValue& Result);
// Key and sequence functions.
void fnGetIDExecute(TdmdmSrvr& dm, TRtcConnection& Sender, TRtcFunctionInfo& Param, TRtcValue& Result);
void fnGETMAXTSExecute(TdmdmSrvr& dm, TRtcConnection& Sender, TRtcFunctionInfo& Param, TRtcValue& Result);
// Change and procedure functions.
// The change functions (and runsql) record each change in its transaction
// and set the actor as that transaction's context (audit.h).
void fnUIDExecute(TdmdmSrvr& dm, TRtcConnection& Sender, TRtcFunctionInfo& Param, TRtcValue& Result,
                  TAuditCall& Audit);
void fnExecProcExecute(TdmdmSrvr& dm, TRtcConnection& Sender, TRtcFunctionInfo& Param, TRtcValue& Result,
                       TAuditCall& Audit);

// The nine functions, each a TRtcFunction of the group with its name and
// handler, in the order the group lists them. They leave the group when
// this object goes; it must not outlive the data module.
class TRemoteFunctions {
public:
  TRemoteFunctions(TdmdmSrvr& dm, TRtcFunctionGroup& group);
  TRemoteFunctions(const TRemoteFunctions&) = delete;
  TRemoteFunctions& operator=(const TRemoteFunctions&) = delete;

  TRtcFunction fnLogon, fnSelect, fnUID, fnGetID, fnLogon2, fnGETMAXTS, fnExecProc, fnMulti_Select, rtcRunSQL;
};

// Registers the nine functions in fnGROUP; the data module keeps the result
// for as long as it serves.
std::unique_ptr<TRemoteFunctions> RegisterRemoteFunctions(TdmdmSrvr& dm, TRtcFunctionGroup& fnGROUP);

}  // namespace vesk95
