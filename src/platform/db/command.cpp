// TDbParam and TDbCommand: SQL text, named parameters, preparation and binding.
#include "platform/db/command.h"

#include <ibase.h>

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "base/text.h"
#include "platform/db/db_internal.h"
#include "platform/db/fb_convert.h"
#include "platform/db/fb_message.h"
#include "platform/db/sql_params.h"

namespace vesk95 {

// ---- TDbParam ----

void TDbParam::setValue(TVariant value) { FValue = std::move(value); }
// Null, like an empty value, is sent by bindInput as an SQL NULL. Each setter replaces both the
// value and its kind.
void TDbParam::clear() { FValue = TVariant::Null(); }
void TDbParam::setAsString(std::u16string value) { FValue = TVariant::FromUString(std::move(value)); }
void TDbParam::setAsInteger(std::int32_t value) { FValue = TVariant::FromInt32(value); }
void TDbParam::setAsLargeInt(std::int64_t value) { FValue = TVariant::FromInt64(value); }
void TDbParam::setAsFloat(double value) { FValue = TVariant::FromDouble(value); }
void TDbParam::setAsCurrency(Currency value) { FValue = TVariant::FromCurrency(value); }
void TDbParam::setAsDateTime(TDateTime value) { FValue = TVariant::FromDate(value); }
void TDbParam::setAsBoolean(bool value) { FValue = TVariant::FromBool(value); }

// ---- TDbCommand::Impl ----

TDbConnection::Impl& TDbCommand::Impl::connection() {
  // Every path that needs the engine goes through here, so an unassigned connection raises
  // EDatabaseError before any call.
  if (!self.FConnection) throw EDatabaseError("No connection is assigned to the statement");
  return self.FConnection->impl();
}

Firebird::ITransaction* TDbCommand::Impl::transactionForRun() {
  TDbConnection::Impl& c = connection();
  // A statement runs in the connection's current transaction when one exists. Otherwise it uses
  // its own, started once and kept until endOwnTransaction or closeCursorHandles ends it.
  if (Firebird::ITransaction* tx = c.currentTransaction()) return tx;
  if (!ownTx) ownTx = c.startTransaction();
  return ownTx.get();
}

void TDbCommand::Impl::endOwnTransaction(bool commit) {
  if (!ownTx) return;
  TDbConnection::Impl& c = connection();
  // Moved out first so that ownTx is empty even when the commit throws; a second call then does
  // nothing.
  fbi::FbPtr<Firebird::ITransaction> tx = std::move(ownTx);
  fbi::Status status(c.master);
  try {
    if (commit)
      tx.finish([&](Firebird::ITransaction* t) { t->commit(status.get()); });
    else
      tx.finish([&](Firebird::ITransaction* t) { t->rollback(status.get()); });
  } catch (const Firebird::FbException& e) {
    // After a failed end the transaction is rolled back, unless the network failed, in which case
    // the engine is not asked again. A failed commit is raised to the caller; a failed rollback is
    // logged, not raised.
    if (!fbi::IsNetworkError(e.getStatus()))
      fbi::FinishOrLog(tx, c.master, "Rolling back after a failed end of a statement's transaction",
                       [](Firebird::ITransaction* t, Firebird::ThrowStatusWrapper* s) { t->rollback(s); });
    tx.reset();
    if (commit) c.raise(e);
    fbi::LogDropped("Rolling back a statement's transaction", c.master, e);
  }
}

void TDbCommand::Impl::closeCursorHandles(bool alive) {
  // alive false, or no connection, means the handles are only released without calling the engine.
  Firebird::IMaster* master = self.FConnection ? self.FConnection->impl().master : nullptr;
  const bool live = alive && master;
  if (cursor && live)
    fbi::FinishOrLog(cursor, master, "Closing a cursor",
                     [](Firebird::IResultSet* r, Firebird::ThrowStatusWrapper* s) { r->close(s); });
  cursor.reset();
  cursorTx = nullptr;
  // The statement's own transaction is committed at close. FinishOrLog's result decides whether a
  // rollback follows a failed commit; both failures are only logged.
  if (ownTx && live &&
      !fbi::FinishOrLog(ownTx, master, "Committing a statement's transaction at close",
                        [](Firebird::ITransaction* t, Firebird::ThrowStatusWrapper* s) { t->commit(s); }))
    fbi::FinishOrLog(ownTx, master, "Rolling back a statement's transaction at close",
                     [](Firebird::ITransaction* t, Firebird::ThrowStatusWrapper* s) { t->rollback(s); });
  ownTx.reset();
}

void TDbCommand::Impl::freeStatement(bool alive) {
  fbi::TStatementCache* cache = self.FConnection ? &self.FConnection->impl().statements : nullptr;
  if (statement && cache) {
    // A statement goes back to the connection's cache only when the connection is alive and
    // connected and cacheText is set. prepare leaves cacheText empty for DDL and for a failed
    // prepare, so those are freed instead.
    if (alive && !cacheText.empty() && self.FConnection->connected()) {
      fbi::TPreparedStatement kept;
      kept.text = std::move(cacheText);
      kept.dialect = cacheDialect;
      kept.generation = generation;
      kept.preparedAt = preparedAt;
      kept.statement = std::move(statement);
      kept.inMeta = std::move(inMeta);
      kept.outMeta = std::move(outMeta);
      kept.flags = flags;
      kept.type = type;
      cache->give(std::move(kept));
    } else {
      // This balances the lent() call made when the statement was prepared.
      cache->returned();  // freed below (or only released)
    }
  }
  cacheText.clear();
  inMeta.reset();
  outMeta.reset();
  // After give() the statement has been moved out, so only statements that were not kept are freed
  // here.
  if (statement && alive && self.FConnection) {
    fbi::FinishOrLog(statement, self.FConnection->impl().master, "Freeing a statement",
                     [](Firebird::IStatement* st, Firebird::ThrowStatusWrapper* s) { st->free(s); });
  }
  statement.reset();
  positions.clear();
  flags = type = 0;
}

namespace {

// The longest text a VARCHAR field of an input message carries: its 2-byte length
// prefix and the text together fit the engine's 16-bit field length. Longer fields
// are refused by the remote client ("SQLDA error") and misread by the embedded
// engine. No non-blob column or variable holds more than 32,767 bytes, so a longer
// text only ever reaches a blob target, where it is written as a blob.
constexpr std::size_t kMaxVaryingParamBytes = 65533;

// Integer kinds are sent as 64-bit integers, or as a Boolean to a Boolean column.
bool IsIntegerKind(TVarKind k) {
  switch (k) {
    case TVarKind::Smallint: case TVarKind::Integer: case TVarKind::ShortInt: case TVarKind::Byte:
    case TVarKind::Word: case TVarKind::LongWord: case TVarKind::Int64:
      return true;
    default:
      return false;
  }
}

// Bytes of a text value: UTF-8 of a wide text, the code units themselves of an
// 8-bit string (which holds bytes).
std::string TextBytes(const TVariant& v) {
  if (v.kind == TVarKind::String) {
    std::string bytes(v.text.size(), '\0');
    std::transform(v.text.begin(), v.text.end(), bytes.begin(),
                   [](char16_t c) { return static_cast<char>(c & 0xFF); });
    return bytes;
  }
  return Utf16ToUtf8(v.text);
}

// An unsigned 64-bit value goes as decimal text, so values above the signed range also pass.
// 18446744073709551615 becomes 20 characters for the database to convert.
std::string UInt64Text(const TVariant& v) { return std::to_string(v.u); }

}  // namespace

// Works in two passes. The first builds new input metadata that describes each set value by its
// own type. The second fills inBuffer at the offsets of that metadata. Returns empty metadata when
// the statement has no inputs. tx is the transaction any blob parameter is created in.
fbi::FbPtr<Firebird::IMessageMetadata> TDbCommand::Impl::bindInput(Firebird::ITransaction* tx) {
  TDbConnection::Impl& c = connection();
  auto valueAt = [&](unsigned i) -> const TVariant* {
    // positions maps each placeholder to an index in FParams. An index of -1, or a placeholder
    // beyond the list, binds as null.
    const int k = i < positions.size() ? positions[i] : -1;
    return k < 0 ? nullptr : &self.FParams[static_cast<std::size_t>(k)]->value();
  };
  // Only asked of a position that has a value, so of a named parameter.
  auto paramName = [&](unsigned i) {
    return Utf16ToUtf8(self.FParams[static_cast<std::size_t>(positions[i])]->name());
  };

  return FbCall(c, [&](Firebird::ThrowStatusWrapper* st) -> fbi::FbPtr<Firebird::IMessageMetadata> {
    const unsigned count = inMeta->getCount(st);
    if (count == 0) return {};
    // Describe every input by the type of the value itself; the database converts.
    std::vector<std::string> texts(count);
    fbi::FbPtr<Firebird::IMetadataBuilder> builder{inMeta->getBuilder(st)};
    for (unsigned i = 0; i < count; ++i) {
      const TVariant* v = valueAt(i);
      // A null input keeps the type inMeta gave it; only its null flag is written below.
      if (!v || v->isEmptyOrNull()) continue;
      const unsigned original = inMeta->getType(st, i);
      const bool blobTarget = original == fbi::kBlob;
      if (v->isText() || v->kind == TVarKind::UInt64) {
        texts[i] = v->kind == TVarKind::UInt64 ? UInt64Text(*v) : TextBytes(*v);
        // For a blob target the bytes are kept in texts and the type stays blob; the second pass
        // writes them as a blob.
        if (blobTarget) continue;
        if (texts[i].size() > kMaxVaryingParamBytes)
          throw EDatabaseError("Parameter '" + paramName(i) + "': a text of " + std::to_string(texts[i].size()) +
                               " bytes is longer than the " + std::to_string(kMaxVaryingParamBytes) +
                               " bytes a parameter that is not a blob can take");
        // An OCTETS column keeps that character set. Every other text is described as UTF-8.
        const unsigned charSet = inMeta->getCharSet(st, i) == fbi::kCharSetOctets ? fbi::kCharSetOctets : fbi::kCharSetUtf8;
        builder->setType(st, i, fbi::kVarying);
        builder->setCharSet(st, i, charSet);
        // An empty text still gets a field one byte long; the length written in its prefix is 0.
        builder->setLength(st, i, static_cast<unsigned>(std::max<std::size_t>(texts[i].size(), 1)));
        builder->setScale(st, i, 0);
        builder->setSubType(st, i, 0);
      } else if (original == fbi::kBoolean && (v->kind == TVarKind::Boolean || IsIntegerKind(v->kind))) {
        // A Boolean column takes a Boolean, or an integer as non-zero = true.
        builder->setType(st, i, fbi::kBoolean);
        builder->setLength(st, i, 1);
        builder->setScale(st, i, 0);
        builder->setSubType(st, i, 0);
      } else if (IsIntegerKind(v->kind) || v->kind == TVarKind::Currency || v->kind == TVarKind::Boolean) {
        builder->setType(st, i, fbi::kInt64);
        builder->setLength(st, i, 8);
        builder->setSubType(st, i, 0);
        builder->setScale(st, i, v->kind == TVarKind::Currency ? -4 : 0);
      } else if (v->kind == TVarKind::Single || v->kind == TVarKind::Double) {
        builder->setType(st, i, fbi::kDouble);
        builder->setLength(st, i, 8);
        builder->setScale(st, i, 0);
        builder->setSubType(st, i, 0);
      } else if (v->kind == TVarKind::Date) {
        builder->setType(st, i, fbi::kTimestamp);
        builder->setLength(st, i, 8);
        builder->setScale(st, i, 0);
        builder->setSubType(st, i, 0);
      } else {
        // Any other kind of value is refused before anything is sent.
        throw EDatabaseError("Unsupported parameter value type");
      }
    }
    fbi::FbPtr<Firebird::IMessageMetadata> meta{builder->getMetadata(st)};
    // The buffer is sized from the rebuilt metadata and zeroed.
    inBuffer.assign(meta->getMessageLength(st), 0);
    unsigned char* buf = inBuffer.data();
    for (unsigned i = 0; i < count; ++i) {
      const TVariant* v = valueAt(i);
      // The engine's null flag: -1 for null, 0 for a value.
      std::int16_t nullFlag = (!v || v->isEmptyOrNull()) ? -1 : 0;
      std::memcpy(buf + meta->getNullOffset(st, i), &nullFlag, sizeof nullFlag);
      if (nullFlag) continue;
      unsigned char* p = buf + meta->getOffset(st, i);
      switch (meta->getType(st, i)) {
        case fbi::kVarying: {
          // The length was checked against kMaxVaryingParamBytes above.
          const std::uint16_t n = static_cast<std::uint16_t>(texts[i].size());
          std::memcpy(p, &n, 2);
          std::memcpy(p + 2, texts[i].data(), n);
          break;
        }
        case fbi::kInt64: {
          const std::int64_t x = v->kind == TVarKind::Boolean ? (v->b ? 1 : 0) : v->i;
          std::memcpy(p, &x, 8);
          break;
        }
        case fbi::kDouble: {
          const double x = v->d;
          std::memcpy(p, &x, 8);
          break;
        }
        case fbi::kTimestamp: {
          std::int32_t date;
          std::uint32_t time;
          // Dates outside the range ToIscTimestamp accepts are refused rather than wrapped.
          if (!fbi::ToIscTimestamp(v->d, date, time))
            throw EDatabaseError("Date and time parameter out of range (0001-01-01 to 9999-12-31)");
          std::memcpy(p, &date, 4);
          std::memcpy(p + 4, &time, 4);
          break;
        }
        case fbi::kBoolean:
          *p = (v->kind == TVarKind::Boolean ? v->b : v->i != 0) ? 1 : 0;
          break;
        case fbi::kBlob: {
          ISC_QUAD id{};
          fbi::FbPtr<Firebird::IBlob> blob{c.attachment->createBlob(st, tx, &id, 0, nullptr)};
          const std::string& bytes = texts[i];
          // Written in segments of at most 32768 bytes: 70000 bytes go as 32768, 32768 and 4464.
          for (std::size_t at = 0; at < bytes.size(); at += 32768) {
            const unsigned n = static_cast<unsigned>(std::min<std::size_t>(32768, bytes.size() - at));
            blob->putSegment(st, n, bytes.data() + at);
          }
          blob.finish([&](Firebird::IBlob* b) { b->close(st); });
          // The field carries only the id of the blob, which was created in tx, the transaction
          // the statement runs in.
          std::memcpy(p, &id, sizeof id);
          break;
        }
        default:
          break;
      }
    }
    return meta;
  });
}

// Rolls back the statement's own transaction unless the scope was marked done. A failure is only
// logged, since a destructor must not throw.
TOwnTransactionScope::~TOwnTransactionScope() {
  if (FDone || !FCommand.ownTx) return;
  try {
    FCommand.endOwnTransaction(false);
  } catch (const std::exception& e) {
    LogCaught("Rolling back a failed statement's transaction", e);
  } catch (...) {
    LogCaught("Rolling back a failed statement's transaction");
  }
}

// ---- TDbCommand ----

TDbCommand::TDbCommand() : FImpl(std::make_unique<Impl>(*this)) {}

TDbCommand::~TDbCommand() {
  if (FConnection) {
    // The engine is called only while the connection is still connected. The command is then taken
    // off the connection's list.
    TDbCommandAccess::releaseHandles(*this, FConnection->connected());
    FConnection->impl().removeCommand(this);
  }
}

void TDbCommandAccess::releaseHandles(TDbCommand& command, bool alive) {
  // Closes the cursor, then its handles, then the statement, and last reports the statement as
  // freed.
  command.closeCursor();
  command.FImpl->closeCursorHandles(alive);
  command.FImpl->freeStatement(alive);
  command.statementFreed();
}

void TDbCommandAccess::forgetConnection(TDbCommand& command) {
  // Releases everything without calling the engine and drops the pointer. Unlike setConnection, it
  // does not call removeCommand.
  command.closeCursor();
  command.FImpl->closeCursorHandles(false);
  command.FImpl->freeStatement(false);
  command.statementFreed();
  command.FConnection = nullptr;
}

void TDbCommandAccess::closeIfIn(TDbCommand& command, Firebird::ITransaction* tx) {
  // Only a cursor opened in tx is closed; the prepared statement stays.
  if (command.FImpl->cursor && command.FImpl->cursorTx == tx) {
    command.closeCursor();
    command.FImpl->closeCursorHandles(true);
  }
}

void TDbCommand::setConnection(TDbConnection* connection) {
  // Assigning the same connection again keeps the prepared statement.
  if (connection == FConnection) return;
  if (FConnection) {
    // Handles belong to the old connection's attachment, so they are released before switching.
    TDbCommandAccess::releaseHandles(*this, FConnection->connected());
    FConnection->impl().removeCommand(this);
  }
  FConnection = connection;
  if (FConnection) FConnection->impl().addCommand(this);
}

void TDbCommand::setSQL(std::u16string sql) {
  unprepare();
  FSQL = std::move(sql);
  // Without parameter checking no names are parsed, so the parameter list becomes empty.
  rebuildParams(FParamCheck ? ParseSqlParams(FSQL).names : std::vector<std::u16string>{});
}

void TDbCommand::setParamCheck(bool value) {
  if (value == FParamCheck) return;
  FParamCheck = value;
  // A copy is passed because setSQL moves its argument into FSQL; the text is parsed again in the
  // new mode.
  setSQL(std::u16string(FSQL));
}

void TDbCommand::setSQL(std::string_view utf8Sql) { setSQL(Utf8ToUtf16(utf8Sql)); }

void TDbCommand::rebuildParams(std::vector<std::u16string> names) {
  std::vector<std::unique_ptr<TDbParam>> params;
  params.reserve(names.size());
  for (std::u16string& name : names) {
    auto kept = std::find_if(FParams.begin(), FParams.end(), [&](const std::unique_ptr<TDbParam>& p) {
      // Names match without regard to ASCII case, so :ID keeps the value of a former :id.
      return p && SameTextAscii(p->name(), name);
    });
    auto param = std::make_unique<TDbParam>(std::move(name));
    // The TDbParam objects are all new: pointers from findParam or paramByName are invalid after
    // setSQL. Only values carry over.
    if (kept != FParams.end()) param->setValue((*kept)->value());
    params.push_back(std::move(param));
  }
  FParams = std::move(params);
}

TDbParam* TDbCommand::findParam(std::u16string_view name) {
  for (auto& p : FParams)
    if (SameTextAscii(p->name(), name)) return p.get();
  return nullptr;
}

TDbParam& TDbCommand::paramByName(std::u16string_view name) {
  if (TDbParam* p = findParam(name)) return *p;
  throw EDatabaseError("Parameter '" + Utf16ToUtf8(name) + "' not found");
}

bool TDbCommand::prepared() const { return static_cast<bool>(FImpl->statement); }

void TDbCommand::unprepare() {
  // With nothing held, only the freed notice is given.
  if (!FImpl->statement && !FImpl->cursor && !FImpl->ownTx) {
    statementFreed();
    return;
  }
  // The engine is called only when a connection exists and is connected.
  TDbCommandAccess::releaseHandles(*this, FConnection && FConnection->connected());
}

void TDbCommand::prepare() {
  Impl& d = *FImpl;
  TDbConnection::Impl& c = d.connection();
  // Checked even for a statement that is already prepared.
  c.ensureConnected();
  if (d.statement) return;
  TParsedSql parsed;
  if (FParamCheck) {
    // ParseSqlParams gives the text to prepare and, for each placeholder, an index into its names
    // or -1.
    parsed = ParseSqlParams(preparedSourceText());
  } else {
    parsed.text = preparedSourceText();
    // Without checking, each '?' is a placeholder with no name, so each binds as null.
    for (char16_t ch : parsed.text)
      if (ch == u'?') parsed.positions.push_back(-1);
  }
  const std::string text = Utf16ToUtf8(parsed.text);
  std::vector<int> positions;
  positions.reserve(parsed.positions.size());
  // Each placeholder's name is looked up in FParams. A name with no parameter gets -1 and binds as
  // null.
  for (int k : parsed.positions) {
    int index = -1;
    if (k >= 0)
      for (std::size_t j = 0; j < FParams.size(); ++j)
        if (SameTextAscii(FParams[j]->name(), parsed.names[static_cast<std::size_t>(k)])) {
          index = static_cast<int>(j);
          break;
        }
    positions.push_back(index);
  }

  const unsigned dialect = static_cast<unsigned>(c.settings.dialect);
  fbi::TPreparedStatement kept;
  // The cache is keyed by the UTF-8 text and the dialect. On a hit the statement and its metadata
  // are reused, but positions are taken from this command's own parameters.
  if (c.statements.take(text, dialect, kept)) {
    d.statement = std::move(kept.statement);
    d.inMeta = std::move(kept.inMeta);
    d.outMeta = std::move(kept.outMeta);
    d.flags = kept.flags;
    d.type = kept.type;
    d.cacheText = std::move(kept.text);
    d.cacheDialect = dialect;
    d.generation = kept.generation;
    d.preparedAt = kept.preparedAt;
    d.positions = std::move(positions);
    return;
  }

  // A statement prepared outside any transaction gets a temporary one; it ends
  // here whatever happens (released, so rolled back, on an error of any kind).
  const std::uint64_t generation = fbi::TStatementCache::Generation();
  const fbi::TStatementClock::time_point preparedAt = fbi::TStatementClock::now();
  Firebird::ITransaction* tx = c.currentTransaction();
  fbi::FbPtr<Firebird::ITransaction> temporary;
  // A temporary transaction is started only when the connection has none current.
  if (!tx) {
    temporary = c.startTransaction();
    tx = temporary.get();
  }
  FbCall(c, [&](Firebird::ThrowStatusWrapper* st) {
    try {
      // Counted before the prepare, so failed attempts count too.
      ++c.prepareCount;
      fbi::TStatementCache::CountPrepare();
      d.statement.reset(c.attachment->prepare(st, tx, 0, text.c_str(), dialect,
                                              Firebird::IStatement::PREPARE_PREFETCH_METADATA));
      // Marks the statement as out of the cache. freeStatement balances it with give() or
      // returned().
      c.statements.lent();
      d.inMeta.reset(d.statement->getInputMetadata(st));
      d.outMeta.reset(d.statement->getOutputMetadata(st));
      d.flags = d.statement->getFlags(st);
      d.type = d.statement->getType(st);
      temporary.finish([&](Firebird::ITransaction* t) { t->commit(st); });
    } catch (const Firebird::FbException& e) {
      // Rolls back the temporary transaction unless the network failed. A statement that was made
      // before the error is released without engine calls on a lost connection. cacheText is still
      // empty, so it is not given to the cache.
      if (temporary && !fbi::IsNetworkError(e.getStatus()))
        fbi::FinishOrLog(temporary, c.master, "Rolling back a failed prepare's transaction",
                         [](Firebird::ITransaction* t, Firebird::ThrowStatusWrapper* s) { t->rollback(s); });
      temporary.reset();
      d.freeStatement(!fbi::IsNetworkError(e.getStatus()));
      throw;
    }
  });
  // positions are set only after a successful prepare.
  d.positions = std::move(positions);
  // DDL is not kept: it runs once, and what it changes makes kept statements stale.
  if (d.type != isc_info_sql_stmt_ddl) {
    // A non-empty cacheText marks the statement for return to the cache when it is freed.
    d.cacheText = text;
    d.cacheDialect = dialect;
    d.generation = generation;
    d.preparedAt = preparedAt;
  }
}

}  // namespace vesk95
