// The connection pool, its connection modules and its cleanup thread.
#include "pool/connection_pool.h"

#include <ctime>
#include <exception>
#include <string>
#include <string_view>

#include "base/exception.h"
#include "base/log.h"
#include "base/text.h"

namespace vesk95 {
namespace {

using Clock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

// A clock reading as a local date-time (days since 1899-12-30).
TDateTime ToDateTime(WallClock::time_point t) {
  // Whole milliseconds since the Unix epoch; the seconds are only used to look up the local UTC
  // offset.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  // 25569 is the day number of 1970-01-01 counted from 1899-12-30; the local offset in seconds is
  // added before dividing by 86400. Example: one day after the epoch at UTC+1 gives 25569 + (86400
  // + 3600) / 86400 ≈ 25570.042.
  return 25569.0 + (static_cast<double>(ms) / 1000.0 + static_cast<double>(tm.tm_gmtoff)) / 86400.0;
}

void LogError(const std::exception& e) { WriteLogLine(u"Error:" + ExceptionMessage(e)); }

// A failure while cleaning up after another: logged with its class, not raised.
void LogCleanupError(std::string_view what, const std::exception& e) {
  WriteLogLine("Error:" + std::string(what) + ": " + ExceptionClassName(e) + ": " + Utf16ToUtf8(ExceptionMessage(e)));
}

}  // namespace

// ---- TConnectionModule ----

TConnectionModule::TConnectionModule(Key, TPoolLock lock) : FCriticalSection(std::move(lock)) {}

// Disconnect errors are logged and never leave the destructor.
TConnectionModule::~TConnectionModule() {
  if (!FConn) return;
  try {
    FConn->disconnect();
  } catch (const std::exception& e) {
    LogCleanupError("closing a pooled connection", e);
  }
}

IConnectionPtr TConnectionModule::Create(TPoolLock lock, const std::string& DLLFile, const std::string& DbIP,
                                         const std::string& DbFile, const std::string& UserNameDB,
                                         const std::string& PasswordDB, int StatementCacheSize) {
  TDbConnectionSettings settings;
  settings.database = DbFile;
  settings.port = 3050;
  settings.server = DbIP;
  settings.userName = UserNameDB;
  settings.password = PasswordDB;
  settings.charset = "UTF8";
  settings.dialect = 3;
  settings.clientLibrary = DLLFile;
  settings.statementCacheSize = StatementCacheSize;

  // The module owns itself from here on: the reference below is its first one.
  auto module = std::make_unique<TConnectionModule>(Key{}, std::move(lock));
  module->FConn = std::make_unique<TDbConnection>(std::move(settings));
  try {
    module->FConn->connect();
  } catch (const std::exception& e) {
    // A failed first connect is only logged; the module is still returned, holding a TDbConnection
    // that is not connected.
    LogError(e);
  }
  return IConnectionPtr(module.release());
}

void TConnectionModule::addRef() {
  // The lock is the pool's shared mutex, so reference counts change under the same lock as the
  // pool's slots.
  std::lock_guard guard(*FCriticalSection);
  ++FRefCount;
}

void TConnectionModule::release() {
  // The copy keeps the mutex alive: deleting this destroys FCriticalSection, yet the guard must
  // still unlock it afterwards.
  TPoolLock lock = FCriticalSection;  // the module may go below
  std::lock_guard guard(*lock);
  if (--FRefCount == 0) {
    // The last reference deletes the module, and its destructor disconnects the connection.
    std::unique_ptr<TConnectionModule> self(this);
    return;
  }
  // Only a release that leaves the module alive stamps the last-access times that the cleanup pass
  // measures idleness from.
  FLastAccess = Clock::now();
  FLastAccessDate = WallClock::now();
}

int TConnectionModule::tag() const {
  std::lock_guard guard(*FCriticalSection);
  return FTag;
}

void TConnectionModule::setConnection(std::unique_ptr<TDbConnection> value) { FConn = std::move(value); }

int TConnectionModule::refCount() const {
  std::lock_guard guard(*FCriticalSection);
  return FRefCount;
}

TDateTime TConnectionModule::lastAccess() const {
  std::lock_guard guard(*FCriticalSection);
  // A module that has never been released since it was made has a zero time point and reports 0.0,
  // not the epoch's date.
  return FLastAccessDate == WallClock::time_point{} ? 0.0 : ToDateTime(FLastAccessDate);
}

Clock::time_point TConnectionModule::lastAccessTime() const {
  std::lock_guard guard(*FCriticalSection);
  return FLastAccess;
}

bool TConnectionModule::inUse() const {
  std::lock_guard guard(*FCriticalSection);
  return FInUse;
}

void TConnectionModule::setInUse(bool value) {
  std::lock_guard guard(*FCriticalSection);
  FInUse = value;
}

void TConnectionModule::setTag(int value) {
  std::lock_guard guard(*FCriticalSection);
  FTag = value;
}

std::uint64_t TConnectionModule::handOut() const {
  std::lock_guard guard(*FCriticalSection);
  return FHandOut;
}

void TConnectionModule::setHandOut(std::uint64_t value) {
  std::lock_guard guard(*FCriticalSection);
  FHandOut = value;
}

// ---- TWakeupEvent ----

void TWakeupEvent::Set() {
  {
    std::lock_guard guard(FMutex);
    FSignalled = true;
  }
  // Notifying after the lock is dropped is enough, because the flag persists: a Set that comes
  // before WaitFor still wakes it.
  FCond.notify_one();
}

bool TWakeupEvent::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock guard(FMutex);
  // Returns true and resets the flag when signalled within the timeout, false on timeout; the
  // predicate guards against spurious wakeups.
  if (!FCond.wait_for(guard, timeout, [this] { return FSignalled; })) return false;
  FSignalled = false;
  return true;
}

