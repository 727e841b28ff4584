// The audit trail.
#include "service/audit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <tuple>

#include "base/log.h"
#include "base/sha256.h"
#include "base/text.h"
#include "datasets/change_sql.h"
#include "platform/db/query.h"
#include "platform/db/statement.h"
#include "service/admin_listener.h"
#include "service/functions_common.h"
#include "values/convert.h"
#include "values/exceptions.h"

namespace vesk95 {

// ID is not supplied here; AuditPage orders and pages the records by it. CheckAuditTable prepares
// this same text at start.
const char* const kAuditInsertSql =
    "insert into VESK95_AUDIT_LOG (AT_UTC, CLIENT_ADDR, CLIENT_PORT, SESSION_ID, UNIT_CODE, USER_NAME, WHO, "
    "FUNCTION_NAME, WHAT, PARAMS, ROWS_AFFECTED, OUTCOME, ERROR_TEXT, DURATION_MS) values (:AT_UTC, :CLIENT_ADDR, "
    ":CLIENT_PORT, :SESSION_ID, :UNIT_CODE, :USER_NAME, :WHO, :FUNCTION_NAME, :WHAT, :PARAMS, :ROWS_AFFECTED, "
    ":OUTCOME, :ERROR_TEXT, :DURATION_MS)";

namespace {

// Every actor value in one round trip.
constexpr const char* kContextSql =
    "select rdb$set_context('USER_TRANSACTION', 'VESK95_USER', :U), "
    "rdb$set_context('USER_TRANSACTION', 'VESK95_UNIT', :UNIT), "
    "rdb$set_context('USER_TRANSACTION', 'VESK95_WHO', :WHO), "
    "rdb$set_context('USER_TRANSACTION', 'VESK95_CLIENT', :CLIENT), "
    "rdb$set_context('USER_TRANSACTION', 'VESK95_SESSION', :SES), "
    "rdb$set_context('USER_TRANSACTION', 'VESK95_FUNCTION', :FN) from rdb$database";

// The session's slot of what Logon2 accepted.
constexpr std::u16string_view kActorSlot = u"VESK95.AUDIT.LOGON2";
// The object a session keeps under kActorSlot. RememberLogon2 sets it, and AuditActorOf reads it
// back through dynamic_cast, so a slot holding any other type yields no unit and no user.
struct TLogon2Slot : TRtcSlotObject {
  std::u16string unit, user;
};

// Column sizes of scripts/audit.sql, in characters.
constexpr std::size_t kNameColumn = 128, kUnitColumn = 64, kFunctionColumn = 32;

// Keeps the first "most" UTF-16 code units of the text; shorter text is returned whole.
std::u16string Cut(std::u16string_view text, std::size_t most) {
  return std::u16string(text.substr(0, std::min(text.size(), most)));
}

// Keeps the first "most" bytes of the text; shorter text is returned whole.
std::string Cut(const std::string& text, std::size_t most) { return text.substr(0, std::min(text.size(), most)); }

// Null for the empty text.
void SetText(TDbParam& p, std::u16string_view text) {
  if (text.empty())
    p.clear();
  else
    p.setAsString(std::u16string(text));
}

// Milliseconds since the Unix epoch are divided by the milliseconds in a day. For example,
// 86,400,000 ms after the epoch gives 25570.0.
TDateTime UtcNow() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // Days since 1899-12-30; the Unix epoch is day 25569.
  return 25569.0 + static_cast<double>(ms) / 86400000.0;
}

// An oversized value is replaced by its byte size and SHA-256 hex digest as a small JSON object.
// This keeps the params text bounded while equal values still compare equal.
std::string Fingerprint(std::string_view bytes) {
  return "{\"bytes\":" + std::to_string(bytes.size()) + ",\"sha256\":\"" + Sha256Hex(bytes) + "\"}";
}

}  // namespace

