// Internals of the database layer shared by its source files: the loaded client
// library, error conversion, and the private state of connections and commands.
// Not for use outside platform/db.
#pragma once

#include <firebird/Interface.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/db/command.h"
#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/fb_message.h"
#include "platform/db/fb_ptr.h"
#include "platform/db/statement_cache.h"
#include "platform/db/statement_watchdog.h"

namespace vesk95 {

class TDbTransaction;

namespace fbi {

// The master interface of the client library at path (loaded once per path).
// Raises EDatabaseError when the library or its entry point cannot be found.
Firebird::IMaster* LoadClientLibrary(const std::string& path);

// A status wrapper that throws FbException and disposes its status.
class Status {
public:
  explicit Status(Firebird::IMaster* master) : FWrapper(master->getStatus()) {}
  ~Status() { FWrapper.dispose(); }
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
  Firebird::ThrowStatusWrapper* get() { return &FWrapper; }

private:
  Firebird::ThrowStatusWrapper FWrapper;
};

// The database's text of a status vector and its first error code.
std::string FormatStatus(Firebird::IMaster* master, const Firebird::IStatus* status);
std::int64_t FirstErrorCode(const Firebird::IStatus* status);
bool IsNetworkError(const Firebird::IStatus* status);
// The trace of a Firebird error that a cleanup caught and did not raise:
// "<context>: Firebird::FbException: <the database's text>" in the log.
void LogDropped(const char* context, Firebird::IMaster* master, const Firebird::FbException& e);

// Ends what p owns by end(interface, status), a call that frees the interface
// when it succeeds (close, commit, rollback, free, detach). A Firebird error is
// logged under context and not raised, and p keeps the interface for release.
// True when the call succeeded.
template <class T, class End>
bool FinishOrLog(FbPtr<T>& p, Firebird::IMaster* master, const char* context, End end) {
  Status status(master);
  try {
    p.finish([&](T* x) { end(x, status.get()); });
    return true;
  } catch (const Firebird::FbException& e) {
    LogDropped(context, master, e);
    return false;
  }
}

}  // namespace fbi

struct TDbConnection::Impl {
  explicit Impl(TDbConnection& owner) : self(owner) {}

  TDbConnection& self;
  TDbConnectionSettings settings;
  Firebird::IMaster* master = nullptr;
  fbi::FbPtr<Firebird::IStatus> status;  // reused by FbCall

  Firebird::IStatus* statusObject() {
    if (!status) status.reset(master->getStatus());
    status->init();
    return status.get();
  }
  fbi::FbPtr<Firebird::IAttachment> attachment;
  std::shared_ptr<TStatementWatchdog> watchdog;  // none: statements run unwatched
  fbi::FbPtr<Firebird::ITransaction> defaultTx;
  TDbTransaction* txObject = nullptr;                 // an active transaction object holding us
  fbi::FbPtr<Firebird::ITransaction> txObjectTx;  // its transaction on this attachment
  // Statement objects using this connection. Guarded by commandsMutex: a pool's
  // cleanup thread may disconnect an idle connection while a statement object
  // moves from it to another connection on a worker thread.
  std::vector<TDbCommand*> commands;
  std::mutex commandsMutex;

  template <typename F>
  void forEachCommand(F&& f) {
    std::lock_guard lock(commandsMutex);
    for (TDbCommand* command : commands) f(*command);
  }
  void addCommand(TDbCommand* command) {
    std::lock_guard lock(commandsMutex);
    commands.push_back(command);
  }
  void removeCommand(TDbCommand* command) {
    std::lock_guard lock(commandsMutex);
    std::erase(commands, command);
  }
  int connectCount = 0;
  // Idle prepared statements of this attachment, and how many statements it sent
  // for preparation (the ones taken from the cache not counted).
  fbi::TStatementCache statements;
  std::int64_t prepareCount = 0;
  // A DDL statement ran in a transaction still open here; ending it moves the
  // schema generation on (see statement_cache.h).
  bool schemaChangePending = false;
  void endOfSchemaChange() {
    if (!schemaChangePending) return;
    schemaChangePending = false;
    fbi::TStatementCache::SchemaChanged();
  }

  void ensureConnected();
  // The transaction statements run in: the transaction object's, else the default
  // one, else nullptr (the statement starts its own).
  Firebird::ITransaction* currentTransaction() const {
    return txObjectTx ? txObjectTx.get() : defaultTx.get();
  }
  fbi::FbPtr<Firebird::ITransaction> startTransaction();  // a new read-committed transaction
  // Forgets the attachment after it broke: releases every interface without calling
  // the server, closes statement objects, marks the connection disconnected.
  void dropAttachment();
  void closeCommands();

  // Converts a Firebird exception; a network-class error drops the attachment first.
  [[noreturn]] void raise(const Firebird::FbException& e);
  [[noreturn]] void raiseOwn(std::string_view message);
};

struct TDbCommand::Impl {
  explicit Impl(TDbCommand& owner) : self(owner) {}

