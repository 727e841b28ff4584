// TDbQuery, TDbField and TDbBlobStream.
#include "platform/db/query.h"

#include <ibase.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/log.h"
#include "base/text.h"
#include "platform/db/db_internal.h"
#include "platform/db/fb_convert.h"
#include "platform/db/fb_message.h"
#include "platform/db/sql_params.h"

namespace vesk95 {
namespace {

using namespace fbi;

constexpr unsigned kStmtExecProcedure = isc_info_sql_stmt_exec_procedure;

// Strips only spaces and tabs from both ends; other whitespace such as newlines stays and makes
// the number parsers below reject the text.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Quotes the untrimmed text, so the message shows the value exactly as the field held it.
[[noreturn]] void RaiseConversion(std::string_view text, const char* what) {
  throw EDatabaseError("'" + std::string(text) + "' is not a valid " + what + " value");
}

// The whole trimmed text must be one integer: " 42 " gives 42, while "", "12abc" and "1.5" raise;
// from_chars takes no leading '+', so "+5" raises too.
std::int64_t ParseInt64(std::string_view text) {
  const std::string_view t = TrimBlanks(text);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) RaiseConversion(text, "integer");
  return value;
}

double ParseDouble(std::string_view text) {
  const std::string_view t = TrimBlanks(text);
  double value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) RaiseConversion(text, "floating point");
  return value;
}

// Currency keeps four decimals as a scaled integer: 1.23456 becomes 12345.6, rounded to 12346.
// Non-finite values and results near or past the int64 limit raise instead of overflowing llround.
std::int64_t CurrencyFromDouble(double d) {
  const double scaled = d * 10000.0;
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18) throw EDatabaseError("Currency value out of range");
  return std::llround(scaled);
}

}  // namespace

// ---- TDbBlobStream ----

std::size_t TDbBlobStream::read(void* buffer, std::size_t count) {
  // Relies on FPosition never passing FBytes.size(), which seek's clamp and the bounded advance
  // here keep. Example: size 10, position 8, count 5 reads 2 bytes.
  const std::size_t available = FBytes.size() - static_cast<std::size_t>(FPosition);
  const std::size_t n = std::min(count, available);
  if (n) std::memcpy(buffer, FBytes.data() + FPosition, n);
  FPosition += static_cast<std::int64_t>(n);
  return n;
}

std::int64_t TDbBlobStream::seek(std::int64_t position) {
  FPosition = std::clamp<std::int64_t>(position, 0, size());
  return FPosition;
}

// ---- TDbField ----

TDbField::TDbField(TDbQuery& query, int index, std::u16string name, const Layout& layout, bool required)
    : FQuery(query), FIndex(index), FName(std::move(name)), FLayout(layout), FRequired(required) {
  // Builds the mapping input from the layout once, so the type and size stay fixed for the life of
  // the field.
  const TFbColumnDescription column{layout.sqlType, layout.subType, layout.scale, layout.length, layout.charSet};
  FDataType = MapFirebirdType(column);
  FSize = FieldSizeOf(column, FDataType);
}

// Raises both on a closed query and on an open one past its last record, where FCurrent is null.
const unsigned char* TDbField::data() const {
  FQuery.requireActive();
  if (!FQuery.FCurrent) throw EDatabaseError("There is no current record");
  return FQuery.FCurrent;
}

bool TDbField::isNull() const { return FLayout.isNull(data()); }

std::string_view TDbField::textBytes() const { return FLayout.text(data()); }

