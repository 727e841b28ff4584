// The change statement builder: statement shapes, value literals and bound
// values, key conditions and the name checks.
#include "datasets/change_sql.h"

#include "base/text.h"
#include "platform/db/command.h"
#include "platform/db/query.h"

namespace vesk95 {

namespace {


// Strips only the space character, not tabs or other white space.
std::u16string_view TrimBlanks(std::u16string_view s) noexcept {
  while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
  return s;
}

// These types get a quoted literal; the same set decides in FieldValueToParam which values are
// bound as text.
bool IsQuotedType(TRtcFieldTypes type) noexcept {
  switch (type) {
    case ft_String:
    case ft_Date:
    case ft_Time:
    case ft_DateTime:
    case ft_FixedChar:
    case ft_WideString:
    case ft_OraTimeStamp:
      return true;
    default:
      return false;
  }
}

bool IsDateTimeType(TRtcFieldTypes type) noexcept {
  return type == ft_Date || type == ft_Time || type == ft_DateTime || type == ft_OraTimeStamp;
}

// The Boolean rule of the literal: a Boolean true, or a text equal to "True".
bool BooleanFieldIsTrue(const TRtcDataRow& row, std::u16string_view name) {
  // A value stored as Boolean is read directly; any other value is compared with "True" ignoring
  // ASCII case, so "TRUE" counts and "1" does not.
  if (row.isType(name) == rtc_Boolean) return row.asBoolean(name);
  return SameTextAscii(row.asText(name), u"True");
}

// Appends ":Pn" for the field's value to sql and records the parameter.
void AppendParam(std::u16string& sql, const TRtcDataRow& row, int pos, TChangeStatement& statement) {
  // Params and Literals grow together, so the name comes from the new size: the first value
  // appended has index 0 and is written ":P1".
  statement.Params.push_back(FieldValueToParam(row, pos));
  statement.Literals.push_back(FieldValueToSQL(row, pos));
  sql += u':';
  sql += ChangeParamName(statement.Params.size() - 1);
}

// Whether the field name is a key field by the substring rule.
bool IsKeyField(std::u16string_view keyList, std::u16string_view name) {
  // The probe "NAME," is searched for in the comma-terminated key list: with keys "ID,CODE" the
  // list is "ID,CODE," and "CODE," is found in it.
  std::u16string probe(name);
  probe += u',';
  return keyList.find(probe) != std::u16string_view::npos;
}

void AppendKeyFieldNames(const TRtcDataRow& row, std::u16string_view keyFields, std::vector<std::u16string>& names) {
  for (int pos : KeyFieldPositions(row, keyFields)) names.push_back(row.FieldName(pos));
}

// Raises EChangeRejected unless the table and every name can be written into
// the statement unquoted and denote what the column list knows.
void CheckNames(TRtcDataSetAction action, std::u16string_view tableName, const TTableColumns& columns,
                const std::vector<std::u16string>& names) {
  // A table that is not a plain identifier, or whose column list came back empty, is rejected
  // before any field name is looked at.
  if (!IsPlainIdentifier(tableName) || columns.empty()) {
    std::u16string detail = u"Invalid table name: ";
    detail += tableName;
    throw EChangeRejected(ChangeFailedMessage(action, tableName, detail));
  }
  for (const std::u16string& name : names) {
    // Names are upper-cased before the lookup, matching how the database resolves an unquoted
    // name.
    if (!IsPlainIdentifier(name) || !columns.Has(AsciiUpperCase(name))) {
      std::u16string detail = u"Invalid field name: ";
      detail += name;
      throw EChangeRejected(ChangeFailedMessage(action, tableName, detail));
    }
  }
}

void BuildInsert(TRtcDataRow& row, const TTableColumns& columns, std::u16string_view tableName,
                 TChangeStatement& result) {
  std::u16string columnList;
  std::u16string valueList;
  std::vector<std::u16string> used;
  // Values collect in a scratch statement, so result keeps only SQL, Params and Literals from a
  // build that passed the name check.
  TChangeStatement values;
  for (int i = 0; i < row.FieldCount(); ++i) {
    const std::u16string& name = row.FieldName(i);
    // Only fields the column list holds under the exact same name, and only non-null values, enter
    // the insert; a null field is left out of the column list.
    if (!columns.Has(name) || row.isNull(name)) continue;
    if (!columnList.empty()) columnList += u',';
    if (!valueList.empty()) valueList += u',';
    columnList += name;
    AppendParam(valueList, row, i, values);
    used.push_back(name);
  }
  // An empty column list means no field qualified, so the insert yields the empty statement.
  if (TrimBlanks(columnList).empty()) return;
  // Only the names actually used are checked; a rejection throws while result is still cleared.
  CheckNames(rds_Insert, tableName, columns, used);
  result.SQL = u"INSERT INTO ";
  result.SQL += tableName;
  result.SQL += u" (";
  result.SQL += columnList;
  result.SQL += u") VALUES (";
  result.SQL += valueList;
  result.SQL += u')';
  result.Params = std::move(values.Params);
  result.Literals = std::move(values.Literals);
}

void BuildUpdate(TRtcDataRow& newRow, TRtcDataRow& oldRow, const TTableColumns& columns,
                 std::u16string_view tableName, std::u16string_view keyFields, TChangeStatement& result) {
  std::u16string assignments;
  std::vector<std::u16string> used;
  TChangeStatement statement;
  for (int i = 0; i < newRow.FieldCount(); ++i) {
    const std::u16string& name = newRow.FieldName(i);
    if (!columns.Has(name)) continue;
    // Fields whose code form is the same in the old and new rows are unchanged and stay out of the
    // SET list.
    if (oldRow.asCode(name) == newRow.asCode(name)) continue;
    if (!assignments.empty()) assignments += u", ";
    assignments += name;
    // A field changed to null is written as "NAME = NULL" and takes no parameter.
    if (newRow.isNull(name)) {
      assignments += u" = NULL";
    } else {
      assignments += u" = ";
      AppendParam(assignments, newRow, i, statement);
    }
    used.push_back(name);
  }
  // With nothing changed the key names are not even checked and the statement stays empty.
  if (assignments.empty()) return;
  // Key names come from the old row, because the WHERE clause must find the record as it stood
  // before the change.
  AppendKeyFieldNames(oldRow, keyFields, used);
  CheckNames(rds_Update, tableName, columns, used);
  // The key parameters follow the SET parameters in the same statement, so numbering continues:
  // SET CODE = :P1 WHERE ID = :P2.
  const std::u16string condition = KeyWhereClause(oldRow, keyFields, statement);
  statement.SQL = u"UPDATE ";
  statement.SQL += tableName;
  statement.SQL += u" SET ";
  statement.SQL += assignments;
  statement.SQL += u" WHERE ";
  statement.SQL += condition;
  // result is assigned only once the statement is complete.
  result = std::move(statement);
}

void BuildDelete(TRtcDataRow& oldRow, const TTableColumns& columns, std::u16string_view tableName,
                 std::u16string_view keyFields, TChangeStatement& result) {
  std::vector<std::u16string> used;
  // With empty keyFields every field of the old row is a key, so every one of its names must pass
  // the check.
  AppendKeyFieldNames(oldRow, keyFields, used);
  CheckNames(rds_Delete, tableName, columns, used);
  TChangeStatement statement;
  const std::u16string condition = KeyWhereClause(oldRow, keyFields, statement);
  statement.SQL = u"DELETE FROM ";
  statement.SQL += tableName;
  statement.SQL += u" WHERE ";
  statement.SQL += condition;
  result = std::move(statement);
}

}  // namespace

std::vector<int> KeyFieldPositions(const TRtcDataRow& row, std::u16string_view keyFields) {
  std::u16string keyList(keyFields);
  // The trailing comma lets the last key match like the others: "ID,CODE" becomes "ID,CODE,".
  keyList += u',';
  std::vector<int> positions;
  for (int i = 0; i < row.FieldCount(); ++i)
    if (keyFields.empty() || IsKeyField(keyList, row.FieldName(i))) positions.push_back(i);
  return positions;
}

// ---- Columns and statements -----------------------------------------------------

TTableColumns::TTableColumns(std::vector<std::u16string> names) : FNames(std::move(names)) {}

TTableColumns TTableColumns::FromQuery(TDbQuery& columnList) {
  std::vector<std::u16string> names;
  // Starts from the first record whatever the query's current position; the field is looked up
  // once and read on each record.
  columnList.first();
  TDbField& field = columnList.fieldByName(u"FLD_NAME");
  while (!columnList.eof()) {
    std::u16string name = field.asWideString();
    while (!name.empty() && name.back() == u' ') name.pop_back();
    names.push_back(std::move(name));
    columnList.next();
  }
  return TTableColumns(std::move(names));
}

bool TTableColumns::Has(std::u16string_view name) const {
  // A linear, case-sensitive search over the names.
  for (const std::u16string& column : FNames)
    if (column == name) return true;
  return false;
}

void TChangeStatement::Clear() {
  SQL.clear();
  Params.clear();
  Literals.clear();
}

// The index is 0-based and the name 1-based: 0 gives "P1", 9 gives "P10".
std::u16string ChangeParamName(std::size_t i) {
  std::u16string name = u"P";
  // std::to_string yields ASCII digits, widened one by one to char16_t.
  for (char c : std::to_string(i + 1)) name += static_cast<char16_t>(c);
  return name;
}

void BindChangeStatement(TDbCommand& command, const TChangeStatement& statement) {
  command.setSQL(statement.SQL);
  // Binding by name relies on Params[i] standing for the ":P<i+1>" that AppendParam wrote into the
  // text.
  for (std::size_t i = 0; i < statement.Params.size(); ++i)
    command.paramByName(ChangeParamName(i)).setValue(statement.Params[i]);
}

// ---- Values ---------------------------------------------------------------------

std::u16string FieldValueToSQL(const TRtcDataRow& row, int pos) {
  const std::u16string& name = row.FieldName(pos);
  const TRtcFieldTypes type = row.FieldType(name);
  // A Boolean field is 1 or 0 however its value is stored.
  if (type == ft_Boolean) return BooleanFieldIsTrue(row, name) ? u"1" : u"0";
  std::u16string text = row.asText(name);
  if (!IsQuotedType(type)) return text;
  std::u16string quoted;
  quoted.reserve(text.size() + 2);
  quoted += u'\'';
  // Each single quote is doubled: O'Neil becomes 'O''Neil'.
  for (char16_t c : text) {
    if (c == u'\'') quoted += u'\'';
    quoted += c;
  }
  quoted += u'\'';
  return quoted;
}

TVariant FieldValueToParam(const TRtcDataRow& row, int pos) {
  const std::u16string& name = row.FieldName(pos);
  const TRtcValueTypes valueType = row.isType(name);
  // Null is checked before the field type, so a null Boolean binds as null, not 0.
  if (valueType == rtc_Null) return TVariant::Null();
  const TRtcFieldTypes type = row.FieldType(name);
  if (type == ft_Boolean) return TVariant::FromInt32(BooleanFieldIsTrue(row, name) ? 1 : 0);
  if (IsQuotedType(type)) {
    // Only a value stored as a date-time in a date or time field is bound as a date; text held in
    // such a field is bound as that text.
    if (valueType == rtc_DateTime && IsDateTimeType(type)) return TVariant::FromDate(row.asDateTime(name));
    return TVariant::FromUString(row.asText(name));
  }
  // For the remaining types the stored kind decides: containers bind as their text, byte values as
  // an 8-bit string, anything else as the stored value.
  switch (valueType) {
    case rtc_Array:
    case rtc_Record:
    case rtc_DataSet:
    case rtc_Function:
      return TVariant::FromUString(row.asText(name));
    case rtc_ByteArray:
    case rtc_ByteStream:
      return TVariant::FromText(TVarKind::String, row.asText(name));
    default:
      return row.Value(name);
  }
}

// ---- Statements -----------------------------------------------------------------

std::u16string KeyWhereClause(const TRtcDataRow& row, std::u16string_view keyFields, TChangeStatement& statement) {
  std::u16string condition;
  for (int i : KeyFieldPositions(row, keyFields)) {
    const std::u16string& name = row.FieldName(i);
    if (!condition.empty()) condition += u" AND ";
    condition += name;
    // A null key is matched with IS NULL, since "= NULL" never matches a row in SQL.
    if (row.isNull(name)) {
      condition += u" IS NULL";
    } else {
      condition += u" = ";
      AppendParam(condition, row, i, statement);
    }
  }
  return condition;
}

void ChangeToSQL(TRtcDataSetChanges& changes, const TTableColumns& columns, std::u16string_view tableName,
                 std::u16string_view keyFields, TChangeStatement& result) {
  // Cleared first, so an action without a statement, or a build that yields nothing, leaves result
  // empty.
  result.Clear();
  switch (changes.Action()) {
    case rds_Insert:
      BuildInsert(*changes.NewRow(), columns, tableName, result);
      break;
    case rds_Update: {
      TRtcDataRow* newRow = changes.NewRow();
      TRtcDataRow* oldRow = changes.OldRow();
      // An update needs both rows; NewRow makes its view of the following row and puts the cursor
      // back on the old row.
      BuildUpdate(*newRow, *oldRow, columns, tableName, keyFields, result);
      break;
    }
    case rds_Delete:
      BuildDelete(*changes.OldRow(), columns, tableName, keyFields, result);
      break;
    // rds_None and any other action build nothing.
    default:
      break;
  }
}

void ChangeToSQL(TRtcDataSetChanges& changes, TDbQuery& columnList, std::u16string_view tableName,
                 std::u16string_view keyFields, TChangeStatement& result) {
  result.Clear();
  // The column list is read in full on every call.
  const TTableColumns columns = TTableColumns::FromQuery(columnList);
  ChangeToSQL(changes, columns, tableName, keyFields, result);
}

std::u16string ChangeFailedMessage(TRtcDataSetAction action, std::u16string_view tableName,
                                   std::u16string_view message) {
  std::u16string text;
  switch (action) {
    case rds_Insert: text = u"Không thể thêm được: "; break;
    case rds_Update: text = u"Không thể ghi được: "; break;
    case rds_Delete: text = u"Không thể xóa được: "; break;
    // An action with no prefix gets the message alone, without the table name.
    default: return std::u16string(message);
  }
  text += u'"';
  text += tableName;
  text += u"\" trên Server. ";
  text += message;
  return text;
}

bool IsPlainIdentifier(std::u16string_view name) noexcept {
  if (name.empty()) return false;
  // Only ASCII letters count, so a name with an accented letter fails.
  auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
  // The first character must be a letter: "1A" and "_A" both fail.
  if (!letter(name.front())) return false;
  for (char16_t c : name.substr(1))
    if (!letter(c) && !(c >= u'0' && c <= u'9') && c != u'_' && c != u'$') return false;
  return true;
}

}  // namespace vesk95
