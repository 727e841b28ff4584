// The logon functions: "Logon2" checks unit, user and password against the
// database; "Logon" records or clears the user name in the caller's session.
#include <algorithm>
#include <string>

#include "base/log.h"
#include "base/text.h"
#include "platform/db/query.h"
#include "rpc/session.h"
#include "service/audit.h"
#include "service/functions_common.h"
#include "service/remote_functions.h"

namespace vesk95 {

namespace {

// The field of the current record, or none when the query has no record.
TDbField* CurrentField(TDbQuery& query, std::u16string_view name) {
  return query.eof() ? nullptr : &query.fieldByName(name);
}

std::u16string TextOf(TDbField* field) { return field && !field->isNull() ? field->asWideString() : std::u16string(); }

}  // namespace

void fnLogon2Execute(TdmdmSrvr& dm, TRtcConnection& Sender, TRtcFunctionInfo& Param, TRtcValue& Result) {
  const std::u16string user = AsciiUpperCase(TrimText(Param.asText(u"UName")));
  const std::u16string unit = TrimText(Param.asText(u"MA_DV2"));
  const std::u16string password = TrimText(Param.asText(u"UPass"));
  int errorCode = 0;
  std::u16string message;
  std::u16string unitName, ten1, ten2, hoTen;
  std::int32_t userAdmin = 0, dev = 0;
  std::int64_t userId = 0;

  // Past its free failures an address waits for its failed answers; one that
  // already waits for too many is not checked at all, and its connection closes.
  TLogonThrottle::TAttempt attempt = dm.LogonThrottle().Admit(Sender.PeerAddr());
  if (!attempt) {
    Sender.Response().setCloseWithoutAnswer();
    throw Exception(std::string_view("Too many logons waiting from this address"));
  }
  {
    TConnectionLease conn = BorrowConnection(dm);
    TDbQuery query(&conn.Connection());
    query.setUniDirectional(true);

    query.setSQL(u"select * from dmdv2 where ma_Dv2=:pma_dv2");
    query.prepare();
    query.paramByName(u"pma_Dv2").setAsString(unit);
    query.open();
    unitName = TextOf(CurrentField(query, u"ten_dv2"));
    TDbField* code = CurrentField(query, u"ma_dv2");
    if (!code || code->isNull()) {
      errorCode = 1;
      message = u"Không có đơn vị: " + unit + unitName + u" trên máy chủ";
    } else {
      ten1 = TextOf(CurrentField(query, u"TEN1"));
      ten2 = TextOf(CurrentField(query, u"TEN2"));
    }
    query.close();

    if (errorCode == 0) {
      query.setSQL(u"select * from USERS where ma_Dv2=:pma_dv2 and USERNAME=:PUSERNAME");
      query.prepare();
      query.paramByName(u"pma_Dv2").setAsString(unit);
      query.paramByName(u"PUSERNAME").setAsString(user);
      query.open();
      TDbField* name = CurrentField(query, u"USERNAME");
      if (!name || name->isNull()) {
        errorCode = 3;
        message = u"Không có người sử dụng \"" + user + u"\" trên máy chủ";
      } else {
        if (TrimText(TextOf(CurrentField(query, u"USERPASS"))) != password) {
          errorCode = 4;
          message = u"Mật khẩu không đúng";
        }
        hoTen = TextOf(CurrentField(query, u"HO_TEN"));
        TDbField* admin = CurrentField(query, u"USERADMIN");
        TDbField* devField = CurrentField(query, u"DEV");
        TDbField* id = CurrentField(query, u"USERID");
        userAdmin = admin->isNull() ? 0 : admin->asInteger();
        dev = devField->isNull() ? 0 : devField->asInteger();
        userId = id->isNull() ? 0 : id->asLargeInt();
      }
      query.close();
    }
  }

  if (errorCode != 0) {
    const TLogonThrottle::TVerdict verdict = attempt.Finish(true);
    if (verdict.logBurst) WriteLogLine(TLogonThrottle::BurstLine(Sender.ClientAddr()));
    // Several logons in one request: the answer waits for the latest of them.
    if (verdict.delay > Sender.Response().SendDelay()) Sender.Response().setSendDelay(verdict.delay);
    throw Exception(message);
  }
  attempt.Finish(false);
  RememberLogon2(Sender, unit, user);

  TRtcDataSet& ds = *Result.NewDataSet();
  ds.SetField(u"TEN1", ft_String, 2000);
  ds.SetField(u"TEN2", ft_String, 2000);
  ds.SetField(u"HO_TEN", ft_WideString, 100);
  ds.SetField(u"USERADMIN", ft_Integer);
  ds.SetField(u"DEV", ft_Integer);
  ds.SetField(u"USERID", ft_Largeint);
  ds.Append();
  // Unit names are Vietnamese: as 8-bit string values most of their letters
  // would reach the client as "?", so they travel as text values (UTF-8).
  ds.setAsText(u"TEN1", ten1);
  ds.setAsText(u"TEN2", ten2);
  ds.setAsWideString(u"HO_TEN", hoTen);
  ds.setAsInteger(u"USERADMIN", userAdmin);
  ds.setAsInteger(u"DEV", dev);
  ds.setAsLargeInt(u"USERID", userId);

  WriteLogLine("++++ " + Sender.ClientAddr() + ":" + Sender.PeerPort() + "-" + Utf16ToUtf8(unit) + "-" +
               Utf16ToUtf8(unitName) + " [" + std::to_string(Sender.TotalConnectionCount()) + " open]");
}

void fnLogonExecute(TdmdmSrvr& dm, TRtcConnection& Sender, TRtcFunctionInfo& Param, TRtcValue& Result) {
  const std::u16string user = AsciiUpperCase(TrimText(Param.asText(u"Who")));
  const std::u16string action = AsciiUpperCase(TrimText(Param.asText(u"Action")));
  TRtcServerSession* session = CurrentSession(Sender);
  if (!session) throw Exception(std::string_view(kLogonWithoutSessionMessage));

  if (action != u"ON") {
    Result.setAsInteger(1);
    session->setAsString(u"Who", u"");
    return;
  }
  const auto& valid = dm.ValidUsers();
  if (std::find(valid.begin(), valid.end(), user) != valid.end()) {
    Result.setAsInteger(1);
    session->setAsString(u"Who", user);
  } else {
    Result.setAsInteger(0);
    session->setAsString(u"Who", u"");
  }
}

}  // namespace vesk95