// The message holds only the blob id; the bytes are read now. It reads in the statement's own
// transaction, else the connection's current one, else in a temporary transaction started here.
std::string TDbField::blobBytes() const {
  const ISC_QUAD id = Load<ISC_QUAD>(data() + FLayout.offset);
  TDbCommand::Impl& q = FQuery.impl();
  TDbConnection::Impl& c = q.connection();
  c.ensureConnected();
  Firebird::ITransaction* tx = q.ownTx ? q.ownTx.get() : c.currentTransaction();
  fbi::FbPtr<Firebird::ITransaction> temporary;
  if (!tx) {
    temporary = c.startTransaction();
    tx = temporary.get();
  }
  std::string bytes;
  try {
    // Appends on RESULT_OK and also on RESULT_SEGMENT, which marks a partial piece of a segment
    // larger than the buffer; any other result, including the end of the blob, ends the loop.
    FbCall(c, [&](Firebird::ThrowStatusWrapper* st) {
      ISC_QUAD blobId = id;
      fbi::FbPtr<Firebird::IBlob> blob{c.attachment->openBlob(st, tx, &blobId, 0, nullptr)};
      char buffer[32768];
      for (;;) {
        unsigned got = 0;
        const int rc = blob->getSegment(st, sizeof buffer, buffer, &got);
        if (rc == Firebird::IStatus::RESULT_OK || rc == Firebird::IStatus::RESULT_SEGMENT)
          bytes.append(buffer, got);
        else
          break;
      }
      // The blob is closed and a temporary transaction committed inside the same call, so a
      // failure in either reaches the catch below.
      blob.finish([&](Firebird::IBlob* b) { b->close(st); });
      temporary.finish([&](Firebird::ITransaction* t) { t->commit(st); });
    });
  } catch (...) {
    // A temporary transaction is rolled back only while the attachment still exists; the original
    // exception is then rethrown.
    if (temporary && c.attachment) {
      fbi::FinishOrLog(temporary, c.master, "Rolling back a blob read's transaction",
                       [](Firebird::ITransaction* t, Firebird::ThrowStatusWrapper* s) { t->rollback(s); });
    }
    throw;
  }
  return bytes;
}

std::u16string TDbField::asWideString() const {
  if (isNull()) return {};
  switch (FLayout.sqlType) {
    case kVarying:
    case kText:
      // OCTETS text has no character set, so each byte becomes one code unit instead of being
      // decoded as UTF-8.
      if (FLayout.charSet == fbi::kCharSetOctets) {
        const std::string_view b = textBytes();
        return std::u16string(b.begin(), b.end());
      }
      return Utf8ToUtf16(textBytes());
    case kBlob: {
      const std::string b = blobBytes();
      // Sub-type 1 is a text blob decoded as UTF-8; other blobs widen byte by byte like OCTETS
      // text.
      if (FLayout.subType == 1) return Utf8ToUtf16(b);
      return std::u16string(b.begin(), b.end());
    }
    default:
      // Numbers, booleans and dates go through their text form, which is ASCII.
      return Utf8ToUtf16(asString());
  }
}

std::string TDbField::asString() const {
  if (isNull()) return {};
  const unsigned char* rec = data();
  switch (FLayout.sqlType) {
    case kVarying:
    case kText:
      return std::string(FLayout.text(rec));
    case kBlob:
      return blobBytes();
    case kShort:
    case kLong:
    case kInt64:
      // Applies the column's negative scale to the stored integer, for example 12345 with scale -2
      // gives the text of 123.45.
      return fbi::ScaledText(FLayout.stored(rec), FLayout.scale);
    case kDouble:
    case kFloat:
      return fbi::DoubleText(FLayout.number(rec));
    case kBoolean:
      return FLayout.boolean(rec) ? "True" : "False";
    case kDate:
    case kTime:
    case kTimestamp:
      return FLayout.dateTimeText(rec);
    default:
      throw EDatabaseError("Field '" + Utf16ToUtf8(FName) + "' cannot be read as text");
  }
}

std::int64_t TDbField::asLargeInt() const {
  if (isNull()) return 0;
  const unsigned char* rec = data();
  switch (FLayout.sqlType) {
    case kShort:
    case kLong:
    case kInt64:
      return FLayout.largeInt(rec);
    case kDouble:
    case kFloat: {
      const double d = asFloat();
      // The negated comparison also rejects NaN. llround rounds halves away from zero: 2.5 gives
      // 3, -2.5 gives -3.
      if (!(std::fabs(d) < 9.2e18)) throw EDatabaseError("Integer value out of range");
      return std::llround(d);
    }
    case kBoolean:
      return FLayout.boolean(rec) ? 1 : 0;
    case kVarying:
    case kText:
    case kBlob:
      // Text and blobs are parsed whole, so "12.0" raises, not just text with letters.
      return ParseInt64(asString());
    default:
      throw EDatabaseError("Field '" + Utf16ToUtf8(FName) + "' cannot be read as an integer");
  }
}

std::int32_t TDbField::asInteger() const {
  const std::int64_t v = asLargeInt();
  // For example 3000000000 raises rather than wrapping to a negative number.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    throw EDatabaseError("Integer value out of range");
  return static_cast<std::int32_t>(v);
}