  TDbCommand& self;
  fbi::FbPtr<Firebird::IStatement> statement;
  fbi::FbPtr<Firebird::IMessageMetadata> inMeta;
  fbi::FbPtr<Firebird::IMessageMetadata> outMeta;
  unsigned flags = 0;                         // IStatement::getFlags
  unsigned type = 0;                          // isc_info_sql_stmt_...
  // The key the statement goes back to the connection's cache under when it is
  // unprepared; empty: freed instead (a DDL statement, a failed prepare).
  std::string cacheText;
  unsigned cacheDialect = 0;
  std::uint64_t generation = 0;
  fbi::TStatementClock::time_point preparedAt;  // just before its prepare was sent
  std::vector<int> positions;                 // per "?": index into the params, or -1
  fbi::FbPtr<Firebird::IResultSet> cursor;
  Firebird::ITransaction* cursorTx = nullptr;     // the transaction the cursor runs in (not owned)
  std::chrono::steady_clock::time_point runStarted;  // when the current run (execute, open) began
  fbi::FbPtr<Firebird::ITransaction> ownTx;  // the statement's own transaction
  std::vector<unsigned char> inBuffer;
  std::vector<unsigned char> outBuffer;

  TDbConnection::Impl& connection();  // raises when none is assigned
  // The transaction to run in: the connection's current one, or a new own one.
  Firebird::ITransaction* transactionForRun();
  // Commits (or rolls back) the own transaction; errors of commit propagate.
  void endOwnTransaction(bool commit);
  // Builds the input message from the parameter values (tx for blob values); its
  // description, empty when the statement has no input.
  fbi::FbPtr<Firebird::IMessageMetadata> bindInput(Firebird::ITransaction* tx);
  // Closes the cursor and ends the own transaction (commit); errors are swallowed.
  void closeCursorHandles(bool alive);
  // Gives the statement back to the connection's cache (alive and kept by key),
  // else frees it (alive) or only releases it.
  void freeStatement(bool alive);
  // Runs a DDL statement by run(): frees the idle statements of every connection
  // first, and moves the schema generation on when it ended (or when its
  // transaction ends, if that stays open).
  template <typename Run>
  void runSchemaChange(Run&& run);
};

// The end of a statement's own transaction for one run of the statement: commit()
// commits it (its errors propagate), keep() leaves it open (a cursor runs in it);
// leaving the scope otherwise, by an exception of any kind, rolls it back and logs
// a failure of that. Nothing when the statement runs in another transaction.
class TOwnTransactionScope {
public:
  explicit TOwnTransactionScope(TDbCommand::Impl& command) : FCommand(command) {}
  ~TOwnTransactionScope();
  TOwnTransactionScope(const TOwnTransactionScope&) = delete;
  TOwnTransactionScope& operator=(const TOwnTransactionScope&) = delete;

  void commit() {
    FDone = true;
    FCommand.endOwnTransaction(true);
  }
  void keep() { FDone = true; }

private:
  TDbCommand::Impl& FCommand;
  bool FDone = false;
};

template <typename Run>
void TDbCommand::Impl::runSchemaChange(Run&& run) {
  TDbConnection::Impl& c = connection();
  fbi::TStatementCache::SchemaChanging();
  c.schemaChangePending = true;
  struct End {
    TDbConnection::Impl& c;
    bool ownTransaction;
    ~End() {
      if (ownTransaction || !c.currentTransaction()) c.endOfSchemaChange();
    }
  } end{c, c.currentTransaction() == nullptr};
  run();
}

// Private operations on commands, for the connection.
struct TDbCommandAccess {
  // Closes the cursor and frees the statement; alive = the attachment still works
  // (otherwise interfaces are only released).
  static void releaseHandles(TDbCommand& command, bool alive);
  static void forgetConnection(TDbCommand& command);
  // Closes an open cursor that runs in tx (tx is about to end).
  static void closeIfIn(TDbCommand& command, Firebird::ITransaction* tx);
};

// One engine call of a statement (execute, opening a cursor, a fetch) watched
// by the connection's statement watchdog for the life of this object; nothing
// without a watchdog. A call whose statement's run (begun at started) is already
// past its deadline raises the engine's cancel error instead of running.
class TWatchedCall {
public:
  TWatchedCall(TDbConnection::Impl& c, std::chrono::steady_clock::time_point started, const std::string& sql);
  ~TWatchedCall() {
    if (FWatchdog) FWatchdog->Leave(FEntry);
  }
  TWatchedCall(const TWatchedCall&) = delete;
  TWatchedCall& operator=(const TWatchedCall&) = delete;

private:
  TStatementWatchdog* FWatchdog = nullptr;
  TStatementWatchdog::TEntry FEntry;
};

// Runs f(status) with the connection's reusable status object (no allocation
// per call); Firebird errors become EDatabaseError through conn.raise.
template <typename F>
auto FbCall(TDbConnection::Impl& conn, F&& f) {
  Firebird::ThrowStatusWrapper status(conn.statusObject());
  try {
    return f(&status);
  } catch (const Firebird::FbException& e) {
    conn.raise(e);
  }
}

}  // namespace vesk95
