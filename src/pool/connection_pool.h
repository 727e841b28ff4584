// The connection pool: a fixed number of slots holding database connections that
// remote functions borrow and give back through a TConnectionLease, and a cleanup
// thread that disconnects the ones idle for longer than the cleanup delay.
//
// A slot is a small record: its connection, its state (Free, Connecting, Lent,
// Closing), the number of its current or last hand-out and since when it is idle.
// A slot is filled on first need (the log line "Create conn") and then reused for
// the life of the pool; it never becomes empty again. Every connection is made
// with the one set of connection settings the pool was created with.
//
// Borrowing hands out the lowest free slot. When its connection is not open (a new
// slot, a slot the cleanup disconnected, an attachment that broke) the slot turns
// Connecting and the borrower connects it, once, with no pool lock held: only that
// borrower waits for the database. A failed connect is logged as "Error:" + the
// database's message and raised to that borrower; the slot turns Free again and
// keeps its unopened connection for the next borrower. A full pool hands out
// nothing and does not wait. Until the pool's first connection has opened,
// borrowers that must connect do so one after another (several threads attaching
// to a database that nobody holds open stall); that wait is on a gate of its own,
// never on the slots' lock.
//
// Every hand-out gets a number of its own. Giving back (LeaveConnection, which the
// lease does) first rolls back whatever transaction the borrower left open, then
// frees the slot, so every free connection is idle and without a transaction. A
// give-back that names a slot not lent, or a hand-out that is not the slot's
// current one (the slot was handed out again since), is refused: it is logged as an
// "Error:" line and changes nothing, so a stale give-back cannot roll back the next
// borrower's work.
//
// The cleanup thread wakes every delay; a free slot whose connection is open and
// whose give-back lies more than the delay (in whole units) back on the steady
// clock turns Closing, is disconnected without the lock held, and turns Free again.
// Its next borrower connects it again.
//
// Thread-safety: any thread may borrow, give back and read the counts. One plain
// mutex, FLock, guards every slot's state, hand-out number, idle time and the
// connection pointer; it is never held while calling the database. The slot's
// holder (the borrower of a Lent slot, the thread connecting a Connecting slot, the
// cleanup thread for a Closing one) uses the connection itself without the lock; a
// Free slot's connection is touched only under the lock. The first-open gate
// (FFirstOpen) is never held together with FLock.
//
// Ownership: the pool owns its connections. A lease made from the pool's shared
// owner shares it, so the pool lives until the last such lease ends; a lease made
// from a plain pool reference does not own it, and that pool must outlive it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "platform/db/connection.h"

namespace vesk95 {

enum class TSlotState { Free, Connecting, Lent, Closing };

// What a slot shows from outside (tests, metrics): a snapshot taken under the lock.
struct TSlotView {
  TSlotState state = TSlotState::Free;
  bool filled = false;  // has a connection object
  bool open = false;    // Free and its connection attached (unknown, so false, in other states)
  std::uint64_t handOut = 0;
};

// The slots by state, a snapshot taken under the lock.
struct TPoolCounts {
  int total = 0;  // not "slots": a macro where Qt is included
  int filled = 0;
  int lent = 0;
  int connecting = 0;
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

  TMORConnectionPool& FConnectionPool;
  const int FCleanupDelay;
  const std::chrono::milliseconds FUnit;
  TWakeupEvent FWakeup;
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

class TMORConnectionPool {
public:
  // The server's pool: cleanup delay in minutes; Timeoutms is stored only (how
  // long a connect may take is settings.connectTimeoutSeconds).
  TMORConnectionPool(int PoolSize, int CleanupDelayMinutes, int Timeoutms, TDbConnectionSettings settings);
  // The same with the cleanup delay in milliseconds (tests).
  TMORConnectionPool(int PoolSize, std::chrono::milliseconds CleanupDelay, int Timeoutms,
                     TDbConnectionSettings settings);
  // Ends the cleanup thread at once, then closes every connection. No lease made
  // from a plain reference may still be held.
  ~TMORConnectionPool();
  TMORConnectionPool(const TMORConnectionPool&) = delete;
  TMORConnectionPool& operator=(const TMORConnectionPool&) = delete;

