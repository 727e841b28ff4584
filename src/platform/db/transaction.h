// TDbTransaction: a transaction object spanning the connections added to it. While
// it is active, every statement on those connections runs inside it. The destructor
// rolls back a transaction that is still active and never throws. It must not
// outlive the connections added to it.
#pragma once

#include <vector>

namespace vesk95 {

class TDbConnection;

class TDbTransaction {
public:
  TDbTransaction() = default;
  ~TDbTransaction();
  TDbTransaction(const TDbTransaction&) = delete;
  TDbTransaction& operator=(const TDbTransaction&) = delete;

  void addConnection(TDbConnection* connection);
  void removeConnection(TDbConnection* connection);

  // Connects each connection when needed and starts a read-committed transaction
  // on it. Raises EDatabaseError (nothing stays started then).
  void start();
  void commit();
  void rollback();
  bool active() const { return FActive; }

  // Called by a connection that disconnects or breaks while this is active; the
  // next commit then raises instead of reporting success.
  void connectionLost(TDbConnection* connection);

private:
  void finish(bool commit);

  std::vector<TDbConnection*> FConnections;
  bool FActive = false;
  bool FLost = false;
};

}  // namespace vesk95