// Address and port are always filled in. The session ID and Who are filled only when the
// connection has a current session, and unit and user only when RememberLogon2 stored a slot
// there. Parts left empty are later bound as null by SetText.
TAuditActor AuditActorOf(const TRtcConnection& Sender) {
  TAuditActor actor;
  actor.clientAddr = Sender.ClientAddr();
  actor.clientPort = Sender.PeerPort();
  if (const TRtcServerSession* session = CurrentSession(Sender)) {
    actor.session = session->ID();
    actor.who = session->asText(u"Who");
    if (const auto* slot = dynamic_cast<const TLogon2Slot*>(session->asObj(kActorSlot))) {
      actor.unit = slot->unit;
      actor.user = slot->user;
    }
  }
  return actor;
}

// Without a current session nothing is kept. Otherwise a new slot replaces any earlier one, so the
// latest accepted Logon2 is what later calls report.
void RememberLogon2(const TRtcConnection& Sender, std::u16string unit, std::u16string user) {
  TRtcServerSession* session = CurrentSession(Sender);
  if (!session) return;
  auto slot = std::make_unique<TLogon2Slot>();
  slot->unit = std::move(unit);
  slot->user = std::move(user);
  session->setAsObj(kActorSlot, std::move(slot));
}

// ---- parameters ---------------------------------------------------------------

void TAuditParams::Name(std::u16string_view name) {
  // The object is built incrementally: the first name opens it with "{" and each later name is
  // preceded by a comma. Text adds the closing brace, so the pair a, b yields {"a":…,"b":…}.
  FText += FText.empty() ? "{" : ",";
  FText += JsonString(Utf16ToUtf8(name));
  FText += ':';
}

void TAuditParams::AddText(std::u16string_view name, std::u16string_view text) {
  Name(name);
  const std::string utf8 = Utf16ToUtf8(text);
  // The limit applies to the UTF-8 byte length, not the UTF-16 length of the input.
  FText += utf8.size() > kAuditValueLimit ? Fingerprint(utf8) : JsonString(utf8);
}

void TAuditParams::Add(std::u16string_view name, const TRtcValueObject* value) {
  // A missing value and a value of the null kind both produce a JSON null.
  if (!value || value->isType() == rtc_Null) {
    Name(name);
    FText += "null";
    return;
  }
  // One holder for the value model's text conversion of any kind of value.
  TRtcRecord holder;
  holder.SetObject(u"v", value->copyOf());
  // For byte streams the limit is measured on the raw bytes. A large stream is fingerprinted over
  // those bytes; a small one is written as its text conversion.
  if (holder.isType(u"v") == rtc_ByteStream) {
    const RtcByteArray bytes = holder.asByteArray(u"v");
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Name(name);
    FText += bytes.size() > kAuditValueLimit ? Fingerprint(view) : JsonString(Utf16ToUtf8(holder.asText(u"v")));
    return;
  }
  // Every other kind goes through AddText, so the same size limit applies to its UTF-8 text.
  AddText(name, holder.asText(u"v"));
}

void TAuditParams::AddQpara(TRtcFunctionInfo& Param, std::u16string_view name) {
  // Nothing is added unless the name holds an array. Elements that are not records are skipped,
  // and each record adds its "pname" with its "pvalue". A repeated pname therefore appears twice
  // in the object.
  if (Param.isType(name) != rtc_Array) return;
  TRtcArray& list = *Param.asArray(name);
  for (int i = 0; i < list.Count(); ++i) {
    if (list.isType(i) != rtc_Record) continue;
    TRtcRecord& element = *list.asRecord(i);
    Add(element.asText(u"pname"), element.GetObject(u"pvalue"));
  }
}

void TAuditParams::AddKeyFields(TRtcDataRow& row, std::u16string_view keyFields) {
  // Adds each key field under its row field name, in the order KeyFieldPositions returns the
  // positions.
  for (int pos : KeyFieldPositions(row, keyFields)) {
    const std::u16string& field = row.FieldName(pos);
    Add(field, row.GetObject(field));
  }
}