double TDbField::asFloat() const {
  if (isNull()) return 0;
  const unsigned char* rec = data();
  switch (FLayout.sqlType) {
    case kShort:
    case kLong:
    case kInt64:
    case kDouble:
    case kFloat:
      return FLayout.number(rec);
    case kBoolean:
      return FLayout.boolean(rec) ? 1 : 0;
    case kDate:
    case kTime:
    case kTimestamp:
      // Date columns read as the numeric value of their TDateTime.
      return asDateTime();
    case kVarying:
    case kText:
    case kBlob:
      return ParseDouble(asString());
    default:
      throw EDatabaseError("Field '" + Utf16ToUtf8(FName) + "' cannot be read as a number");
  }
}

bool TDbField::asBoolean() const {
  if (isNull()) return false;
  switch (FLayout.sqlType) {
    case kBoolean:
      return FLayout.boolean(data());
    case kShort:
    case kLong:
    case kInt64:
      return asLargeInt() != 0;
    case kVarying:
    case kText: {
      // Accepts "True"/"False" in any ASCII case and "1"/"0", after trimming blanks; anything else
      // raises. RaiseConversion does not return, so nothing falls through to the default case.
      const std::string_view t = TrimBlanks(textBytes());
      if (SameTextAscii(Utf8ToUtf16(t), u"True") || t == "1") return true;
      if (SameTextAscii(Utf8ToUtf16(t), u"False") || t == "0") return false;
      RaiseConversion(t, "boolean");
    }
    default:
      throw EDatabaseError("Field '" + Utf16ToUtf8(FName) + "' cannot be read as a boolean");
  }
}

Currency TDbField::asCurrency() const {
  if (isNull()) return Currency{};
  const unsigned char* rec = data();
  switch (FLayout.sqlType) {
    case kShort:
    case kLong:
    case kInt64:
      // Scaled integer columns go through the layout's currency reader rather than through double,
      // avoiding a floating-point step.
      return FLayout.currency(rec);
    case kBoolean:
      // The raw value is scaled by 10000, so true is 1.0000.
      return Currency::FromRaw(FLayout.boolean(rec) ? 10000 : 0);
    default:
      // Dates and text reach Currency through asFloat; text is parsed, then scaled and rounded by
      // CurrencyFromDouble.
      return Currency::FromRaw(CurrencyFromDouble(asFloat()));
  }
}

TDateTime TDbField::asDateTime() const {
  if (isNull()) return 0;
  switch (FLayout.sqlType) {
    case kDate:
    case kTime:
    case kTimestamp:
      return FLayout.dateTime(data());
    case kShort:
    case kLong:
    case kInt64:
    case kDouble:
    case kFloat:
      // Numbers are taken as the date value unchanged.
      return asFloat();
    default:
      throw EDatabaseError("Field '" + Utf16ToUtf8(FName) + "' cannot be read as a date and time");
  }
}

