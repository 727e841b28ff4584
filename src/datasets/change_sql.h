// The change statement builder: turns the current change of a change-list
// reader into one INSERT, UPDATE or DELETE against one table.
//
// Values never enter the statement text. Each value is a named parameter
// ":P1", ":P2" ... in text order, and the statement carries the values to bind
// (TVariant) beside it; a null value is written as NULL / IS NULL and is not a
// parameter. Table and field names are written as they come, unquoted, and must
// therefore be plain identifiers (an ASCII letter, then ASCII letters, digits,
// "_" or "$") that the table's column list knows: the table must have columns,
// and a field name must name one of them as the database resolves an unquoted
// name (ASCII upper case). A change that breaks this rule fails with
// EChangeRejected before any statement exists.
//
// Statement shapes, with table T and key fields ID:
//   insert   INSERT INTO T (ID,NAME) VALUES (:P1,:P2)
//   update   UPDATE T SET NAME = NULL, CODE = :P1 WHERE ID = :P2
//   delete   DELETE FROM T WHERE ID = :P1 AND NAME IS NULL
// An insert without a non-null column value, an update that changes no column
// and any other action give the empty statement (nothing to execute).
//
// All functions run on the thread of the call that owns the reader and rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "datasets/changes.h"
#include "base/exception.h"
#include "values/value.h"
#include "values/variant.h"

namespace vesk95 {

class TDbCommand;
class TDbQuery;

// A change whose table or field names cannot be written into a statement. Its
// message is the complete text for the client (ChangeFailedMessage).
VESK95_DECLARE_EXCEPTION(EChangeRejected, Exception);

// The columns of the target table, as the column list query gives them in its
// field "FLD_NAME".
class TTableColumns {
public:
  TTableColumns() = default;
  explicit TTableColumns(std::vector<std::u16string> names);

  // Reads every record of the open column list from its first one; names lose
  // the trailing blanks with which the catalogue pads them.
  static TTableColumns FromQuery(TDbQuery& columnList);

  bool empty() const noexcept { return FNames.empty(); }
  // The column list has a record whose name equals name exactly.
  bool Has(std::u16string_view name) const;
  const std::vector<std::u16string>& Names() const noexcept { return FNames; }

private:
  std::vector<std::u16string> FNames;
};

// One built statement: the text with its named parameters and their values.
struct TChangeStatement {
  // Empty when there is nothing to execute.
  std::u16string SQL;
  // The value of parameter P<i+1>.
  std::vector<TVariant> Params;
  // The SQL literal (FieldValueToSQL) each parameter stands for; for messages
  // and tests that show a statement, never for execution.
  std::vector<std::u16string> Literals;

  bool empty() const noexcept { return SQL.empty(); }
  void Clear();
};

// "P1", "P2" ...: the name of the parameter at index i (0-based).
std::u16string ChangeParamName(std::size_t i);

// Sets the statement's text on command and binds every parameter by name.
void BindChangeStatement(TDbCommand& command, const TChangeStatement& statement);

// The SQL literal of the field at position pos of row: text in single quotes
// (quotes doubled) for ft_String, ft_Date, ft_Time, ft_DateTime, ft_FixedChar,
// ft_WideString and ft_OraTimeStamp; "1" or "0" for ft_Boolean (1 for a Boolean
// true or a text equal to "True" in any letter case); the text form unchanged
// for every other type.
std::u16string FieldValueToSQL(const TRtcDataRow& row, int pos);

// The value bound for the field at position pos of row, standing for what
// FieldValueToSQL writes: ft_Boolean the Integer 1 or 0 by the same rule; the
// quoted types their text (a date-time value in a date or time field its
// TDateTime, which the text form would round to the millisecond and the
// database would misread); every other type the value itself (byte values as
// an 8-bit string, containers as their text rendering). Null: the null variant.
TVariant FieldValueToParam(const TRtcDataRow& row, int pos);

// The condition identifying row's record, without WHERE: for each field in
// field order that is a key field (its name followed by "," occurs in keyFields
// + ",", case-sensitively; every field when keyFields is empty), "NAME IS NULL"
// or "NAME = :Pn", joined by " AND ". Appends the parameters to statement.
// Names are not checked here; ChangeToSQL checks them.
std::u16string KeyWhereClause(const TRtcDataRow& row, std::u16string_view keyFields,
                              TChangeStatement& statement);

// The positions of the fields KeyWhereClause takes from row, in field order.
std::vector<int> KeyFieldPositions(const TRtcDataRow& row, std::u16string_view keyFields);

// Builds the statement of the current change of changes into result (cleared
// first). Raises EChangeRejected for names that are not plain identifiers known
// to columns (only when a statement is built), and whatever the value model
// raises while reading values.
void ChangeToSQL(TRtcDataSetChanges& changes, const TTableColumns& columns, std::u16string_view tableName,
                 std::u16string_view keyFields, TChangeStatement& result);
// The same with the open column list query (read from its first record).
void ChangeToSQL(TRtcDataSetChanges& changes, TDbQuery& columnList, std::u16string_view tableName,
                 std::u16string_view keyFields, TChangeStatement& result);

// The client's text for a change that failed: "Không thể thêm được: " (insert),
// "Không thể ghi được: " (update) or "Không thể xóa được: " (delete), then the
// table name in double quotes, " trên Server. " and message.
std::u16string ChangeFailedMessage(TRtcDataSetAction action, std::u16string_view tableName,
                                   std::u16string_view message);

// True for an ASCII letter followed by ASCII letters, digits, "_" or "$".
bool IsPlainIdentifier(std::u16string_view name) noexcept;

}  // namespace vesk95
