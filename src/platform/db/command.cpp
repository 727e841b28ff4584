// TDbParam and TDbCommand: SQL text, named parameters, preparation and binding.
#include "platform/db/command.h"

#include <ibase.h>

#include <algorithm>
#include <cstring>

#include "log/text.h"
#include "platform/db/db_internal.h"
#include "platform/db/fb_convert.h"
#include "platform/db/sql_params.h"

namespace vesk95 {

// ---- TDbParam ----

void TDbParam::setValue(TVariant value) { FValue = std::move(value); }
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
  if (!self.FConnection) throw EDatabaseError("No connection is assigned to the statement");
  return self.FConnection->impl();
}

Firebird::ITransaction* TDbCommand::Impl::transactionForRun() {
  TDbConnection::Impl& c = connection();
  if (Firebird::ITransaction* tx = c.currentTransaction()) return tx;
  if (!ownTx) ownTx = c.startTransaction();
  return ownTx;
}

void TDbCommand::Impl::endOwnTransaction(bool commit) {
  if (!ownTx) return;
  TDbConnection::Impl& c = connection();
  Firebird::ITransaction* tx = ownTx;
  ownTx = nullptr;
  fbi::Status status(c.master);
  try {
    if (commit) {
      tx->commit(status.get());
      return;
    }
    tx->rollback(status.get());
  } catch (const Firebird::FbException& e) {
    const bool network = fbi::IsNetworkError(e.getStatus());
    if (!network) {
      try {
        tx->rollback(status.get());
      } catch (const Firebird::FbException& e2) {
        fbi::LogDropped("Rolling back after a failed end of a statement's transaction", c.master, e2);
        tx->release();
      }
    } else {
      tx->release();
    }
    if (commit) c.raise(e);
    fbi::LogDropped("Rolling back a statement's transaction", c.master, e);
  }
}

void TDbCommand::Impl::closeCursorHandles(bool alive) {
  Firebird::IMaster* master = self.FConnection ? self.FConnection->impl().master : nullptr;
  if (cursor) {
    bool closed = false;
    if (alive && master) {
      fbi::Status status(master);
      try {
        cursor->close(status.get());
        closed = true;
      } catch (const Firebird::FbException& e) {
        fbi::LogDropped("Closing a cursor", master, e);
      }
    }
    if (!closed) cursor->release();
    cursor = nullptr;
  }
  cursorTx = nullptr;
  if (ownTx) {
    bool ended = false;
    if (alive && master) {
      fbi::Status status(master);
      try {
        ownTx->commit(status.get());
        ended = true;
      } catch (const Firebird::FbException& e) {
        fbi::LogDropped("Committing a statement's transaction at close", master, e);
        try {
          ownTx->rollback(status.get());
          ended = true;
        } catch (const Firebird::FbException& e2) {
          fbi::LogDropped("Rolling back a statement's transaction at close", master, e2);
        }
      }
    }
    if (!ended) ownTx->release();
    ownTx = nullptr;
  }
}

void TDbCommand::Impl::freeStatement(bool alive) {
  if (inMeta) inMeta->release();
  if (outMeta) outMeta->release();
  inMeta = outMeta = nullptr;
  if (statement) {
    bool freed = false;
    if (alive && self.FConnection) {
      fbi::Status status(self.FConnection->impl().master);
      try {
        statement->free(status.get());
        freed = true;
      } catch (const Firebird::FbException& e) {
        fbi::LogDropped("Freeing a statement", self.FConnection->impl().master, e);
      }
    }
    if (!freed) statement->release();
    statement = nullptr;
  }
  positions.clear();
  flags = type = 0;
}

namespace {

constexpr unsigned kSqlVarying = 448, kSqlDouble = 480, kSqlTimestamp = 510, kSqlBlob = 520,
                   kSqlInt64 = 580, kSqlBoolean = 32764;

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

std::string UInt64Text(const TVariant& v) { return std::to_string(v.u); }

}  // namespace