// With no fields added the result is "{}"; otherwise this supplies the closing brace for the "{"
// that Name opened.
std::string TAuditParams::Text() const { return FText.empty() ? "{}" : FText + "}"; }

// ---- one call -----------------------------------------------------------------

TAuditCall::TAuditCall(TAuditMode mode, const TRtcConnection& Sender, std::u16string function)
    : FMode(mode), FFunction(std::move(function)), FStart(std::chrono::steady_clock::now()) {
  // The actor is read only when the call is audited; otherwise it stays empty. FStart is taken
  // first, so the recorded duration covers the whole call.
  if (On()) FActor = AuditActorOf(Sender);
}

void TAuditCall::Describe(std::u16string what, std::string params) {
  FWhat = std::move(what);
  FParams = std::move(params);
}

// Only unit and user are overwritten; the address, port, session and Who found at construction are
// kept.
void TAuditCall::setTriedUser(std::u16string unit, std::u16string user) {
  FActor.unit = std::move(unit);
  FActor.user = std::move(user);
}

// Does nothing when auditing is off. Otherwise a single select, executed by open and then closed,
// sets six USER_TRANSACTION context variables on db, so they apply only to the transaction that is
// current there. The user, unit and Who texts are cut to 255 code units, and empty texts are set
// to null.
void TAuditCall::SetContext(TDbConnection& db) {
  if (!On()) return;
  TDbQuery context(&db);
  context.setSQL(std::string_view(kContextSql));
  SetText(context.paramByName(u"U"), Cut(FActor.user, 255));
  SetText(context.paramByName(u"UNIT"), Cut(FActor.unit, 255));
  SetText(context.paramByName(u"WHO"), Cut(FActor.who, 255));
  SetText(context.paramByName(u"CLIENT"), Utf8ToUtf16(FActor.clientAddr + ":" + FActor.clientPort));
  SetText(context.paramByName(u"SES"), Utf8ToUtf16(FActor.session));
  SetText(context.paramByName(u"FN"), FFunction);
  context.open();
  context.close();
}

// Each text is cut to its column size before binding. A negative rows value is stored as null, and
// the duration is measured from construction up to the moment of this insert.
void TAuditCall::Insert(TDbConnection& db, std::string_view outcome, std::u16string_view error, std::int64_t rows) {
  TDbStatement insert(&db);
  insert.setSQL(std::string_view(kAuditInsertSql));
  insert.paramByName(u"AT_UTC").setAsDateTime(UtcNow());
  SetText(insert.paramByName(u"CLIENT_ADDR"), Utf8ToUtf16(Cut(FActor.clientAddr, 64)));
  SetText(insert.paramByName(u"CLIENT_PORT"), Utf8ToUtf16(Cut(FActor.clientPort, 8)));
  SetText(insert.paramByName(u"SESSION_ID"), Utf8ToUtf16(Cut(FActor.session, 64)));
  SetText(insert.paramByName(u"UNIT_CODE"), Cut(FActor.unit, kUnitColumn));
  SetText(insert.paramByName(u"USER_NAME"), Cut(FActor.user, kNameColumn));
  SetText(insert.paramByName(u"WHO"), Cut(FActor.who, kNameColumn));
  SetText(insert.paramByName(u"FUNCTION_NAME"), Cut(FFunction, kFunctionColumn));
  SetText(insert.paramByName(u"WHAT"), FWhat);
  SetText(insert.paramByName(u"PARAMS"), Utf8ToUtf16(FParams));
  if (rows >= 0)
    insert.paramByName(u"ROWS_AFFECTED").setAsLargeInt(rows);
  else
    insert.paramByName(u"ROWS_AFFECTED").clear();
  SetText(insert.paramByName(u"OUTCOME"), Utf8ToUtf16(outcome));
  SetText(insert.paramByName(u"ERROR_TEXT"), error);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStart).count();
  // Milliseconds are capped at 2^31−1 (about 24.8 days) so the value fits the 32-bit integer
  // parameter.
  insert.paramByName(u"DURATION_MS").setAsInteger(static_cast<std::int32_t>(std::min<long long>(ms, 0x7fffffff)));
  insert.execute();
}

