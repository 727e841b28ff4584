// TDbTransaction: one read-committed transaction per added connection, ended together.
#include "platform/db/transaction.h"

#include <algorithm>

#include "base/log.h"
#include "platform/db/db_internal.h"

namespace vesk95 {

// Errors from the rollback are logged and swallowed, so the destructor never throws.
TDbTransaction::~TDbTransaction() {
  if (!FActive) return;
  try {
    rollback();
  } catch (const std::exception& e) {
    LogCaught("Rolling back a transaction being freed", e);
  }
}

// A connection that is already in the list is not added again, so finish ends each connection's
// transaction once.
void TDbTransaction::addConnection(TDbConnection* connection) {
  if (std::find(FConnections.begin(), FConnections.end(), connection) == FConnections.end())
    FConnections.push_back(connection);
}

void TDbTransaction::removeConnection(TDbConnection* connection) {
  std::erase(FConnections, connection);
}

// Every connection is checked before any transaction starts, so a connection busy in another
// transaction leaves nothing started. If a start fails, FActive is set so that finish rolls back
// the connections already linked to this object, and then the error is rethrown.
void TDbTransaction::start() {
  if (FActive) throw EDatabaseError("The transaction is already active");
  for (TDbConnection* c : FConnections)
    if (c->impl().txObject) throw EDatabaseError("The connection is already in an active transaction");
  try {
    for (TDbConnection* c : FConnections) {
      TDbConnection::Impl& d = c->impl();
      fbi::FbPtr<Firebird::ITransaction> tx = d.startTransaction();
      d.txObject = this;
      d.txObjectTx = std::move(tx);
    }
  } catch (const EDatabaseError&) {
    FActive = true;
    FLost = false;
    try {
      rollback();
    } catch (const EDatabaseError& e) {
      LogCaught("Rolling back a transaction that failed to start", e);
    }
    throw;
  }
  FActive = true;
  FLost = false;
}

// FActive is cleared first, so a second call returns at once. After the first failed commit, the
// remaining connections are rolled back rather than committed. The first error message is thrown
// only after every connection has been ended.
void TDbTransaction::finish(bool commit) {
  if (!FActive) return;
  FActive = false;
  std::string failure;
  for (TDbConnection* c : FConnections) {
    TDbConnection::Impl& d = c->impl();
    if (d.txObject != this) continue;
    // Cursors of commands open in this transaction are closed before it ends.
    d.forEachCommand([&](TDbCommand& command) { TDbCommandAccess::closeIfIn(command, d.txObjectTx.get()); });
    if (!d.txObjectTx) continue;
    auto end = [&](bool commitIt) {
      FbCall(d, [&](Firebird::ThrowStatusWrapper* st) {
        d.txObjectTx.finish([&](Firebird::ITransaction* t) {
          if (commitIt)
            t->commit(st);
          else
            t->rollback(st);
        });
      });
    };
    try {
      end(commit && failure.empty());
    } catch (const EDatabaseError& e) {
      if (failure.empty()) failure = e.what();
      // A commit that failed is followed by a rollback of the same transaction.
      try {
        end(false);  // nothing when a broken attachment already dropped it
      } catch (const EDatabaseError& e2) {
        LogCaught("Rolling back after a failed commit", e2);
      }
    }
    // Clearing the link lets the connection start or join another transaction.
    if (d.txObject == this) {
      d.txObject = nullptr;
      d.txObjectTx.reset();
    }
    d.endOfSchemaChange();
  }
  // Example: two connections both commit without error, but one was lost earlier; the commit still
  // raises, since that connection's work was never committed.
  if (failure.empty() && commit && FLost)
    failure = "The transaction was lost with its connection; its work was not committed";
  FLost = false;
  if (!failure.empty()) throw EDatabaseError(failure);
}

void TDbTransaction::commit() { finish(true); }
void TDbTransaction::rollback() { finish(false); }

void TDbTransaction::connectionLost(TDbConnection* connection) {
  if (FActive && connection->impl().txObject == this) FLost = true;
}

}  // namespace vesk95
