// The connection pool: a fixed number of slots holding database connections that
// remote functions borrow and give back, and a cleanup thread that disconnects the
// ones idle for longer than the cleanup delay.
//
// A slot is filled on first need (the log line "Create conn") and then reused for
// the life of the pool; it never becomes empty again. GetConnection hands out the
// lowest free slot and stores its number in ConnID; the borrower gives it back
// with LeaveConnection(ConnID), which first rolls back whatever transaction the
// borrower left open on the connection, so every connection in the pool is idle
// and without a transaction. A full pool hands out nothing and does not wait.
//
// Every hand-out gets a number of its own (IConnection::handOut). A give-back
// that names a slot not in use is refused: it is logged as an "Error:" line and
// changes nothing. LeaveConnection(ConnID, HandOut), which the leases use, also
// refuses a stale give-back, one whose slot has been handed out again since, so
// a borrower that gives back twice cannot roll back the next borrower's work.
// LeaveConnection(ConnID) alone cannot tell hand-outs of one slot apart.
//
// Connections are handed out as IConnection references (IConnectionPtr, intrusive
// reference counting). The pool's slot holds one reference for the life of the
// pool, each borrower one more while it works. The cleanup thread disconnects a
// connection only when the slot holds the last reference, it is not in use and
// its last release lies more than the cleanup delay (in whole units) back on the
// steady clock; the database layer connects it again on its next use.
//
// Thread-safety: every pool operation, every reference count change and the reads
// of RefCount, LastAccess, InUse and Tag take the pool's one re-entrant lock.
// GetConnection holds it while a new connection connects, so the first connection
// of a pool opens alone. A borrower uses Connection() without the lock; a borrowed
// connection is used by one thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/db/connection.h"
#include "values/variant.h"

namespace vesk95 {

// A pooled connection. Reference counted: use it through IConnectionPtr.
class IConnection {
public:
  virtual void addRef() = 0;
  virtual void release() = 0;

  virtual TDbConnection* connection() const = 0;
  virtual int tag() const = 0;
  virtual void setConnection(std::unique_ptr<TDbConnection> value) = 0;
  virtual int refCount() const = 0;
  // When a reference was last released while others remained; 0 until then.
  virtual TDateTime lastAccess() const = 0;
  virtual bool inUse() const = 0;
  virtual void setInUse(bool value) = 0;
  virtual void setTag(int value) = 0;
  // The number of the hand-out the connection is (or was last) lent under.
  virtual std::uint64_t handOut() const = 0;

protected:
  ~IConnection() = default;
};

// One IConnection reference: copying adds a reference, destruction releases it.
class IConnectionPtr {
public:
  IConnectionPtr() = default;
  explicit IConnectionPtr(IConnection* connection) : FPtr(connection) {
    if (FPtr) FPtr->addRef();
  }
  IConnectionPtr(const IConnectionPtr& other) : IConnectionPtr(other.FPtr) {}
  IConnectionPtr(IConnectionPtr&& other) noexcept : FPtr(other.FPtr) { other.FPtr = nullptr; }
  IConnectionPtr& operator=(IConnectionPtr other) noexcept {
    std::swap(FPtr, other.FPtr);
    return *this;
  }
  ~IConnectionPtr() { reset(); }

  void reset() {
    IConnection* p = FPtr;
    FPtr = nullptr;
    if (p) p->release();
  }
  IConnection* get() const { return FPtr; }
  IConnection* operator->() const { return FPtr; }
  IConnection& operator*() const { return *FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }

private:
  IConnection* FPtr = nullptr;
};

// The lock a pool shares with its modules and its cleanup thread. Modules keep it
// alive, so a reference that outlives its pool still releases safely.
using TPoolLock = std::shared_ptr<std::recursive_mutex>;

// The IConnection of the pool: owns one database connection. Created with one
// reference (the pool's slot); destroys itself when the last one is released.
class TConnectionModule final : public IConnection {
public:
  // Creates the connection with the pool's settings and tries to connect once; a
  // failure is logged as "Error:" + the database's message and leaves the
  // connection disconnected. StatementCacheSize: prepared statements it keeps.
  static IConnectionPtr Create(TPoolLock lock, const std::string& DLLFile, const std::string& DbIP,
                               const std::string& DbFile, const std::string& UserNameDB,
                               const std::string& PasswordDB, int StatementCacheSize = kDefaultStatementCacheSize);

  void addRef() override;
  void release() override;
  TDbConnection* connection() const override { return FConn.get(); }
  int tag() const override;
  void setConnection(std::unique_ptr<TDbConnection> value) override;
  int refCount() const override;
  TDateTime lastAccess() const override;
  bool inUse() const override;
  void setInUse(bool value) override;
  void setTag(int value) override;
  std::uint64_t handOut() const override;
  void setHandOut(std::uint64_t value);

  // The last release on the steady clock (its epoch until then), for the cleanup rule.
  std::chrono::steady_clock::time_point lastAccessTime() const;

private:
  struct Key {
    explicit Key() = default;
  };

public:
  TConnectionModule(Key, TPoolLock lock);  // through Create only

private:
  friend std::default_delete<TConnectionModule>;
  ~TConnectionModule();