// Writes the "ok" record within whatever transaction is current on the caller's db, so the record
// commits or rolls back together with the change. FRecorded notes that this call already has its
// record.
void TAuditCall::RecordChange(TDbConnection& db, std::int64_t rows) {
  if (!On()) return;
  Insert(db, "ok", {}, rows);
  FRecorded = true;
}

// Uses its own borrowed connection and its own transaction, and stores rows as null. Any failure,
// including a failure to borrow, is only logged and never thrown, so a failed audit write does not
// change the call's outcome.
void TAuditCall::RecordAlone(TdmdmSrvr& dm, std::string_view outcome, std::u16string_view error) {
  if (!On()) return;
  try {
    TConnectionLease lease = BorrowConnection(dm);
    TDbConnection& db = lease.Connection();
    // What a retained transaction of an earlier call holds is committed already.
    if (db.inTransaction()) db.rollback();
    db.startTransaction();
    try {
      Insert(db, outcome, error, -1);
      db.commit();
    } catch (...) {
      try {
        db.rollback();
      } catch (const std::exception& e) {
        LogCaught("Audit: rollback after a failed record", e);
      }
      throw;
    }
  } catch (const std::exception& e) {
    WriteLogLine("Audit: the record of " + Utf16ToUtf8(FFunction) + " (" + std::string(outcome) +
                 ") could not be written: " + Utf16ToUtf8(ExceptionMessage(e)));
  }
}

// ---- reading ------------------------------------------------------------------

