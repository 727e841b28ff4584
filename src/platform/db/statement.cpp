// TDbStatement and TDbStoredProc.
#include "platform/db/statement.h"

#include <ibase.h>

#include "base/text.h"
#include "platform/db/db_internal.h"
#include "platform/db/query.h"

namespace vesk95 {
namespace {

// Runs the prepared command once; output (a singleton row) is dropped.
void RunPrepared(TDbCommand::Impl& d, std::int64_t& rowsAffected) {
  // The transaction comes from transactionForRun. ownTx is committed only after FbCall has
  // returned without throwing.
  TDbConnection::Impl& c = d.connection();
  Firebird::ITransaction* tx = d.transactionForRun();
  TOwnTransactionScope ownTx(d);
  {
    const fbi::FbPtr<Firebird::IMessageMetadata> inMeta = d.bindInput(tx);
    // The start time is taken just before the call and is shared by the watch and the command.
    d.runStarted = std::chrono::steady_clock::now();
    TWatchedCall watched(c, d.runStarted, d.cacheText);
    FbCall(c, [&](Firebird::ThrowStatusWrapper* st) {
      void* in = inMeta ? d.inBuffer.data() : nullptr;
      // A cursor is opened and closed again at once; its rows are never fetched.
      if (d.flags & Firebird::IStatement::FLAG_HAS_CURSOR) {
        fbi::FbPtr<Firebird::IResultSet> cursor{d.statement->openCursor(st, tx, inMeta.get(), in, nullptr, 0)};
        cursor.finish([&](Firebird::IResultSet* r) { r->close(st); });
      } else {
        // The output buffer is sized to the message so a singleton row has room. Its values are
        // not read here.
        const bool output = d.outMeta && d.outMeta->getCount(st) > 0;
        if (output) d.outBuffer.assign(d.outMeta->getMessageLength(st), 0);
        d.statement->execute(st, tx, inMeta.get(), in, output ? d.outMeta.get() : nullptr,
                             output ? d.outBuffer.data() : nullptr);
      }
      // Read inside the same call, so a failure here also comes back through FbCall.
      rowsAffected = static_cast<std::int64_t>(d.statement->getAffectedRecords(st));
    });
  }
  ownTx.commit();
}

// Only DDL statements go through runSchemaChange; everything else runs directly.
void RunCommand(TDbCommand::Impl& d, std::int64_t& rowsAffected) {
  if (d.type == isc_info_sql_stmt_ddl)
    d.runSchemaChange([&] { RunPrepared(d, rowsAffected); });
  else
    RunPrepared(d, rowsAffected);
}

// An identifier as a quoted SQL name: "ab""c".
std::u16string QuoteIdentifier(std::u16string_view name) {
  // Each quote is doubled, so ab"c becomes "ab""c".
  std::u16string out = u"\"";
  for (char16_t c : name) {
    out.push_back(c);
    if (c == u'"') out.push_back(u'"');
  }
  out.push_back(u'"');
  return out;
}

// The name as the catalogue holds it: a quoted name exactly, any other in upper case.
std::u16string CatalogueName(std::u16string_view name) {
  while (!name.empty() && name.front() == u' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == u' ') name.remove_suffix(1);
  // A quoted name keeps its case and its doubled quotes collapse, so "My""Proc" becomes My"Proc.
  // An unquoted name is ASCII upper-cased, so myproc becomes MYPROC. Spaces around the name are
  // trimmed first.
  if (name.size() >= 2 && name.front() == u'"' && name.back() == u'"') {
    std::u16string inner;
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
      inner.push_back(name[i]);
      if (name[i] == u'"' && i + 2 < name.size() && name[i + 1] == u'"') ++i;
    }
    return inner;
  }
  return AsciiUpperCase(name);
}

}  // namespace

TDbStatement::TDbStatement(TDbConnection* connection) { setConnection(connection); }

void TDbStatement::execute() {
  prepare();
  RunCommand(impl(), FRowsAffected);
}

TDbStoredProc::TDbStoredProc(TDbConnection* connection) { setConnection(connection); }

void TDbStoredProc::setStoredProcName(std::u16string name) {
  unprepare();
  FProcName = std::move(name);
  FProcSQL.clear();
  FParams.clear();
}

void TDbStoredProc::prepare() {
  // An already prepared procedure keeps its parameters and SQL.
  if (prepared()) return;
  impl().connection().ensureConnected();
  // The name never becomes SQL text as given: it is looked up and written quoted,
  // so an unknown or malformed name fails as an unknown procedure.
  const std::u16string name = CatalogueName(FProcName);
  // A parameter type of 0 selects the input parameters in their declared order. Trailing spaces in
  // the names are stripped.
  std::vector<std::u16string> names;
  {
    TDbQuery catalogue(FConnection);
    catalogue.setUniDirectional(true);
    catalogue.setSQL(
        u"select rdb$parameter_name from rdb$procedure_parameters where rdb$procedure_name = :name "
        u"and rdb$parameter_type = 0 order by rdb$parameter_number");
    catalogue.paramByName(u"name").setAsString(name);
    catalogue.open();
    for (; !catalogue.eof(); catalogue.next()) {
      std::u16string p = catalogue.field(0).asWideString();
      while (!p.empty() && p.back() == u' ') p.pop_back();
      names.push_back(std::move(p));
    }
  }
  // For example, two inputs of myproc give EXECUTE PROCEDURE "MYPROC"(?, ?).
  std::u16string sql = u"EXECUTE PROCEDURE " + QuoteIdentifier(name);
  if (!names.empty()) {
    sql += u"(";
    for (std::size_t i = 0; i < names.size(); ++i) sql += i ? u", ?" : u"?";
    sql += u")";
  }
  // The parameters and the SQL are set before TDbCommand::prepare, which prepares the text given
  // by preparedSourceText.
  rebuildParams(std::move(names));
  FProcSQL = std::move(sql);
  TDbCommand::prepare();
  std::vector<int>& positions = impl().positions;
  // Binds the i-th "?" to the i-th catalogue parameter, giving positions [0, 1, ...], and
  // overrides the positions set during the base prepare.
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<int>(i);
}

void TDbStoredProc::execute() {
  prepare();
  RunCommand(impl(), FRowsAffected);
}

}  // namespace vesk95