// ---- TCleanupThread ----

TCleanupThread::TCleanupThread(TMORConnectionPool& pool, int cleanupDelay, std::chrono::milliseconds unit)
    : FConnectionPool(pool), FCleanupDelay(cleanupDelay), FUnit(unit) {
  // The thread starts in the constructor body, after every member in the initializer list is set.
  FThread = std::thread([this] { Execute(); });
}

TCleanupThread::~TCleanupThread() {
  // Terminate comes before the join; otherwise the thread would sleep out its whole wait before it
  // saw the flag.
  Terminate();
  if (FThread.joinable()) FThread.join();
}

void TCleanupThread::Terminate() {
  FTerminated = true;
  FWakeup.Set();
}

void TCleanupThread::Execute() {
  while (!FTerminated) {
    // Each wait lasts FCleanupDelay units, e.g. 5 times one minute; a signal comes only from
    // Terminate and ends the thread, while a timeout runs one pass.
    if (FWakeup.WaitFor(FUnit * FCleanupDelay) || FTerminated) return;
    CleanupPass();
  }
}

void TCleanupThread::CleanupPass() {
  // The module accessors below lock this same mutex again, which the recursive mutex allows on one
  // thread.
  std::lock_guard guard(*FConnectionPool.FCriticalSection);
  const auto now = Clock::now();
  for (const IConnectionPtr& slot : FConnectionPool.FPool) {
    if (!slot) continue;
    auto* module = static_cast<TConnectionModule*>(slot.get());
    const auto idle = now - module->lastAccessTime();
    // The idle time is taken as an absolute value and counted in whole units: with a one-minute
    // unit, 6 min 30 s gives 6.
    const auto idleUnits = (idle < Clock::duration::zero() ? -idle : idle) / FUnit;
    // Only connections that nothing but the pool holds, that are not handed out, and that have
    // been idle for more than the delay are disconnected; the module stays in its slot. Example:
    // with delay 5, an idle count of 6 qualifies and 5 does not.
    if (module->refCount() == 1 && idleUnits > FCleanupDelay && !module->inUse()) {
      try {
        // A failed disconnect is logged, and the pass goes on to the next slot.
        module->connection()->disconnect();
      } catch (const std::exception& e) {
        LogError(e);
      }
    }
  }
}

// ---- TMORConnectionPool ----

TMORConnectionPool::TMORConnectionPool(int PoolSize, int CleanupDelayMinutes, int Timeoutms,
                                       int StatementCacheSize)
    : TMORConnectionPool(PoolSize, CleanupDelayMinutes, std::chrono::minutes(1), Timeoutms, StatementCacheSize) {}

