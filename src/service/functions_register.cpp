// Registration of the nine remote functions in the data module's group.
#include "service/remote_functions.h"

namespace vesk95 {

namespace {

using THandler = void (*)(TdmdmSrvr&, TRtcConnection&, TRtcFunctionInfo&, TRtcValue&);

void Register(TRtcFunction& function, const char16_t* name, THandler handler, TdmdmSrvr& dm,
              TRtcFunctionGroup& group) {
  function.setFunctionName(name);
  function.OnExecute = [&dm, handler](TRtcConnection& Sender, TRtcFunctionInfo& Param, TRtcValue& Result) {
    handler(dm, Sender, Param, Result);
  };
  function.setGroup(&group);
}

}  // namespace

TRemoteFunctions::TRemoteFunctions(TdmdmSrvr& dm, TRtcFunctionGroup& group) {
  Register(fnLogon, u"Logon", fnLogonExecute, dm, group);
  Register(fnSelect, u"select", fnSelectExecute, dm, group);
  Register(fnUID, u"UID", fnUIDExecute, dm, group);
  Register(fnGetID, u"getid", fnGetIDExecute, dm, group);
  Register(fnLogon2, u"Logon2", fnLogon2Execute, dm, group);
  Register(fnGETMAXTS, u"GETMAXTS", fnGETMAXTSExecute, dm, group);
  Register(fnExecProc, u"ExecProc", fnExecProcExecute, dm, group);
  Register(fnMulti_Select, u"multi_select", fnMulti_SelectExecute, dm, group);
  Register(rtcRunSQL, u"runsql", rtcRunSQLExecute, dm, group);
}

std::unique_ptr<TRemoteFunctions> RegisterRemoteFunctions(TdmdmSrvr& dm, TRtcFunctionGroup& fnGROUP) {
  return std::make_unique<TRemoteFunctions>(dm, fnGROUP);
}

}  // namespace vesk95