namespace {

// A fixed-width number at text[at..at+width) within [least, most].
bool Digits(std::string_view text, std::size_t at, std::size_t width, unsigned least, unsigned most, unsigned& out) {
  // Requires exactly "width" ASCII digits (no sign or space) before parsing, then checks the
  // range; for example, month "13" fails the 1..12 check.
  if (text.size() < at + width) return false;
  for (std::size_t i = at; i < at + width; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  const auto r = std::from_chars(text.data() + at, text.data() + at + width, out);
  return r.ec == std::errc() && out >= least && out <= most;
}

bool WholeNumber(const std::string& text, std::int64_t least, std::int64_t most, std::int64_t& out) {
  // The whole text must parse, so "12x", "" and "-1" (below least 0) are rejected; a number too
  // large for int64 fails through ec.
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && out >= least && out <= most;
}

constexpr const char* kAuditColumns =
    "ID, AT_UTC, CLIENT_ADDR, CLIENT_PORT, SESSION_ID, UNIT_CODE, USER_NAME, WHO, FUNCTION_NAME, WHAT, PARAMS, "
    "ROWS_AFFECTED, OUTCOME, ERROR_TEXT, DURATION_MS";

void JsonField(std::string& line, const char* name, TDbField& field) {
  // Every line starts as "{", so a length above 1 means a field is already present and a comma is
  // needed first.
  line += line.size() > 1 ? ",\"" : "\"";
  line += name;
  line += "\":";
  // Null becomes JSON null; the three integer types become bare numbers; date-times become quoted
  // text in AuditTimeText's form; everything else becomes a quoted string.
  if (field.isNull())
    line += "null";
  else if (field.dataType() == ftLargeint || field.dataType() == ftInteger || field.dataType() == ftSmallint)
    line += std::to_string(field.asLargeInt());
  else if (field.dataType() == ftDateTime)
    line += JsonString(AuditTimeText(field.asDateTime()));
  else
    line += JsonString(Utf16ToUtf8(field.asWideString()));
}

}  // namespace

// The value is split into a day and milliseconds within that day. For example, ms 45296789 gives
// 12:34:56.789 (43200000 for 12 h, 2040000 for 34 min, then 56 s and 789 ms). If the split fails,
// the result is an empty string.
std::string AuditTimeText(TDateTime t) {
  std::int64_t day = 0, ms = 0;
  if (!RtcSplitDateTime(t, kRtcMSecsPerDay, day, ms)) return {};
  std::int64_t y = 0;
  int m = 0, d = 0;
  RtcDecodeDate(day, y, m, d);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(y), m, d,
                static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return text;
}

bool ParseAuditTime(std::string_view text, TDateTime& t) {
  // A trailing Z is optional and is dropped before the length checks below.
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  // The yyyy-mm-dd part is required. A day of 31 passes here even in a short month; RtcEncodeDate
  // rejects such dates further down.
  if (!Digits(text, 0, 4, 1, 9999, y) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, 1, 12, mo) ||
      text[7] != '-' || !Digits(text, 8, 2, 1, 31, d))
    return false;
  // After any Z is dropped, only the lengths 10, 16, 19 and 23 are accepted. For example,
  // "2026-01-02T03:04" has 16 characters; the date may be separated from the time by T or by a
  // space, and a fraction needs exactly three digits.
  std::size_t at = 10;
  if (text.size() > at) {
    if ((text[at] != 'T' && text[at] != ' ') || !Digits(text, at + 1, 2, 0, 23, h) || text.size() < at + 6 ||
        text[at + 3] != ':' || !Digits(text, at + 4, 2, 0, 59, mi))
      return false;
    at += 6;
    if (text.size() > at) {
      if (text[at] != ':' || !Digits(text, at + 1, 2, 0, 59, s)) return false;
      at += 3;
      if (text.size() > at) {
        if (text[at] != '.' || text.size() != at + 4 || !Digits(text, at + 1, 3, 0, 999, ms)) return false;
        at += 4;
      }
    }
  }
  if (text.size() != at) return false;
  try {
    const auto day = static_cast<std::int64_t>(RtcEncodeDate(static_cast<int>(y), static_cast<int>(mo), static_cast<int>(d)));
    t = RtcJoinDateTime(day, RtcEncodeTimeMs(static_cast<int>(h), static_cast<int>(mi), static_cast<int>(s),
                                             static_cast<int>(ms)),
                        kRtcMSecsPerDay);
  } catch (const EConvertError&) {
    return false;  // a day the month does not have (2026-02-30)
  }
  return true;
}

// The "value" callback returns empty text for an absent query value, and absent values leave the
// filter's defaults in place. The function stops at the first bad value and returns its reason as
// text; an empty result means every value was accepted.
std::string ReadAuditFilter(const std::function<std::string(std::string_view)>& value, TAuditFilter& filter) {
  const char* const kTimeForm = "a UTC time yyyy-mm-dd[Thh:mm[:ss[.zzz]]][Z]";
  for (const auto& [name, has, at] : {std::tuple{"from", &filter.hasFrom, &filter.from},
                                      std::tuple{"to", &filter.hasTo, &filter.to}}) {
    const std::string text = value(name);
    if (text.empty()) continue;
    if (!ParseAuditTime(text, *at)) return std::string(name) + " must be " + kTimeForm + ", not \"" + text + "\"";
    *has = true;
  }
  filter.user = Utf8ToUtf16(value("user"));
  filter.client = Utf8ToUtf16(value("client"));
  filter.function = Utf8ToUtf16(value("function"));
  // User, client and function are each limited to 256 UTF-16 code units.
  for (const auto& [name, field] :
       {std::pair{"user", &filter.user}, std::pair{"client", &filter.client}, std::pair{"function", &filter.function}})
    if (field->size() > 256) return std::string(name) + " must be at most 256 characters long";
  if (const std::string text = value("after"); !text.empty()) {
    if (!WholeNumber(text, 0, std::numeric_limits<std::int64_t>::max(), filter.after))
      return "after must be a record number (a whole number from 0), not \"" + text + "\"";
  }
  if (const std::string text = value("limit"); !text.empty()) {
    std::int64_t limit = 0;
    // A limit must lie in 1..kAuditPageMost; when it is absent, filter.limit keeps its default.
    if (!WholeNumber(text, 1, kAuditPageMost, limit))
      return "limit must be a whole number from 1 to " + std::to_string(kAuditPageMost) + ", not \"" + text + "\"";
    filter.limit = static_cast<int>(limit);
  }
  return {};
}

