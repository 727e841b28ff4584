// The change and procedure functions: "UID" applies a client's change list to
// one table, change by change; "ExecProc" runs one stored procedure.
#include <optional>
#include <string>

#include "datasets/change_sql.h"
#include "datasets/changes.h"
#include "platform/db/query.h"
#include "platform/db/statement.h"
#include "service/audit.h"
#include "service/functions_common.h"
#include "service/remote_functions.h"

namespace vesk95 {

namespace {

std::u16string_view ActionName(TRtcDataSetAction action) {
  switch (action) {
    case rds_Insert: return u"insert";
    case rds_Update: return u"update";
    case rds_Delete: return u"delete";
    default: return u"none";
  }
}

// Rolls back db's transaction after a failure; the failure is what the client gets.
void RollbackAfter(TDbConnection& db, const char* context) {
  // A rollback that itself throws is only logged and swallowed, so the caller's own exception,
  // thrown right after this returns, is what reaches the client.
  try {
    db.rollback();
  } catch (const std::exception& rollbackError) {
    LogCaught(context, rollbackError);
  } catch (...) {
    LogCaught(context);
  }
}

}  // namespace

// Each change row is turned into SQL by ChangeToSQL against the table's column list, bound, run
// and committed on its own. The first change that fails or touches no row ends the call with an
// exception, and every change before it stays committed.
void fnUIDExecute(TdmdmSrvr& dm, TRtcConnection&, TRtcFunctionInfo& Param, TRtcValue& Result, TAuditCall& Audit) {
  if (!IsTextParam(Param, u"table")) throw Exception(std::string_view("TableName parameter is required"));
  if (IsAbsentParam(Param, u"change_data")) throw Exception(std::string_view("change_data parameter is required"));
  const std::u16string table = Param.asText(u"table");
  const std::u16string keyFields = Param.asText(u"KeyFields");
  TRtcDataSetChanges changes(Param.asObject(u"change_data"));

  {
    // The braces end the lease, giving the connection back to the pool, before the result is set.
    TConnectionLease conn = BorrowConnection(dm);
    TDbConnection& db = conn.Connection();
    TDbStatement statement(&db);
    TDbQuery columnList(&db);
    // The table's column names from the system table, which ChangeToSQL uses to build each
    // change's statement.
    columnList.setSQL(
        u"select rdb$field_name AS fld_name from rdb$relation_fields where rdb$relation_name=:PTABLE_NAME order by "
        u"rdb$field_name");
    columnList.setQueryRecCount(true);
    columnList.prepare();
    columnList.paramByName(u"PTABLE_NAME").setAsString(table);

    TChangeStatement change;
    changes.First();
    while (!changes.Eof()) {
      // Opened on the first change and left open across the loop, so an empty change list runs no
      // query at all.
      if (!columnList.active()) columnList.open();
      const TRtcDataSetAction action = changes.Action();
      ChangeToSQL(changes, columnList, table, keyFields, change);
      // A change that ChangeToSQL turns into no statement is skipped: nothing is run, audited or
      // checked for it.
      if (!change.empty()) {
        if (Audit.On()) {
          // The change is told by its kind and the values that identify its record.
          TAuditParams keys;
          // An insert is identified by its new values, while an update or a delete is identified
          // by its old ones. A missing row leaves the key text empty.
          TRtcDataRow* row = action == rds_Insert ? changes.NewRow() : changes.OldRow();
          if (row) keys.AddKeyFields(*row, keyFields);
          Audit.Describe(table + u" " + std::u16string(ActionName(action)), keys.Text());
        }
        BindChangeStatement(statement, change);
        // commitRetaining keeps the transaction open, so only the first change that finds none
        // starts one, and each change is committed as soon as it runs.
        if (!db.inTransaction()) db.startTransaction();
        try {
          Audit.SetContext(db);
          statement.execute();
          // A change of no row changed nothing: it is refused below, and recorded as a failure.
          if (statement.rowsAffected() > 0) Audit.RecordChange(db, statement.rowsAffected());
          db.commitRetaining();
        } catch (const std::exception& e) {
          RollbackAfter(db, "Rollback after a failed change");
          throw Exception(ChangeFailedMessage(action, table, ExceptionMessage(e)));
        }
        // Checked after the commit, so a change that affected zero rows throws without a rollback.
        // An insert and the other kinds get different messages.
        if (statement.rowsAffected() <= 0) {
          if (action == rds_Insert) throw Exception(std::u16string(u"Không ghi được dữ liệu trên máy chủ."));
          throw Exception(std::u16string(u"Không thấy dữ liệu trên máy chủ."));
        }
      }
      changes.Next();
    }
    columnList.close();
  }
  Result.setAsBoolean(true);
}

void fnExecProcExecute(TdmdmSrvr& dm, TRtcConnection&, TRtcFunctionInfo& Param, TRtcValue& Result,
                       TAuditCall& Audit) {
  if (!IsTextParam(Param, u"procname")) throw Exception(std::string_view("Stored Procedure parameter required"));
  const std::u16string procname = Param.asText(u"procname");

  std::optional<TConnectionLease> conn;
  TDbStoredProc proc;
  // The procedure object leaves the connection before the lease gives it back.
  struct TDetach {
    TDbStoredProc& proc;
    ~TDetach() {
      // Errors are logged and swallowed because a destructor that throws while another exception
      // unwinds would end the program.
      try {
        proc.setConnection(nullptr);
      } catch (const std::exception& e) {
        LogCaught("ExecProc: detaching the procedure", e);
      } catch (...) {
        LogCaught("ExecProc: detaching the procedure");
      }
    }
  } detach{proc};
  // The last parameter bound, kept so that a setup failure names it. For example, after pname "A"
  // with pvalue "1" it reads "pname:APvalue: 1".
  std::u16string detail;

  try {
    conn.emplace(BorrowConnection(dm));
    proc.setConnection(&conn->Connection());
    if (!conn->Connection().inTransaction()) conn->Connection().startTransaction();
    proc.setStoredProcName(procname);
    // This binds the way BindQpara does, with two differences: a value that is not an array only
    // prepares, and a name the procedure lacks is ignored.
    if (!IsAbsentParam(Param, u"qpara")) {
      proc.prepare();
      if (Param.isType(u"qpara") == rtc_Array) {
        TRtcArray& list = *Param.asArray(u"qpara");
        for (int i = 0; i < list.Count(); ++i) {
          if (list.isType(i) != rtc_Record) continue;
          TRtcRecord& element = *list.asRecord(i);
          const std::u16string pname = element.asText(u"pname");
          detail = u"pname:" + pname + u"Pvalue: " + element.asText(u"pvalue");
          if (TDbParam* p = proc.findParam(pname)) p->setValue(element.Value(u"pvalue"));
        }
      }
    }
  } catch (const std::exception& e) {
    // Every setup failure, including no free connection, is reported with the procedure's name and
    // the last parameter tried.
    throw Exception(u"Lỗi3: " + procname + detail + ExceptionMessage(e));
  }

  try {
    // conn is always engaged here, because an empty lease would have thrown inside the block
    // above.
    Audit.SetContext(conn->Connection());
    proc.execute();
    Audit.RecordChange(conn->Connection(), -1);
    // A full commit that ends the transaction, unlike the commitRetaining in UID.
    conn->Connection().commit();
  } catch (const std::exception& e) {
    RollbackAfter(conn->Connection(), "ExecProc: rollback after a failure");
    throw Exception(u"Lỗi: " + ExceptionMessage(e));
  }
  Result.setAsBoolean(true);
}

}  // namespace vesk95