TVariant TDbField::asVariant() const {
  if (isNull()) return TVariant::Null();
  const unsigned char* rec = data();
  const unsigned char* p = rec + FLayout.offset;
  // Chooses by the mapped field type, not by the Firebird type, so the variant kind follows the
  // scale as well: a scaled INTEGER yields Currency.
  switch (FDataType) {
    case ftSmallint: return TVariant::Of(TVarKind::Smallint, Load<std::int16_t>(p));
    case ftInteger: return TVariant::FromInt32(Load<std::int32_t>(p));
    case ftLargeint: return TVariant::FromInt64(Load<std::int64_t>(p));
    case ftFloat:
      // ftFloat covers both FLOAT and DOUBLE PRECISION; only the 4-byte FLOAT yields a Single.
      return FLayout.sqlType == kFloat ? TVariant::FromSingle(Load<float>(p)) : TVariant::FromDouble(FLayout.number(rec));
    case ftBCD:
    case ftFMTBcd: return TVariant::FromCurrency(asCurrency());
    case ftDate:
    case ftTime:
    case ftDateTime: return TVariant::FromDate(asDateTime());
    case ftBoolean: return TVariant::FromBool(FLayout.boolean(rec));
    case ftWideString:
    case ftFixedWideChar:
    case ftWideMemo: return TVariant::FromUString(asWideString());
    case ftBytes:
    case ftVarBytes:
    case ftBlob: {
      const std::string b = FLayout.sqlType == kBlob ? blobBytes() : std::string(textBytes());
      std::u16string units(b.size(), u'\0');
      // The cast through unsigned char keeps bytes 0x80 to 0xFF as code units 128 to 255 instead
      // of sign-extending them.
      std::transform(b.begin(), b.end(), units.begin(), [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
      return TVariant::FromText(TVarKind::String, std::move(units));
    }
    default: {
      TVariant v;
      v.kind = TVarKind::Other;
      return v;
    }
  }
}

std::unique_ptr<TDbBlobStream> TDbField::createBlobStream() const {
  if (isNull()) return std::make_unique<TDbBlobStream>(std::string());
  // Non-blob fields stream their text form, so numbers and dates are streamed as text.
  return std::make_unique<TDbBlobStream>(FLayout.sqlType == kBlob ? blobBytes() : asString());
}

// ---- TDbQuery ----

TDbQuery::TDbQuery(TDbConnection* connection) { setConnection(connection); }

TDbQuery::~TDbQuery() { closeCursor(); }

void TDbQuery::setUniDirectional(bool value) {
  // Buffering or forward-only fetching is chosen in open(), so an active query is closed before
  // the mode changes.
  if (FActive) close();
  FUniDirectional = value;
}

void TDbQuery::setOption(std::u16string_view name, std::u16string_view value) {
  // Only "True" in any ASCII case or "1" turns an option on; unknown option names are ignored.
  const bool on = SameTextAscii(value, u"True") || value == u"1";
  if (SameTextAscii(name, u"QueryRecCount")) setQueryRecCount(on);
  else if (SameTextAscii(name, u"UniDirectional")) setUniDirectional(on);
}

void TDbQuery::requireActive() const {
  if (!FActive) throw EDatabaseError(kClosedDataSetMessage);
}

// Resets only the row state; the fields and prepared statement stay, so a later open() reuses
// them.
void TDbQuery::closeCursor() {
  FActive = false;
  FEof = true;
  FRecNo = 0;
  FCurrent = nullptr;
  FRowCount = 0;
  FBuffer.clear();
  FChunks.clear();
}

void TDbQuery::close() {
  // Nothing to do when no rows, cursor or own transaction remain; handles are released through the
  // server only while the connection is still connected.
  if (!FActive && !impl().cursor && !impl().ownTx) return;
  closeCursor();
  impl().closeCursorHandles(FConnection && FConnection->connected());
}

void TDbQuery::open() {
  if (FActive) return;
  Impl& d = impl();
  prepare();
  TDbConnection::Impl& c = d.connection();
  const bool hasCursor = (d.flags & Firebird::IStatement::FLAG_HAS_CURSOR) != 0;
  // An executable procedure without a cursor returns its single output row from execute(), stored
  // as a one-row result.
  const bool singleton = !hasCursor && d.type == kStmtExecProcedure;
  if (!hasCursor && !singleton) throw EDatabaseError("The statement returns no result set");

  // Fields and the message layout come from the prepared output description.
  if (FFields.empty()) FbCall(c, [&](Firebird::ThrowStatusWrapper* st) {
    const unsigned count = d.outMeta->getCount(st);
    FFields.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      TDbField::Layout layout;
      layout.sqlType = d.outMeta->getType(st, i);
      layout.subType = d.outMeta->getSubType(st, i);
      layout.scale = d.outMeta->getScale(st, i);
      layout.length = d.outMeta->getLength(st, i);
      layout.charSet = d.outMeta->getCharSet(st, i);
      layout.offset = d.outMeta->getOffset(st, i);
      layout.nullOffset = d.outMeta->getNullOffset(st, i);
      const char* alias = d.outMeta->getAlias(st, i);
      // Prefers the column alias and falls back to the field name; a missing name becomes an empty
      // field name.
      const char* name = alias && *alias ? alias : d.outMeta->getField(st, i);
      FFields.push_back(std::make_unique<TDbField>(*this, static_cast<int>(i), Utf8ToUtf16(name ? name : ""),
                                                   layout, !d.outMeta->isNullable(st, i)));
    }
    // Rounds the message length up to a multiple of 8, for example 37 to 40, so every row that
    // rowAt places in a chunk starts on an 8-byte boundary.
    FMessageLength = (d.outMeta->getMessageLength(st) + 7u) & ~7u;
  });

  Firebird::ITransaction* tx = d.transactionForRun();
  TOwnTransactionScope ownTx(d);
  try {
    const fbi::FbPtr<Firebird::IMessageMetadata> inMeta = d.bindInput(tx);
    FBuffer.clear();
    FChunks.clear();
    FRowCount = 0;
    d.runStarted = std::chrono::steady_clock::now();
    TWatchedCall watched(c, d.runStarted, d.cacheText);
    FbCall(c, [&](Firebird::ThrowStatusWrapper* st) {
      if (singleton) {
        FRowsPerChunk = 1;
        FChunks.push_back(std::make_unique<unsigned char[]>(FMessageLength));
        d.statement->execute(st, tx, inMeta.get(), inMeta ? d.inBuffer.data() : nullptr, d.outMeta.get(), rowAt(0));
        FRowCount = 1;
        return;
      }
      d.cursor.reset(
          d.statement->openCursor(st, tx, inMeta.get(), inMeta ? d.inBuffer.data() : nullptr, d.outMeta.get(), 0));
      d.cursorTx = tx;
      if (FUniDirectional) {
        FBuffer.assign(FMessageLength, 0);
        return;
      }
      // Buffering: every row goes straight into the row store, one message each.
      FRowsPerChunk = std::max<std::size_t>(1, (std::size_t{256} << 10) / FMessageLength);
      // The first chunk holds one row and is copied into a full one on the second.
      FChunks.push_back(std::make_unique_for_overwrite<unsigned char[]>(FMessageLength));
      for (;;) {
        // The slot for rowAt(FRowCount) has to exist before fetchNext writes into it: after the
        // first row the small chunk is replaced by a full one, and each time the row count fills
        // the last chunk a new chunk is added.
        if (FRowCount == 1 && FRowsPerChunk > 1) {
          auto full = std::make_unique_for_overwrite<unsigned char[]>(FRowsPerChunk * FMessageLength);
          std::memcpy(full.get(), FChunks[0].get(), FMessageLength);
          FChunks[0] = std::move(full);
        } else if (FRowCount > 0 && FRowCount % FRowsPerChunk == 0) {
          FChunks.push_back(std::make_unique_for_overwrite<unsigned char[]>(FRowsPerChunk * FMessageLength));
        }
        // Any result other than RESULT_OK, including the end of the data, stops the loop; the row
        // counter counts only rows that were fetched.
        if (d.cursor->fetchNext(st, rowAt(FRowCount)) != Firebird::IStatus::RESULT_OK) break;
        ++FRowCount;
      }
      // A buffered result has every row, so its cursor is closed here and no longer holds the
      // transaction.
      d.cursor.finish([&](Firebird::IResultSet* r) { r->close(st); });
      d.cursorTx = nullptr;
    });
  } catch (...) {
    FBuffer.clear();
    FChunks.clear();
    FRowCount = 0;
    // Closing the cursor ends the own transaction too; else ownTx rolls it back.
    if (d.cursor) d.closeCursorHandles(static_cast<bool>(c.attachment));
    throw;
  }
  ownTx.keep();  // the open result runs in it until close
  FRowsAffected = -1;
  FActive = true;
  FRecNo = 0;
  // Only a forward-only query whose cursor is still open fetches here; FEof is cleared first so
  // the fetch counts as record 1. A singleton result goes through first() even when the query is
  // forward-only.
  if (FUniDirectional && d.cursor) {
    FEof = false;
    fetchNext();
  } else {
    first();
  }
}

void TDbQuery::fetchNext() {
  Impl& d = impl();
  // Without a cursor (closed or never opened) the query is at its end.
  if (!d.cursor) {
    FEof = true;
    FCurrent = nullptr;
    return;
  }
  TDbConnection::Impl& c = d.connection();
  int rc;
  try {
    TWatchedCall watched(c, d.runStarted, d.cacheText);
    rc = FbCall(c, [&](Firebird::ThrowStatusWrapper* st) { return d.cursor->fetchNext(st, FBuffer.data()); });
  } catch (...) {
    // When the attachment is gone, the row state is reset so the query no longer reports itself
    // active.
    if (!c.attachment) closeCursor();
    throw;
  }
  if (rc == Firebird::IStatus::RESULT_OK) {
    FCurrent = FBuffer.data();
    ++FRecNo;
    // Forward-only queries count rows as they fetch them; recordCount returns this count when it
    // does not ask the database.
    ++FRowCount;
    return;
  }
  FEof = true;
  FCurrent = nullptr;
}

void TDbQuery::first() {
  requireActive();
  if (FUniDirectional && impl().cursor) {
    // open() fetched the first record; record 0 means the result is empty.
    if (FRecNo > 1) throw EDatabaseError("Operation not allowed on a unidirectional dataset");
    return;
  }
  FRecNo = FRowCount > 0 ? 1 : 0;
  FEof = FRowCount == 0;
  FCurrent = FEof ? nullptr : rowAt(0);
}

void TDbQuery::next() {
  requireActive();
  if (FEof) return;
  if (FUniDirectional && impl().cursor) {
    fetchNext();
    return;
  }
  // FRecNo is 1-based, so it is also the 0-based index of the next row: on record 1 of a 2-row
  // result, next reads rowAt(1) and becomes record 2; the next call finds 2 >= 2 and sets eof.
  if (static_cast<std::size_t>(FRecNo) >= FRowCount) {
    FEof = true;
    FCurrent = nullptr;
    return;
  }
  FCurrent = rowAt(static_cast<std::size_t>(FRecNo));
  ++FRecNo;
}

std::int64_t TDbQuery::recordCount() {
  requireActive();
  // The database is asked only for a forward-only query with QueryRecCount and an open cursor;
  // otherwise the rows fetched or buffered so far are counted.
  if (!FUniDirectional || !FQueryRecCount || !impl().cursor) return static_cast<std::int64_t>(FRowCount);
  // Ask the database: the same statement and parameters, counted.
  TDbQuery counter(FConnection);
  counter.setSQL(u"select count(*) from (" + FSQL + u"\n)");
  for (auto& p : FParams)
    if (TDbParam* q = counter.findParam(p->name())) q->setValue(p->value());
  counter.open();
  return counter.field(0).asLargeInt();
}

void TDbQuery::execute() {
  prepare();
  // Statements with a cursor and executable procedures go through open() instead, so their output
  // is kept.
  if ((impl().flags & Firebird::IStatement::FLAG_HAS_CURSOR) || impl().type == kStmtExecProcedure) {
    open();
    return;
  }
  Impl& d = impl();
  auto run = [&] {
    TDbConnection::Impl& c = d.connection();
    Firebird::ITransaction* tx = d.transactionForRun();
    TOwnTransactionScope ownTx(d);
    {
      const fbi::FbPtr<Firebird::IMessageMetadata> inMeta = d.bindInput(tx);
      d.runStarted = std::chrono::steady_clock::now();
      TWatchedCall watched(c, d.runStarted, d.cacheText);
      FbCall(c, [&](Firebird::ThrowStatusWrapper* st) {
        d.statement->execute(st, tx, inMeta.get(), inMeta ? d.inBuffer.data() : nullptr, nullptr, nullptr);
        FRowsAffected = static_cast<std::int64_t>(d.statement->getAffectedRecords(st));
      });
    }
    // Commit is reached only when execute succeeded; it ends the statement's own transaction
    // scope.
    ownTx.commit();
  };
  // DDL statements run inside runSchemaChange; all others run directly.
  if (d.type == isc_info_sql_stmt_ddl)
    d.runSchemaChange(run);
  else
    run();
}

bool TDbQuery::locate(std::u16string_view fieldName, std::u16string_view value, bool caseInsensitive) {
  requireActive();
  TDbField& f = fieldByName(fieldName);
  auto matches = [&] {
    if (f.isNull()) return false;
    const std::u16string text = f.asWideString();
    return caseInsensitive ? SameTextAscii(text, value) : text == value;
  };
  // A forward-only query searches from the current record on, including it, and is left at its end
  // when nothing matches.
  if (FUniDirectional && impl().cursor) {
    for (; !FEof; fetchNext())
      if (matches()) return true;
    return false;
  }
  // A buffering query saves its position so that a failed search can restore it.
  const std::int64_t recNo = FRecNo;
  const unsigned char* current = FCurrent;
  const bool eofBefore = FEof;
  for (first(); !FEof; next())
    if (matches()) return true;
  FRecNo = recNo;
  FCurrent = current;
  FEof = eofBefore;
  return false;
}

TDbField* TDbQuery::findField(std::u16string_view name) {
  // Names compare with ASCII case folding, and the first match in column order wins when names
  // repeat.
  for (auto& f : FFields)
    if (SameTextAscii(f->fieldName(), name)) return f.get();
  return nullptr;
}

TDbField& TDbQuery::fieldByName(std::u16string_view name) {
  if (TDbField* f = findField(name)) return *f;
  throw EDatabaseError("Field '" + Utf16ToUtf8(name) + "' not found");
}

}  // namespace vesk95