TMORConnectionPool::TMORConnectionPool(int PoolSize, std::chrono::milliseconds CleanupDelay, int Timeoutms,
                                       int StatementCacheSize)
    : TMORConnectionPool(PoolSize, static_cast<int>(CleanupDelay.count()), std::chrono::milliseconds(1),
                         Timeoutms, StatementCacheSize) {}

TMORConnectionPool::TMORConnectionPool(int PoolSize, int cleanupDelay, std::chrono::milliseconds unit,
                                       int Timeoutms, int StatementCacheSize)
    : FPoolSize(PoolSize < 0 ? 0 : PoolSize),
      FTimeout(Timeoutms),
      FStatementCacheSize(StatementCacheSize),
      FCriticalSection(std::make_shared<std::recursive_mutex>()),
      FPool(static_cast<std::size_t>(FPoolSize)) {
  // The cleanup thread starts last, once the slots exist.
  FCleanupThread = std::make_unique<TCleanupThread>(*this, cleanupDelay, unit);
}

TMORConnectionPool::~TMORConnectionPool() {
  // The cleanup thread is stopped and joined first, so no pass runs while the slots are cleared.
  FCleanupThread.reset();
  std::vector<IConnectionPtr> slots;
  {
    std::lock_guard guard(*FCriticalSection);
    // The slots are swapped out and reset under the lock; a module whose last reference goes here
    // is deleted and disconnects at that point.
    slots.swap(FPool);
    for (IConnectionPtr& slot : slots) slot.reset();
  }
}

IConnectionPtr TMORConnectionPool::GetConnection(const std::string& DLLFile, const std::string& DbIP,
                                                 const std::string& DbFile, const std::string& usernamedb,
                                                 const std::string& passworddb, int& ConnID) {
  // Holding the lock for the whole scan means two callers never get the same free slot.
  std::lock_guard guard(*FCriticalSection);
  // Slots are scanned from index 0, and the first empty or free slot wins, so lower slots are
  // reused first.
  for (int i = 0; i < FPoolSize; ++i) {
    IConnectionPtr& slot = FPool[static_cast<std::size_t>(i)];
    // An empty slot gets a new module; any error raised by the connect call below leaves
    // GetConnection with the new module already in its slot.
    if (!slot) {
      WriteLogLine(std::string_view("Create conn"));
      slot = TConnectionModule::Create(FCriticalSection, DLLFile, DbIP, DbFile, usernamedb, passworddb,
                                       FStatementCacheSize);
      slot->connection()->connect();
    } else if (slot->inUse()) {
      continue;
    }
    slot->setInUse(true);
    // The tag records the slot index, which GiveBack checks against ConnID.
    slot->setTag(i);
    // Each hand-out gets the next number from the pool's counter, so a stale lease can be told
    // apart from the current borrower.
    static_cast<TConnectionModule*>(slot.get())->setHandOut(++FHandOuts);
    ConnID = i;
    return slot;
  }
  // With every slot in use the result is an empty pointer and ConnID is left unchanged.
  return {};
}

// Without a hand-out number, only the slot and in-use checks apply.
void TMORConnectionPool::LeaveConnection(int ConnID) { GiveBack(ConnID, nullptr); }

void TMORConnectionPool::LeaveConnection(int ConnID, std::uint64_t HandOut) { GiveBack(ConnID, &HandOut); }