Firebird::IMessageMetadata* TDbCommand::Impl::bindInput(Firebird::ITransaction* tx) {
  TDbConnection::Impl& c = connection();
  auto valueAt = [&](unsigned i) -> const TVariant* {
    const int k = i < positions.size() ? positions[i] : -1;
    return k < 0 ? nullptr : &self.FParams[static_cast<std::size_t>(k)]->value();
  };

  return FbCall(c, [&](Firebird::ThrowStatusWrapper* st) -> Firebird::IMessageMetadata* {
    const unsigned count = inMeta->getCount(st);
    if (count == 0) return nullptr;
    // Describe every input by the type of the value itself; the database converts.
    std::vector<std::string> texts(count);
    Released<Firebird::IMetadataBuilder> builder{inMeta->getBuilder(st)};
    for (unsigned i = 0; i < count; ++i) {
      const TVariant* v = valueAt(i);
      if (!v || v->isEmptyOrNull()) continue;
      const unsigned original = inMeta->getType(st, i);
      const bool blobTarget = original == kSqlBlob;
      if (v->isText() || v->kind == TVarKind::UInt64) {
        texts[i] = v->kind == TVarKind::UInt64 ? UInt64Text(*v) : TextBytes(*v);
        if (blobTarget) continue;
        const unsigned charSet = inMeta->getCharSet(st, i) == fbi::kCharSetOctets ? fbi::kCharSetOctets : fbi::kCharSetUtf8;
        builder.p->setType(st, i, kSqlVarying);
        builder.p->setCharSet(st, i, charSet);
        builder.p->setLength(st, i, static_cast<unsigned>(std::max<std::size_t>(texts[i].size(), 1)));
        builder.p->setScale(st, i, 0);
        builder.p->setSubType(st, i, 0);
      } else if (original == kSqlBoolean && (v->kind == TVarKind::Boolean || IsIntegerKind(v->kind))) {
        // A Boolean column takes a Boolean, or an integer as non-zero = true.
        builder.p->setType(st, i, kSqlBoolean);
        builder.p->setLength(st, i, 1);
        builder.p->setScale(st, i, 0);
        builder.p->setSubType(st, i, 0);
      } else if (IsIntegerKind(v->kind) || v->kind == TVarKind::Currency || v->kind == TVarKind::Boolean) {
        builder.p->setType(st, i, kSqlInt64);
        builder.p->setLength(st, i, 8);
        builder.p->setSubType(st, i, 0);
        builder.p->setScale(st, i, v->kind == TVarKind::Currency ? -4 : 0);
      } else if (v->kind == TVarKind::Single || v->kind == TVarKind::Double) {
        builder.p->setType(st, i, kSqlDouble);
        builder.p->setLength(st, i, 8);
        builder.p->setScale(st, i, 0);
        builder.p->setSubType(st, i, 0);
      } else if (v->kind == TVarKind::Date) {
        builder.p->setType(st, i, kSqlTimestamp);
        builder.p->setLength(st, i, 8);
        builder.p->setScale(st, i, 0);
        builder.p->setSubType(st, i, 0);
      } else {
        throw EDatabaseError("Unsupported parameter value type");
      }
    }
    Firebird::IMessageMetadata* meta = builder.p->getMetadata(st);
    try {
      inBuffer.assign(meta->getMessageLength(st), 0);
      unsigned char* buf = inBuffer.data();
      for (unsigned i = 0; i < count; ++i) {
        const TVariant* v = valueAt(i);
        std::int16_t nullFlag = (!v || v->isEmptyOrNull()) ? -1 : 0;
        std::memcpy(buf + meta->getNullOffset(st, i), &nullFlag, sizeof nullFlag);
        if (nullFlag) continue;
        unsigned char* p = buf + meta->getOffset(st, i);
        switch (meta->getType(st, i)) {
          case kSqlVarying: {
            const std::uint16_t n = static_cast<std::uint16_t>(texts[i].size());
            std::memcpy(p, &n, 2);
            std::memcpy(p + 2, texts[i].data(), n);
            break;
          }
          case kSqlInt64: {
            const std::int64_t x = v->kind == TVarKind::Boolean ? (v->b ? 1 : 0) : v->i;
            std::memcpy(p, &x, 8);
            break;
          }
          case kSqlDouble: {
            const double x = v->d;
            std::memcpy(p, &x, 8);
            break;
          }
          case kSqlTimestamp: {
            std::int32_t date;
            std::uint32_t time;
            if (!fbi::ToIscTimestamp(v->d, date, time))
              throw EDatabaseError("Date and time parameter out of range (0001-01-01 to 9999-12-31)");
            std::memcpy(p, &date, 4);
            std::memcpy(p + 4, &time, 4);
            break;
          }
          case kSqlBoolean:
            *p = (v->kind == TVarKind::Boolean ? v->b : v->i != 0) ? 1 : 0;
            break;
          case kSqlBlob: {
            ISC_QUAD id{};
            Firebird::IBlob* blob = c.attachment->createBlob(st, tx, &id, 0, nullptr);
            try {
              const std::string& bytes = texts[i];
              for (std::size_t at = 0; at < bytes.size(); at += 32768) {
                const unsigned n = static_cast<unsigned>(std::min<std::size_t>(32768, bytes.size() - at));
                blob->putSegment(st, n, bytes.data() + at);
              }
              blob->close(st);
            } catch (...) {
              blob->release();
              throw;
            }
            std::memcpy(p, &id, sizeof id);
            break;
          }
          default:
            break;
        }
      }
    } catch (...) {
      meta->release();
      throw;
    }
    return meta;
  });
}

// ---- TDbCommand ----

