// The query functions: "select", "multi_select" and "runsql" run a client's
// own SQL on a borrowed connection.
#include <string>
#include <string_view>

#include "datasets/encode_dataset.h"
#include "base/log.h"
#include "platform/db/db_error.h"
#include "platform/db/query.h"
#include "platform/db/statement.h"
#include "platform/db/transaction.h"
#include "service/audit.h"
#include "service/functions_common.h"
#include "service/remote_functions.h"
#include "values/raw_dataset.h"

namespace vesk95 {

namespace {

void LogError(const std::exception& e) { WriteLogLine(u"Error:" + ExceptionMessage(e)); }

// Encodes the query's result and closes the query, also when encoding fails;
// code then holds what a fill would have left. With a row sink, the rows' code
// goes there as it is encoded, on the thread that encodes it (the helper's
// while the worker fetches), and code holds the head only.
void EncodeAndClose(TdmdmSrvr& dm, TDbQuery& query, TDataSetCode& code, TRtcResultSink::TRowSink rowSink = {}) {
  TEncodeOptions options;
  options.Helpers = &dm.EncodeHelpers();
  options.RowSink = std::move(rowSink);
  try {
    EncodeDataSet(query, code, options);
  } catch (...) {
    query.close();
    throw;
  }
  query.close();
}

// The value of an encoded result nested in multi_select's record: its code
// as it is, as a nested call's result sink keeps it.
std::unique_ptr<TRtcRawDataSet> RawResult(TDataSetCode& code) {
  return TRtcRawDataSet::Join(std::move(code.Head), code.Rows);
}

// Encodes the query's result as the record's field name; a failure part-way
// leaves there what a fill would have left, then is raised.
void EncodeInto(TdmdmSrvr& dm, TDbQuery& query, TRtcRecord& record, const std::u16string& name) {
  TDataSetCode code;
  try {
    EncodeAndClose(dm, query, code);
  } catch (...) {
    record.SetObject(name, RawResult(code));
    throw;
  }
  record.SetObject(name, RawResult(code));
}

}  // namespace

void fnSelectExecute(TdmdmSrvr& dm, TRtcConnection&, TRtcFunctionInfo& Param, TRtcResultSink& Result) {
  if (!IsTextParam(Param, u"table")) throw Exception(std::string_view("Table parameter required"));

  TDataSetCode code;
  {
    TConnectionLease conn = BorrowConnection(dm);
    TDbQuery query(&conn.Connection());
    // Rows are fetched as they are encoded; the result goes out whole or not at all.
    query.setUniDirectional(true);
    query.setSQL(Param.asText(u"table"));
    BindQpara(query, Param, u"qpara");
    query.open();
    EncodeAndClose(dm, query, code, Result.RowSink());
    conn.Connection().commit();
  }
  // The head, the last rows and a small result whole are framed after the
  // connection is back in the pool.
  Result.FinishDataSet(std::move(code.Head), std::move(code.Rows));
}

void rtcRunSQLExecute(TdmdmSrvr& dm, TRtcConnection&, TRtcFunctionInfo& Param, TRtcValue& Result,
                      TAuditCall& Audit) {
  if (!IsTextParam(Param, u"table")) throw Exception(std::string_view("Table parameter required"));
  {
    TConnectionLease conn = BorrowConnection(dm);
    TDbConnection& db = conn.Connection();
    TDbStatement statement(&db);
    statement.setSQL(Param.asText(u"table"));
    BindQpara(statement, Param, u"qpara");
    // Audited, the statement and its record share one transaction.
    if (Audit.On() && !db.inTransaction()) db.startTransaction();
    try {
      Audit.SetContext(db);
      statement.execute();
      Audit.RecordChange(db, statement.rowsAffected());
    } catch (const std::exception& e) {
      if (Audit.On()) {
        try {
          db.rollback();
        } catch (const std::exception& rollbackError) {
          LogCaught("runsql: rollback after a failure", rollbackError);
        }
      }
      throw Exception(ExceptionMessage(e));
    }
    db.commit();
  }
  Result.setAsBoolean(true);
}

void fnMulti_SelectExecute(TdmdmSrvr& dm, TRtcConnection&, TRtcFunctionInfo& Param, TRtcValue& Result) {
  if (!IsTextParam(Param, u"sql1")) throw Exception(std::string_view("sql1 parameter required"));
  if (!IsTextParam(Param, u"sql2")) throw Exception(std::string_view("sql2 parameter required"));

  TConnectionLease conn = BorrowConnection(dm);
  TDbTransaction transaction;
  transaction.addConnection(&conn.Connection());
  transaction.start();
  TDbQuery q1(&conn.Connection());

  // Every statement runs inside the one transaction, which is committed at
  // the end whether the statements succeeded or not.
  auto body = [&] {
    q1.setSQL(Param.asText(u"sql1"));
    BindQpara(q1, Param, u"qpara1");
    TRtcRecord& record = *Result.NewRecord();
    try {
      q1.open();
    } catch (const std::exception& e) {
      LogError(e);
    }
    if (!q1.active()) {
      record.NewDataSet(u"ds1");
      throw EDatabaseError(std::string_view(kClosedDataSetMessage));
    }
    TDataSetCode code1;
    EncodeAndClose(dm, q1, code1);
    record.SetObject(u"ds1", RawResult(code1));

    {
      TDbQuery q2(&conn.Connection());
      q2.setUniDirectional(true);
      try {
        q2.setSQL(Param.asText(u"sql2"));
        BindQpara(q2, Param, u"qpara2");
        q2.open();
        EncodeInto(dm, q2, record, u"ds2");
      } catch (const std::exception& e) {
        LogError(e);
      }
    }

    for (char16_t n = u'3'; n <= u'9'; ++n) {
      const std::u16string sqlName = std::u16string(u"sql") + n;
      if (IsAbsentParam(Param, sqlName)) continue;
      TDbQuery q(&conn.Connection());
      q.setUniDirectional(true);
      q.setSQL(Param.asText(sqlName));
      BindQpara(q, Param, std::u16string(u"qpara") + n);
      try {
        q.open();
        EncodeInto(dm, q, record, std::u16string(u"ds") + n);
      } catch (const std::exception& e) {
        LogError(e);
      }
    }
  };

  try {
    body();
  } catch (...) {
    try {
      q1.close();
      transaction.commit();
    } catch (const std::exception& e) {
      // The statement's own error is what the client gets.
      LogCaught("multi_select: ending the transaction after a failure", e);
    } catch (...) {
      LogCaught("multi_select: ending the transaction after a failure");
    }
    throw;
  }
  transaction.commit();
}

}  // namespace vesk95