  TPoolLock FCriticalSection;
  std::unique_ptr<TDbConnection> FConn;
  int FTag = 0;
  bool FInUse = false;
  int FRefCount = 0;
  std::uint64_t FHandOut = 0;
  std::chrono::steady_clock::time_point FLastAccess{};     // idle time
  std::chrono::system_clock::time_point FLastAccessDate{};  // what lastAccess shows
};

// An auto-reset event: Set wakes one wait (or the next one) and resets itself.
class TWakeupEvent {
public:
  void Set();
  // True when signalled, false when the time-out passed first.
  bool WaitFor(std::chrono::milliseconds timeout);

private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FSignalled = false;
};

class TMORConnectionPool;

// The pool's cleanup thread: wakes every delay and disconnects idle connections.
// The delay is a count of units: minutes for the server, milliseconds in tests.
class TCleanupThread {
public:
  TCleanupThread(TMORConnectionPool& pool, int cleanupDelay, std::chrono::milliseconds unit);
  ~TCleanupThread();  // Terminate, then waits for the thread (it ends at once)
  TCleanupThread(const TCleanupThread&) = delete;
  TCleanupThread& operator=(const TCleanupThread&) = delete;

  // Tells the thread to end and wakes it; it leaves its wait without a last pass.
  void Terminate();

private:
  void Execute();
  void CleanupPass();

  TMORConnectionPool& FConnectionPool;
  const int FCleanupDelay;
  const std::chrono::milliseconds FUnit;
  TWakeupEvent FWakeup;
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

class TMORConnectionPool {
public:
  // The server's pool: cleanup delay in minutes; Timeoutms is stored only;
  // StatementCacheSize: prepared statements each connection keeps.
  TMORConnectionPool(int PoolSize, int CleanupDelayMinutes, int Timeoutms,
                     int StatementCacheSize = kDefaultStatementCacheSize);
  // The same with the cleanup delay in milliseconds (tests).
  TMORConnectionPool(int PoolSize, std::chrono::milliseconds CleanupDelay, int Timeoutms,
                     int StatementCacheSize = kDefaultStatementCacheSize);
  // Ends the cleanup thread at once, then empties every slot: a connection that
  // no borrower still holds is closed here.
  ~TMORConnectionPool();
  TMORConnectionPool(const TMORConnectionPool&) = delete;
  TMORConnectionPool& operator=(const TMORConnectionPool&) = delete;

  // The lowest free slot's connection, filling an empty slot with a new one;
  // nothing (and ConnID unchanged) when every slot is in use. A failed connect of
  // a new slot raises the database layer's error; the slot keeps the connection.
  IConnectionPtr GetConnection(const std::string& DLLFile, const std::string& DbIP, const std::string& DbFile,
                               const std::string& usernamedb, const std::string& passworddb, int& ConnID);
  // Gives slot ConnID back: rolls back a transaction left open on its connection,
  // then marks it free. An identifier of no slot in use changes nothing but an
  // "Error:" log line.
  void LeaveConnection(int ConnID);
  // The same for the hand-out numbered HandOut only: when the slot has been
  // handed out again since, the give-back is refused in the same way.
  void LeaveConnection(int ConnID, std::uint64_t HandOut);

  int poolSize() const { return FPoolSize; }
  int timeout() const { return FTimeout; }
  // The connection in a slot (none for an empty slot or a number out of range).
  IConnectionPtr slot(int index) const;
  // The pool's lock: the cleanup thread disconnects only while holding it.
  std::recursive_mutex& criticalSection() const { return *FCriticalSection; }

private:
  TMORConnectionPool(int PoolSize, int cleanupDelay, std::chrono::milliseconds unit, int Timeoutms,
                     int StatementCacheSize);
  // handOut: the hand-out to give back, or none for whichever holds the slot.
  void GiveBack(int ConnID, const std::uint64_t* handOut);

  friend class TCleanupThread;

  const int FPoolSize;
  const int FTimeout;
  const int FStatementCacheSize;
  TPoolLock FCriticalSection;
  std::uint64_t FHandOuts = 0;  // hand-outs so far, under FCriticalSection
  std::vector<IConnectionPtr> FPool;
  std::unique_ptr<TCleanupThread> FCleanupThread;
};

// The one lease of a pooled connection: a borrowed connection that is given back
// when the lease ends (LeaveConnection with its identifier and hand-out number, so
// a stale give-back is refused), then the borrower's reference goes. Empty when
// the pool had no free slot (or there was no pool). Move-only; giving back never
// throws (a failure is logged).
//
// Ownership: a lease made from the pool's shared owner shares it, so the pool
// lives until the last lease ends, however it was released elsewhere. A lease
// made from a plain pool reference does not own the pool; that pool must outlive
// it. Factories for the server's borrowers: LeaseConnection (data_module.h) and
// BorrowConnection (functions_common.h).
class TConnectionLease {
public:
  TConnectionLease() = default;
  // Borrows from pool (GetConnection with these settings); empty without a pool.
  // A failed connect of a new slot raises the database layer's error.
  TConnectionLease(std::shared_ptr<TMORConnectionPool> pool, const std::string& DLLFile, const std::string& DbIP,
                   const std::string& DbFile, const std::string& usernamedb, const std::string& passworddb);
  TConnectionLease(TMORConnectionPool& pool, const std::string& DLLFile, const std::string& DbIP,
                   const std::string& DbFile, const std::string& usernamedb, const std::string& passworddb);
  TConnectionLease(TConnectionLease&& other) noexcept;
  TConnectionLease& operator=(TConnectionLease&& other) noexcept;
  ~TConnectionLease() { giveBack(); }

  explicit operator bool() const { return static_cast<bool>(FConnection); }
  IConnection* operator->() const { return FConnection.get(); }
  const IConnectionPtr& get() const { return FConnection; }
  TDbConnection& Connection() const { return *FConnection->connection(); }
  int ConnID() const { return FConnID; }
  // Gives the connection back now (nothing when empty or given back).
  void giveBack() noexcept;

private:
  std::shared_ptr<TMORConnectionPool> FPool;  // owning or not, see above
  IConnectionPtr FConnection;
  int FConnID = -1;
  std::uint64_t FHandOut = 0;
};

}  // namespace vesk95