  int poolSize() const { return FPoolSize; }
  int timeout() const { return FTimeout; }

  // Gives back hand-out HandOut of slot ConnID (the lease does this): rolls back a
  // transaction left open on its connection, then frees the slot. Refused, with an
  // "Error:" log line and no other effect, when the slot is not lent under that
  // hand-out. Never throws: a failed rollback is logged and the connection closed.
  void LeaveConnection(int ConnID, std::uint64_t HandOut) EXCLUDES(FLock);

  TSlotView slot(int index) const EXCLUDES(FLock);
  TPoolCounts counts() const EXCLUDES(FLock);

private:
  friend class TConnectionLease;
  friend class TCleanupThread;

  struct TSlot {
    std::unique_ptr<TDbConnection> connection;
    TSlotState state = TSlotState::Free;
    std::uint64_t handOut = 0;
    std::chrono::steady_clock::time_point idleSince{};
  };
  struct TBorrowed {
    TDbConnection* connection = nullptr;
    int slot = -1;
    std::uint64_t handOut = 0;
  };

  TMORConnectionPool(int PoolSize, int cleanupDelay, std::chrono::milliseconds unit, int Timeoutms,
                     TDbConnectionSettings settings);

  // The lowest free slot, connected (mayConnect) or the lowest free slot whose
  // connection is open (!mayConnect: never waits for the database); none when
  // there is no such slot. Raises the database layer's error when connecting fails.
  std::optional<TBorrowed> Borrow(bool mayConnect) EXCLUDES(FLock);
  // Connects for a borrower, alone while the pool has never had an open connection.
  void Open(TDbConnection& connection);
  // One pass of the cleanup thread: disconnects free connections idle for more
  // than delay whole units.
  void DisconnectIdle(std::chrono::steady_clock::duration unit, int delay) EXCLUDES(FLock);

  const int FPoolSize;
  const int FTimeout;
  const TDbConnectionSettings FSettings;

  mutable TMutex FLock;
  std::vector<TSlot> FSlots GUARDED_BY(FLock);  // FPoolSize of them
  std::uint64_t FHandOuts GUARDED_BY(FLock) = 0;

  std::mutex FFirstOpen;            // the gate of the first connect (see above)
  std::atomic<bool> FOpened{false};  // a connect of this pool has succeeded

  std::unique_ptr<TCleanupThread> FCleanupThread;  // last: it reads the rest
};

// The one way to borrow a pooled connection: a borrowed connection that is given
// back when the lease ends (LeaveConnection with its slot and hand-out number, so a
// stale give-back is refused). Empty when the pool had no suitable free slot (or
// there was no pool). Move-only; giving back never throws.
//
// Made from the pool's shared owner it shares the pool; made from a plain
// reference the pool must outlive it. Factories for the server's borrowers:
// LeaseConnection (data_module.h) and BorrowConnection (functions_common.h).
class TConnectionLease {
public:
  enum class TMode {
    Connect,   // the lowest free slot, connecting it when needed (raises a connect failure)
    OpenOnly,  // the lowest free slot whose connection is open; never waits for the database
  };

  TConnectionLease() = default;
  explicit TConnectionLease(std::shared_ptr<TMORConnectionPool> pool, TMode mode = TMode::Connect);
  explicit TConnectionLease(TMORConnectionPool& pool, TMode mode = TMode::Connect);
  TConnectionLease(TConnectionLease&& other) noexcept;
  TConnectionLease& operator=(TConnectionLease&& other) noexcept;
  ~TConnectionLease() { giveBack(); }

  explicit operator bool() const { return FConnection != nullptr; }
  // The borrowed connection, for this lease's holder only.
  TDbConnection& Connection() const { return *FConnection; }
  int ConnID() const { return FConnID; }
  std::uint64_t HandOut() const { return FHandOut; }
  // Gives the connection back now (nothing when empty or given back).
  void giveBack() noexcept;

private:
  std::shared_ptr<TMORConnectionPool> FPool;  // owning or not, see above
  TDbConnection* FConnection = nullptr;
  int FConnID = -1;
  std::uint64_t FHandOut = 0;
};

}  // namespace vesk95
