// Registration of the nine remote functions in the data module's group. Each
// call is timed and counted in the data module's metrics by outcome: ok, or an
// error, and a database error when the failure that ends it came from the
// database, whatever class the function raised it as. A call is counted here
// only, once, however many layers its failure passed.
#include "service/remote_functions.h"

#include <chrono>
#include <type_traits>

#include "base/exception.h"
#include "base/text.h"
#include "service/data_module.h"

namespace vesk95 {

namespace {

// A handler fills the call's result value, or writes into its result sink.
template <class TResult>
using THandler = void (*)(TdmdmSrvr&, TRtcConnection&, TRtcFunctionInfo&, TResult&);

template <class TResult>
void Register(TRtcFunction& function, const char16_t* name, THandler<TResult> handler, TdmdmSrvr& dm,
              TRtcFunctionGroup& group) {
  function.setFunctionName(name);
  TFunctionMetrics& metrics = dm.Metrics().AddFunction(Utf16ToUtf8(name));
  auto run = [&dm, handler, &metrics](TRtcConnection& Sender, TRtcFunctionInfo& Param, TResult& Result) {
    const auto start = std::chrono::steady_clock::now();
    const auto record = [&](bool ok) { metrics.Record(ok, std::chrono::steady_clock::now() - start); };
    try {
      handler(dm, Sender, Param, Result);
    } catch (const Exception& e) {
      if (e.fromDatabase()) dm.Metrics().CountDatabaseError();
      record(false);
      throw;
    } catch (...) {
      record(false);
      throw;
    }
    record(true);
  };
  if constexpr (std::is_same_v<TResult, TRtcResultSink>)
    function.OnExecuteInto = std::move(run);
  else
    function.OnExecute = std::move(run);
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
