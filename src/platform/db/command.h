// TDbCommand: what every statement object of the database layer shares: its
// connection, the SQL text with named parameters, preparation and parameter values.
//
// Named parameters: ":name" (letters, digits, "_" and "$") outside string literals,
// comments and quoted identifiers is a parameter; the text sent to the database has
// "?" in its place. A name that occurs several times is one parameter bound at
// every position; names match with ASCII case folding. The parameter list is built
// when the SQL text is set (values of names that stay are kept) and resolved to
// positions once per prepare.
//
// Parameter values are TVariant values; each is sent as the type of the value
// itself (text as UTF-8 text, integers as BIGINT, Currency as NUMERIC(18,4), dates
// as TIMESTAMP, Booleans as BOOLEAN or, for other targets, 0/1) and the database
// converts it to the parameter's type; text for a BLOB parameter is written as a
// blob (8-bit strings as their bytes), at any length. Text for any other parameter
// goes as VARCHAR of its true length, at most 65,533 bytes (the engine's limit for a
// message field; the target's own limit, 32,767 bytes at most, is the engine's to
// check); a longer one raises EDatabaseError naming the parameter and both lengths
// before anything runs. A parameter without a value is null.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "values/variant.h"

namespace vesk95 {

class TDbConnection;

class TDbParam {
public:
  explicit TDbParam(std::u16string name) : FName(std::move(name)) { FValue.kind = TVarKind::Null; }

  const std::u16string& name() const { return FName; }
  const TVariant& value() const { return FValue; }
  void setValue(TVariant value);
  bool isNull() const { return FValue.isEmptyOrNull(); }
  void clear();

  void setAsString(std::u16string value);
  void setAsInteger(std::int32_t value);
  void setAsLargeInt(std::int64_t value);
  void setAsFloat(double value);
  void setAsCurrency(Currency value);
  void setAsDateTime(TDateTime value);
  void setAsBoolean(bool value);

private:
  std::u16string FName;
  TVariant FValue;
};

class TDbCommand {
public:
  virtual ~TDbCommand();
  TDbCommand(const TDbCommand&) = delete;
  TDbCommand& operator=(const TDbCommand&) = delete;

  TDbConnection* connection() const { return FConnection; }
  // Closes and unprepares when the connection changes.
  void setConnection(TDbConnection* connection);

  const std::u16string& sql() const { return FSQL; }
  // Closes and unprepares; rebuilds the parameter list.
  void setSQL(std::u16string sql);
  void setSQL(std::string_view utf8Sql);

  // With param check off (it is on by default) the SQL text is sent exactly as
  // set, without looking for named parameters (for PSQL bodies holding ":var").
  bool paramCheck() const { return FParamCheck; }
  void setParamCheck(bool value);

  // Sends the statement to the database for preparation (connecting when needed).
  virtual void prepare();
  void unprepare();
  bool prepared() const;

  int paramCount() const { return static_cast<int>(FParams.size()); }
  TDbParam& param(int index) { return *FParams.at(static_cast<std::size_t>(index)); }
  TDbParam* findParam(std::u16string_view name);
  // Raises EDatabaseError "Parameter '<name>' not found" when there is none.
  TDbParam& paramByName(std::u16string_view name);

  // Rows inserted, updated or deleted by the last execution; -1 before any.
  std::int64_t rowsAffected() const { return FRowsAffected; }

  struct Impl;
  Impl& impl() { return *FImpl; }

protected:
  TDbCommand();
  // The SQL text actually prepared (a stored procedure builds its own).
  virtual std::u16string preparedSourceText() const { return FSQL; }
  // Called on unprepare, close, reconnect and when the connection changes.
  virtual void closeCursor() {}
  // Called when the prepared statement is freed (unprepare, new SQL text, disconnect).
  virtual void statementFreed() {}
  void rebuildParams(std::vector<std::u16string> names);

  TDbConnection* FConnection = nullptr;
  std::u16string FSQL;
  std::vector<std::unique_ptr<TDbParam>> FParams;
  std::int64_t FRowsAffected = -1;
  bool FParamCheck = true;
  std::unique_ptr<Impl> FImpl;

  friend struct TDbCommandAccess;
};

}  // namespace vesk95
