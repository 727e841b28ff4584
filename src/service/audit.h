// The audit trail (VESK95_AUDIT): who called which remote function, from
// where, with what, and how it ended, as rows of VESK95_AUDIT_LOG
// (scripts/audit.sql).
//
// A call's actor is the unit and user its session's Logon2 accepted, the
// session's "Who", the client's address and port and the session identifier.
// A change's row is written on the call's own connection in the transaction
// that carries the change (RecordChange before the commit), so it commits if
// and only if the change does; a failed call's row, and the rows of logons
// and reads, are written in a transaction of their own (RecordAlone). The
// actor is also set as context of the change's transaction (SetContext), for
// the database's own triggers:
//   RDB$GET_CONTEXT('USER_TRANSACTION', 'VESK95_USER')   user, and likewise
//   VESK95_UNIT, VESK95_WHO, VESK95_CLIENT (address:port), VESK95_SESSION,
//   VESK95_FUNCTION.
// Client values only ever reach the database as statement parameters; the
// statements' texts are constants, so each pooled connection keeps them
// prepared (statement cache).
//
// Threads: a TAuditCall belongs to the call (one worker thread); the
// functions here keep no state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "rpc/session.h"
#include "service/server_settings.h"
#include "values/value.h"

namespace vesk95 {

class TDbConnection;
class TdmdmSrvr;
class TRtcDataRow;

// Text values longer than this (bytes of UTF-8), and byte streams of any
// size over it, are recorded as their size and SHA-256 instead.
inline constexpr std::size_t kAuditValueLimit = 4096;
// The statement that adds one row (constant text; every value a parameter).
extern const char* const kAuditInsertSql;

struct TAuditActor {
  std::u16string user, unit, who;
  std::string clientAddr, clientPort, session;
};

// The actor of a call made on Sender's connection.
TAuditActor AuditActorOf(const TRtcConnection& Sender);
// Keeps the unit and user a Logon2 accepted on the connection's current
// session (nothing without one); the client never sees them.
void RememberLogon2(const TRtcConnection& Sender, std::u16string unit, std::u16string user);

// The parameter values of a call as one JSON object {"name":"text",...}; a
// null value is null, a large one {"bytes":n,"sha256":"..."}.
class TAuditParams {
public:
  void Add(std::u16string_view name, const TRtcValueObject* value);
  void AddText(std::u16string_view name, std::u16string_view text);
  // The elements {pname, pvalue} of the qpara list under name (Param's), as
  // their pname's values; nothing when the list is absent.
  void AddQpara(TRtcFunctionInfo& Param, std::u16string_view name);
  // The fields of row that identify its record (key fields; all when none).
  void AddKeyFields(TRtcDataRow& row, std::u16string_view keyFields);
  std::string Text() const;

private:
  void Name(std::u16string_view name);
  std::string FText;
};

class TAuditCall {
public:
  TAuditCall(TAuditMode mode, const TRtcConnection& Sender, std::u16string function);

  // Whether this call is recorded at all (the mode is not off).
  bool On() const { return FMode != TAuditMode::Off; }
  TAuditMode Mode() const { return FMode; }
  const TAuditActor& Actor() const { return FActor; }
  // What the call runs and its parameters, for the rows written from now on.
  void Describe(std::u16string what, std::string params);
  // For a logon: the unit and user it tries, in place of the session's.
  void setTriedUser(std::u16string unit, std::u16string user);

  // Sets the actor as context of db's current transaction (when On).
  void SetContext(TDbConnection& db);
  // Adds the "ok" row of a change in db's current transaction (when On); a
  // failure is raised, so that the change is rolled back with it.
  void RecordChange(TDbConnection& db, std::int64_t rows);
  // Adds a row with outcome and error in a transaction of its own on a pooled
  // connection (when On); failures are logged, not raised.
  void RecordAlone(TdmdmSrvr& dm, std::string_view outcome, std::u16string_view error = {});
  // True once RecordChange has written a row of this call.
  bool Recorded() const { return FRecorded; }

private:
  void Insert(TDbConnection& db, std::string_view outcome, std::u16string_view error, std::int64_t rows);

  TAuditMode FMode;
  TAuditActor FActor;
  std::u16string FFunction, FWhat;
  std::string FParams;
  std::chrono::steady_clock::time_point FStart;
  bool FRecorded = false;
};

// ---- reading the trail (the admin listener's GET /audit) -------------------

inline constexpr int kAuditPageDefault = 100;
inline constexpr int kAuditPageMost = 1000;

// Which records a page holds: each field optional; from and to are UTC
// times (inclusive), user, client (address) and function exact values.
struct TAuditFilter {
  bool hasFrom = false, hasTo = false;
  TDateTime from = 0, to = 0;
  std::u16string user, client, function;
  std::int64_t after = 0;  // records with a greater identifier only
  int limit = kAuditPageDefault;
};

// Fills filter from query values (from, to, user, client, function, after,
// limit; value gives a value by name, empty when absent). Returns the empty
// text, or what is wrong with a value, for a 400 answer.
std::string ReadAuditFilter(const std::function<std::string(std::string_view)>& value, TAuditFilter& filter);

// One page of records, oldest first (newest last), as JSON lines; next is
// the identifier to pass as "after" for the following page when this page
// is full (more may follow), else 0. Every filter value is a statement parameter.
std::string AuditPage(TDbConnection& db, const TAuditFilter& filter, std::int64_t& next);

// "yyyy-mm-ddThh:mm:ss.zzzZ" of a UTC TDateTime, and the reverse (a date
// alone, or a time without seconds or milliseconds, "Z" optional); false for
// a text of another form.
std::string AuditTimeText(TDateTime t);
bool ParseAuditTime(std::string_view text, TDateTime& t);

// Checks that the audit table can be written on db (its statements
// prepare); raises an Exception naming VESK95_AUDIT when not.
void CheckAuditTable(TDbConnection& db);

}  // namespace vesk95