std::string AuditPage(TDbConnection& db, const TAuditFilter& filter, std::int64_t& next) {
  // Pages are keyed by ID: the first LIM records with ID above "after", in ascending ID order.
  // Each condition, and its parameter, is added only when that filter is set, so every bound name
  // appears in the SQL.
  std::string sql = std::string("select first :LIM ") + kAuditColumns + " from VESK95_AUDIT_LOG where ID > :AFTER";
  if (filter.hasFrom) sql += " and AT_UTC >= :FROM_AT";
  if (filter.hasTo) sql += " and AT_UTC <= :TO_AT";
  if (!filter.user.empty()) sql += " and USER_NAME = :USER_NAME";
  if (!filter.client.empty()) sql += " and CLIENT_ADDR = :CLIENT_ADDR";
  if (!filter.function.empty()) sql += " and FUNCTION_NAME = :FUNCTION_NAME";
  sql += " order by ID";
  TDbQuery query(&db);
  // The rows are read once, front to back, so a forward-only cursor is enough.
  query.setUniDirectional(true);
  query.setSQL(std::string_view(sql));
  query.paramByName(u"LIM").setAsInteger(filter.limit);
  query.paramByName(u"AFTER").setAsLargeInt(filter.after);
  if (filter.hasFrom) query.paramByName(u"FROM_AT").setAsDateTime(filter.from);
  if (filter.hasTo) query.paramByName(u"TO_AT").setAsDateTime(filter.to);
  if (!filter.user.empty()) query.paramByName(u"USER_NAME").setAsString(filter.user);
  if (!filter.client.empty()) query.paramByName(u"CLIENT_ADDR").setAsString(filter.client);
  if (!filter.function.empty()) query.paramByName(u"FUNCTION_NAME").setAsString(filter.function);
  query.open();
  static constexpr const char* kNames[] = {"id",      "at",       "client", "port",  "session",
                                           "unit",    "user",     "who",    "function", "what",
                                           "params",  "rows",     "outcome", "error", "duration_ms"};
  std::string out;
  int count = 0;
  std::int64_t last = 0;
  while (!query.eof()) {
    std::string line = "{";
    // The 15 columns follow kAuditColumns' order, paired one by one with kNames.
    for (int i = 0; i < 15; ++i) JsonField(line, kNames[i], query.field(i));
    line += "}\n";
    out += line;
    last = query.field(0).asLargeInt();
    ++count;
    query.next();
  }
  query.close();
  // A full page may have more records behind it, so next is the last ID returned; a shorter page
  // gives 0. For example, limit 100 with 100 rows ending at ID 5230 gives 5230, and if no more
  // exist the following request returns an empty page.
  next = count == filter.limit ? last : 0;
  return out;
}

// Both statements are only prepared, never executed. A table, column or permission that the
// database rejects at prepare time therefore surfaces before serving, as an Exception that names
// the setup scripts.
void CheckAuditTable(TDbConnection& db) {
  try {
    TDbStatement insert(&db);
    insert.setSQL(std::string_view(kAuditInsertSql));
    insert.prepare();
    TDbQuery context(&db);
    context.setSQL(std::string_view(kContextSql));
    context.prepare();
  } catch (const std::exception& e) {
    throw Exception("VESK95_AUDIT is on, but the audit table VESK95_AUDIT_LOG cannot be written (create it with "
                    "scripts/audit.sql, then run scripts/app-user.sql): " +
                    Utf16ToUtf8(ExceptionMessage(e)));
  }
}

}  // namespace vesk95
