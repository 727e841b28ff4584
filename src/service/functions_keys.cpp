// The key and sequence functions: "getid" draws the next value of a named
// sequence, "GETMAXTS" returns a unit's highest asset code in one asset table.
#include <string>

#include "base/log.h"
#include "base/text.h"
#include "platform/db/query.h"
#include "service/functions_common.h"
#include "service/remote_functions.h"
#include "service/sequence_name.h"

namespace vesk95 {

namespace {

[[noreturn]] void GetIdFailure(const std::u16string& message) {
  WriteLogLine(u"Lỗi:" + message);
  throw Exception(u"Lỗi: " + message);
}

}  // namespace

void fnGetIDExecute(TdmdmSrvr& dm, TRtcConnection&, TRtcFunctionInfo& Param, TRtcValue& Result) {
  if (!IsTextParam(Param, u"seqname")) throw Exception(std::string_view("SEQName parameter required"));
  const std::u16string seqname = Param.asText(u"seqname");
  // The name becomes part of the statement text, so it must be exactly one identifier.
  if (std::string reason; !IsFirebirdIdentifier(seqname, reason))
    GetIdFailure(u"Invalid sequence name: " + Utf8ToUtf16(reason) + u".");

  // Each call has its own statement on its own borrowed connection; the
  // statement is closed before the connection goes back to the pool.
  TConnectionLease conn = BorrowConnection(dm);
  TDbQuery query(&conn.Connection());
  query.setUniDirectional(true);
  query.setSQL(u"SELECT NEXT VALUE FOR " + seqname + u" from RDB$DATABASE");
  try {
    query.open();
    Result.setAsLargeInt(query.field(0).asLargeInt());
  } catch (const std::exception& e) {
    GetIdFailure(ExceptionMessage(e));
  }
}

void fnGETMAXTSExecute(TdmdmSrvr& dm, TRtcConnection&, TRtcFunctionInfo& Param, TRtcValue& Result) {
  if (!IsTextParam(Param, u"MA_LTS")) throw Exception(std::string_view("MA_LTS parameter required"));

  TConnectionLease conn = BorrowConnection(dm);
  TDbQuery query(&conn.Connection());
  query.setUniDirectional(true);
  switch (Param.asInteger(u"LOAI_TS")) {
    case 1: query.setSQL(u"SELECT MAX(MA_TS0)AS MAXMA FROM TS_DAT WHERE MA_DV2=:PMA_DV2"); break;
    case 2: query.setSQL(u"SELECT MAX(MA_TS0)AS MAXMA FROM TS_NHA WHERE MA_DV2=:PMA_DV2"); break;
    case 3: query.setSQL(u"SELECT MAX(MA_TS0)AS MAXMA FROM TS_OTO WHERE MA_DV2=:PMA_DV2"); break;
    case 4: query.setSQL(u"SELECT MAX(MA_TS0)AS MAXMA FROM TS_KHAC WHERE MA_DV2=:PMA_DV2"); break;
    default: break;
  }
  query.prepare();
  query.paramByName(u"PMA_DV2").setAsString(Param.asText(u"PMA_DV2"));
  try {
    query.open();
    TDbField& maxCode = query.field(0);
    Result.setAsLargeInt(maxCode.isNull() ? 0 : maxCode.asLargeInt());
  } catch (...) {
    query.close();
    throw;
  }
  query.close();
}

}  // namespace vesk95
