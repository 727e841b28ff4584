// Registration of the nine remote functions in the data module's group. Each
// call is timed and counted in the data module's metrics by outcome: ok, or an
// error, and a database error when the failure that ends it came from the
// database, whatever class the function raised it as. A call is counted here
// only, once, however many layers its failure passed.
//
// The audit trail (audit.h) is kept here too: each call gets its TAuditCall,
// described by its parameters before it runs; a change function records its
// changes itself, in their transactions; every other ending (a failure, a
// logon, a read with VESK95_AUDIT=all, a change call that changed nothing) is
// recorded here, after the function has returned its connection.
#include "service/remote_functions.h"

#include <chrono>
#include <type_traits>

#include "base/exception.h"
#include "base/text.h"
#include "service/audit.h"
#include "service/data_module.h"
#include "service/functions_common.h"

namespace vesk95 {

namespace {

// A handler fills the call's result value, or writes into its result sink; a
// change function also gets the call's audit.
template <class TResult>
using THandler = void (*)(TdmdmSrvr&, TRtcConnection&, TRtcFunctionInfo&, TResult&);
using TChangeHandler = void (*)(TdmdmSrvr&, TRtcConnection&, TRtcFunctionInfo&, TRtcValue&, TAuditCall&);

// What the audit trail makes of a function's calls.
enum class TAuditKind { Read, Logon, Change };

// The "what" and the parameters of a call, as far as its parameters tell
// before it runs. A logon's password is never among them.
void DescribeCall(std::u16string_view name, TRtcFunctionInfo& Param, TAuditCall& audit) {
  TAuditParams params;
  std::u16string what;
  if (name == u"Logon2") {
    const std::u16string user = AsciiUpperCase(TrimText(Param.asText(u"UName")));
    const std::u16string unit = TrimText(Param.asText(u"MA_DV2"));
    params.AddText(u"UName", user);
    params.AddText(u"MA_DV2", unit);
    audit.setTriedUser(unit, user);
  } else if (name == u"Logon") {
    params.AddText(u"Who", AsciiUpperCase(TrimText(Param.asText(u"Who"))));
    params.AddText(u"Action", Param.asText(u"Action"));
  } else if (name == u"ExecProc") {
    what = Param.asText(u"procname");
    params.AddQpara(Param, u"qpara");
  } else if (name == u"runsql" || name == u"select" || name == u"UID") {
    what = Param.asText(u"table");
    if (name != u"UID") params.AddQpara(Param, u"qpara");
  } else {
    // multi_select, getid, GETMAXTS: every parameter as it came.
    for (int i = 0; i < Param.FieldCount(); ++i) params.Add(Param.FieldName(i), Param.GetObject(Param.FieldName(i)));
  }
  audit.Describe(std::move(what), params.Text());
}

template <class TResult, class TCall>
void Register(TRtcFunction& function, const char16_t* name, TAuditKind kind, TCall handler, TdmdmSrvr& dm,
              TRtcFunctionGroup& group) {
  function.setFunctionName(name);
  TFunctionMetrics& metrics = dm.Metrics().AddFunction(Utf16ToUtf8(name));
  const TAuditMode mode = dm.Settings().Audit;
  const TAuditMode callMode = kind == TAuditKind::Read && mode != TAuditMode::All ? TAuditMode::Off : mode;
  // A logon answers 0 when it refuses; the streamed results are never a logon's.
  const bool logon = kind == TAuditKind::Logon;
  auto run = [&dm, handler, &metrics, name, logon, callMode](TRtcConnection& Sender, TRtcFunctionInfo& Param,
                                                              TResult& Result) {
    const auto start = std::chrono::steady_clock::now();
    const auto record = [&](bool ok) { metrics.Record(ok, std::chrono::steady_clock::now() - start); };
    TAuditCall audit(callMode, Sender, name);
    if (audit.On()) {
      try {
        DescribeCall(name, Param, audit);
      } catch (const std::exception& e) {
        LogCaught("Audit: describing a call", e);
      }
    }
    try {
      handler(dm, Sender, Param, Result, audit);
    } catch (const Exception& e) {
      if (e.fromDatabase()) dm.Metrics().CountDatabaseError();
      record(false);
      audit.RecordAlone(dm, "failed", ExceptionMessage(e));
      throw;
    } catch (const std::exception& e) {
      record(false);
      audit.RecordAlone(dm, "failed", ExceptionMessage(e));
      throw;
    } catch (...) {
      record(false);
      audit.RecordAlone(dm, "failed", u"unknown error");
      throw;
    }
    record(true);
    if (!audit.Recorded()) {
      bool refused = false;
      if constexpr (!std::is_same_v<TResult, TRtcResultSink>)
        refused = logon && Result.isType() == rtc_Integer && Result.asInteger() == 0;
      else
        (void)logon;
      audit.RecordAlone(dm, refused ? "refused" : "ok");
    }
  };
  if constexpr (std::is_same_v<TResult, TRtcResultSink>)
    function.OnExecuteInto = std::move(run);
  else
    function.OnExecute = std::move(run);
  function.setGroup(&group);
}

template <class TResult>
void Register(TRtcFunction& function, const char16_t* name, TAuditKind kind, THandler<TResult> handler,
              TdmdmSrvr& dm, TRtcFunctionGroup& group) {
  Register<TResult>(
      function, name, kind,
      [handler](TdmdmSrvr& d, TRtcConnection& s, TRtcFunctionInfo& p, TResult& r, TAuditCall&) { handler(d, s, p, r); },
      dm, group);
}

void Register(TRtcFunction& function, const char16_t* name, TChangeHandler handler, TdmdmSrvr& dm,
              TRtcFunctionGroup& group) {
  Register<TRtcValue>(function, name, TAuditKind::Change, handler, dm, group);
}

}  // namespace

TRemoteFunctions::TRemoteFunctions(TdmdmSrvr& dm, TRtcFunctionGroup& group) {
  Register(fnLogon, u"Logon", TAuditKind::Logon, fnLogonExecute, dm, group);
  Register(fnSelect, u"select", TAuditKind::Read, fnSelectExecute, dm, group);
  Register(fnUID, u"UID", fnUIDExecute, dm, group);
  Register(fnGetID, u"getid", TAuditKind::Read, fnGetIDExecute, dm, group);
  Register(fnLogon2, u"Logon2", TAuditKind::Logon, fnLogon2Execute, dm, group);
  Register(fnGETMAXTS, u"GETMAXTS", TAuditKind::Read, fnGETMAXTSExecute, dm, group);
  Register(fnExecProc, u"ExecProc", fnExecProcExecute, dm, group);
  Register(fnMulti_Select, u"multi_select", TAuditKind::Read, fnMulti_SelectExecute, dm, group);
  Register(rtcRunSQL, u"runsql", rtcRunSQLExecute, dm, group);
}

std::unique_ptr<TRemoteFunctions> RegisterRemoteFunctions(TdmdmSrvr& dm, TRtcFunctionGroup& fnGROUP) {
  return std::make_unique<TRemoteFunctions>(dm, fnGROUP);
}

}  // namespace vesk95