TDbCommand::TDbCommand() : FImpl(std::make_unique<Impl>(*this)) {}

TDbCommand::~TDbCommand() {
  if (FConnection) {
    TDbCommandAccess::releaseHandles(*this, FConnection->connected());
    FConnection->impl().removeCommand(this);
  }
}

void TDbCommandAccess::releaseHandles(TDbCommand& command, bool alive) {
  command.closeCursor();
  command.FImpl->closeCursorHandles(alive);
  command.FImpl->freeStatement(alive);
  command.statementFreed();
}

void TDbCommandAccess::forgetConnection(TDbCommand& command) {
  command.closeCursor();
  command.FImpl->closeCursorHandles(false);
  command.FImpl->freeStatement(false);
  command.statementFreed();
  command.FConnection = nullptr;
}

void TDbCommandAccess::closeIfIn(TDbCommand& command, Firebird::ITransaction* tx) {
  if (command.FImpl->cursor && command.FImpl->cursorTx == tx) {
    command.closeCursor();
    command.FImpl->closeCursorHandles(true);
  }
}

void TDbCommand::setConnection(TDbConnection* connection) {
  if (connection == FConnection) return;
  if (FConnection) {
    TDbCommandAccess::releaseHandles(*this, FConnection->connected());
    FConnection->impl().removeCommand(this);
  }
  FConnection = connection;
  if (FConnection) FConnection->impl().addCommand(this);
}

void TDbCommand::setSQL(std::u16string sql) {
  unprepare();
  FSQL = std::move(sql);
  rebuildParams(FParamCheck ? ParseSqlParams(FSQL).names : std::vector<std::u16string>{});
}

void TDbCommand::setParamCheck(bool value) {
  if (value == FParamCheck) return;
  FParamCheck = value;
  setSQL(std::u16string(FSQL));
}

void TDbCommand::setSQL(std::string_view utf8Sql) { setSQL(Utf8ToUtf16(utf8Sql)); }

void TDbCommand::rebuildParams(std::vector<std::u16string> names) {
  std::vector<std::unique_ptr<TDbParam>> params;
  params.reserve(names.size());
  for (std::u16string& name : names) {
    auto kept = std::find_if(FParams.begin(), FParams.end(), [&](const std::unique_ptr<TDbParam>& p) {
      return p && SameTextAscii(p->name(), name);
    });
    auto param = std::make_unique<TDbParam>(std::move(name));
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

bool TDbCommand::prepared() const { return FImpl->statement != nullptr; }

void TDbCommand::unprepare() {
  if (!FImpl->statement && !FImpl->cursor && !FImpl->ownTx) {
    statementFreed();
    return;
  }
  TDbCommandAccess::releaseHandles(*this, FConnection && FConnection->connected());
}

void TDbCommand::prepare() {
  Impl& d = *FImpl;
  TDbConnection::Impl& c = d.connection();
  c.ensureConnected();
  if (d.statement) return;
  TParsedSql parsed;
  if (FParamCheck) {
    parsed = ParseSqlParams(preparedSourceText());
  } else {
    parsed.text = preparedSourceText();
    for (char16_t ch : parsed.text)
      if (ch == u'?') parsed.positions.push_back(-1);
  }
  const std::string text = Utf16ToUtf8(parsed.text);
  std::vector<int> positions;
  positions.reserve(parsed.positions.size());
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

  Firebird::ITransaction* tx = c.currentTransaction();
  Firebird::ITransaction* temporary = nullptr;
  if (!tx) tx = temporary = c.startTransaction();
  FbCall(c, [&](Firebird::ThrowStatusWrapper* st) {
    try {
      d.statement = c.attachment->prepare(st, tx, 0, text.c_str(), static_cast<unsigned>(c.settings.dialect),
                                          Firebird::IStatement::PREPARE_PREFETCH_METADATA);
      d.inMeta = d.statement->getInputMetadata(st);
      d.outMeta = d.statement->getOutputMetadata(st);
      d.flags = d.statement->getFlags(st);
      d.type = d.statement->getType(st);
      if (temporary) {
        Firebird::ITransaction* t = temporary;
        temporary = nullptr;
        t->commit(st);
      }
    } catch (const Firebird::FbException& e) {
      if (temporary && !fbi::IsNetworkError(e.getStatus())) {
        fbi::Status s2(c.master);
        try {
          temporary->rollback(s2.get());
          temporary = nullptr;
        } catch (const Firebird::FbException& e2) {
          fbi::LogDropped("Rolling back a failed prepare's transaction", c.master, e2);
        }
      }
      if (temporary) temporary->release();
      temporary = nullptr;
      d.freeStatement(!fbi::IsNetworkError(e.getStatus()));
      throw;
    }
  });
  d.positions = std::move(positions);
}

}  // namespace vesk95