void TMORConnectionPool::GiveBack(int ConnID, const std::uint64_t* handOut) {
  IConnectionPtr borrowed;
  const char* refusal = nullptr;
  {
    std::lock_guard guard(*FCriticalSection);
    // An out-of-range ConnID leaves borrowed empty and is refused as "no such connection".
    if (ConnID >= 0 && ConnID < static_cast<int>(FPool.size())) borrowed = FPool[static_cast<std::size_t>(ConnID)];
    if (!borrowed || borrowed->tag() != ConnID) refusal = "no such connection";
    else if (!borrowed->inUse()) refusal = "not in use";
    else if (handOut && borrowed->handOut() != *handOut) refusal = "handed out again since";
  }
  // Refusals are logged, not raised, so a double return or a stale lease leaves the connection as
  // it is.
  if (refusal) {
    WriteLogLine("Error:LeaveConnection(" + std::to_string(ConnID) + ") refused: " + refusal + ".");
    return;
  }
  // Outside the lock: other borrowers need not wait for this rollback.
  TDbConnection* conn = borrowed->connection();
  try {
    // An open transaction left by the borrower is rolled back; if the rollback fails, the
    // connection is disconnected so the next borrower does not inherit a half-finished
    // transaction.
    if (conn->inTransaction()) conn->rollback();
  } catch (const std::exception& e) {
    LogError(e);
    try {
      conn->disconnect();
    } catch (const std::exception& e2) {
      LogCleanupError("disconnecting after a failed rollback", e2);
    }
  }
  // Each slot tagged ConnID is marked free only after the rollback, so it cannot be handed out
  // while that rollback is still running.
  std::lock_guard guard(*FCriticalSection);
  for (IConnectionPtr& entry : FPool)
    if (entry && entry->tag() == ConnID) entry->setInUse(false);
}

IConnectionPtr TMORConnectionPool::slot(int index) const {
  std::lock_guard guard(*FCriticalSection);
  // An out-of-range index gives an empty pointer, not an error.
  if (index < 0 || index >= static_cast<int>(FPool.size())) return {};
  return FPool[static_cast<std::size_t>(index)];
}

// ---- TConnectionLease ----

TConnectionLease::TConnectionLease(std::shared_ptr<TMORConnectionPool> pool, const std::string& DLLFile,
                                   const std::string& DbIP, const std::string& DbFile, const std::string& usernamedb,
                                   const std::string& passworddb) {
  // A null pool leaves the lease empty.
  if (!pool) return;
  int id = -1;
  FConnection = pool->GetConnection(DLLFile, DbIP, DbFile, usernamedb, passworddb, id);
  // Only a successful GetConnection fills the lease; when every slot is busy no pool is kept, so
  // giveBack has nothing to return.
  if (FConnection) {
    FPool = std::move(pool);
    FConnID = id;
    // The hand-out number is kept so that the pool can refuse this lease's return if the slot has
    // been handed out again since.
    FHandOut = FConnection->handOut();
  }
}

// A shared pointer that owns nothing (the aliasing form over an empty owner).
TConnectionLease::TConnectionLease(TMORConnectionPool& pool, const std::string& DLLFile, const std::string& DbIP,
                                   const std::string& DbFile, const std::string& usernamedb,
                                   const std::string& passworddb)
    : TConnectionLease(std::shared_ptr<TMORConnectionPool>(std::shared_ptr<void>(), &pool), DLLFile, DbIP, DbFile,
                       usernamedb, passworddb) {}

// The source is left with no pool and ConnID -1, so its own giveBack later does nothing.
TConnectionLease::TConnectionLease(TConnectionLease&& other) noexcept
    : FPool(std::move(other.FPool)),
      FConnection(std::move(other.FConnection)),
      FConnID(std::exchange(other.FConnID, -1)),
      FHandOut(other.FHandOut) {}

TConnectionLease& TConnectionLease::operator=(TConnectionLease&& other) noexcept {
  if (this != &other) {
    // The current lease is returned before this object takes over the other one.
    giveBack();
    FPool = std::move(other.FPool);
    FConnection = std::move(other.FConnection);
    FConnID = std::exchange(other.FConnID, -1);
    FHandOut = other.FHandOut;
  }
  return *this;
}

void TConnectionLease::giveBack() noexcept {
  // The pool goes last: the borrower's reference is released while it still lives.
  const std::shared_ptr<TMORConnectionPool> pool = std::move(FPool);
  if (pool) {
    try {
      // The hand-out number goes along with the return, so a refused return is only logged.
      pool->LeaveConnection(FConnID, FHandOut);
    } catch (const std::exception& e) {
      LogCleanupError("giving back a leased connection", e);
    } catch (...) {
      WriteLogLine(std::string_view("Error:giving back a leased connection: unknown exception"));
    }
  }
  // The lease's own reference is dropped only after the pool has taken the connection back.
  FConnection.reset();
  FConnID = -1;
}

}  // namespace vesk95
