// The connection pool, its cleanup thread and its lease.
#include "pool/connection_pool.h"

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "base/exception.h"
#include "base/log.h"
#include "base/text.h"

namespace vesk95 {
namespace {

using Clock = std::chrono::steady_clock;

void LogError(const std::exception& e) { WriteLogLine(u"Error:" + ExceptionMessage(e)); }

// A failure while cleaning up after another: logged with its class, not raised.
void LogCleanupError(std::string_view what, const std::exception& e) {
  WriteLogLine("Error:" + std::string(what) + ": " + ExceptionClassName(e) + ": " + Utf16ToUtf8(ExceptionMessage(e)));
}

// Disconnects, logging a failure; the connection ends disconnected either way.
void DisconnectLogged(TDbConnection& connection, std::string_view what) noexcept {
  try {
    connection.disconnect();
  } catch (const std::exception& e) {
    LogCleanupError(what, e);
  }
}

}  // namespace

// ---- TWakeupEvent ----

void TWakeupEvent::Set() {
  {
    std::lock_guard guard(FMutex);
    FSignalled = true;
  }
  FCond.notify_one();
}

bool TWakeupEvent::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock guard(FMutex);
  if (!FCond.wait_for(guard, timeout, [this] { return FSignalled; })) return false;
  FSignalled = false;
  return true;
}

// ---- TCleanupThread ----

TCleanupThread::TCleanupThread(TMORConnectionPool& pool, int cleanupDelay, std::chrono::milliseconds unit)
    : FConnectionPool(pool), FCleanupDelay(cleanupDelay), FUnit(unit) {
  FThread = std::thread([this] { Execute(); });
}

TCleanupThread::~TCleanupThread() {
  Terminate();
  if (FThread.joinable()) FThread.join();
}

void TCleanupThread::Terminate() {
  FTerminated = true;
  FWakeup.Set();
}

void TCleanupThread::Execute() {
  while (!FTerminated) {
    if (FWakeup.WaitFor(FUnit * FCleanupDelay) || FTerminated) return;
    FConnectionPool.DisconnectIdle(FUnit, FCleanupDelay);
  }
}

// ---- TMORConnectionPool ----

TMORConnectionPool::TMORConnectionPool(int PoolSize, int CleanupDelayMinutes, int Timeoutms,
                                       TDbConnectionSettings settings)
    : TMORConnectionPool(PoolSize, CleanupDelayMinutes, std::chrono::minutes(1), Timeoutms, std::move(settings)) {}

TMORConnectionPool::TMORConnectionPool(int PoolSize, std::chrono::milliseconds CleanupDelay, int Timeoutms,
                                       TDbConnectionSettings settings)
    : TMORConnectionPool(PoolSize, static_cast<int>(CleanupDelay.count()), std::chrono::milliseconds(1), Timeoutms,
                         std::move(settings)) {}

TMORConnectionPool::TMORConnectionPool(int PoolSize, int cleanupDelay, std::chrono::milliseconds unit,
                                       int Timeoutms, TDbConnectionSettings settings)
    : FPoolSize(PoolSize < 0 ? 0 : PoolSize), FTimeout(Timeoutms), FSettings(std::move(settings)) {
  {
    TMutexLock guard(FLock);
    FSlots.resize(static_cast<std::size_t>(FPoolSize));
  }
  FCleanupThread = std::make_unique<TCleanupThread>(*this, cleanupDelay, unit);
}

TMORConnectionPool::~TMORConnectionPool() {
  FCleanupThread.reset();
  std::vector<std::unique_ptr<TDbConnection>> connections;
  {
    TMutexLock guard(FLock);
    for (TSlot& slot : FSlots)
      if (slot.connection) connections.push_back(std::move(slot.connection));
  }
  for (const auto& connection : connections) DisconnectLogged(*connection, "closing a pooled connection");
}

std::optional<TMORConnectionPool::TBorrowed> TMORConnectionPool::Borrow(bool mayConnect) {
  TBorrowed borrowed;
  bool created = false, mustConnect = false;
  {
    TMutexLock guard(FLock);
    TSlot* chosen = nullptr;
    for (int i = 0; i < FPoolSize && !chosen; ++i) {
      TSlot& slot = FSlots[static_cast<std::size_t>(i)];
      if (slot.state != TSlotState::Free) continue;
      const bool open = slot.connection && slot.connection->connected();
      if (!open && !mayConnect) continue;
      chosen = &slot;
      borrowed.slot = i;
      mustConnect = !open;
    }
    if (!chosen) return std::nullopt;
    if (!chosen->connection) {
      chosen->connection = std::make_unique<TDbConnection>(FSettings);  // no database call
      created = true;
    }
    chosen->state = mustConnect ? TSlotState::Connecting : TSlotState::Lent;
    chosen->handOut = borrowed.handOut = ++FHandOuts;
    borrowed.connection = chosen->connection.get();
  }
  if (!mustConnect) return borrowed;

  // The slot is this thread's while it is Connecting.
  if (created) WriteLogLine(std::string_view("Create conn"));
  try {
    Open(*borrowed.connection);
  } catch (const std::exception& e) {
    LogError(e);
    TMutexLock guard(FLock);
    TSlot& slot = FSlots[static_cast<std::size_t>(borrowed.slot)];
    slot.state = TSlotState::Free;
    slot.idleSince = Clock::now();
    throw;
  }
  TMutexLock guard(FLock);
  FSlots[static_cast<std::size_t>(borrowed.slot)].state = TSlotState::Lent;
  return borrowed;
}

void TMORConnectionPool::Open(TDbConnection& connection) {
  if (FOpened.load(std::memory_order_acquire)) {
    connection.connect();
    return;
  }
  std::lock_guard gate(FFirstOpen);
  connection.connect();
  FOpened.store(true, std::memory_order_release);
}

void TMORConnectionPool::LeaveConnection(int ConnID, std::uint64_t HandOut) {
  TDbConnection* connection = nullptr;
  const char* refusal = nullptr;
  {
    TMutexLock guard(FLock);
    if (ConnID < 0 || ConnID >= FPoolSize || !FSlots[static_cast<std::size_t>(ConnID)].connection) {
      refusal = "no such connection";
    } else {
      const TSlot& slot = FSlots[static_cast<std::size_t>(ConnID)];
      if (slot.state == TSlotState::Free || slot.state == TSlotState::Closing) refusal = "not in use";
      else if (slot.handOut != HandOut) refusal = "handed out again since";
      else if (slot.state != TSlotState::Lent) refusal = "not in use";
      else connection = slot.connection.get();
    }
  }
  if (refusal) {
    WriteLogLine("Error:LeaveConnection(" + std::to_string(ConnID) + ") refused: " + refusal + ".");
    return;
  }
  // Still Lent, so still the giver's: other borrowers need not wait for this rollback.
  try {
    if (connection->inTransaction()) connection->rollback();
  } catch (const std::exception& e) {
    LogError(e);
    DisconnectLogged(*connection, "disconnecting after a failed rollback");
  }
  TMutexLock guard(FLock);
  TSlot& slot = FSlots[static_cast<std::size_t>(ConnID)];
  slot.state = TSlotState::Free;
  slot.idleSince = Clock::now();
}

void TMORConnectionPool::DisconnectIdle(Clock::duration unit, int delay) {
  std::vector<int> closing;
  {
    TMutexLock guard(FLock);
    const auto now = Clock::now();
    for (int i = 0; i < FPoolSize; ++i) {
      TSlot& slot = FSlots[static_cast<std::size_t>(i)];
      if (slot.state != TSlotState::Free || !slot.connection || !slot.connection->connected()) continue;
      if ((now - slot.idleSince) / unit <= delay) continue;
      slot.state = TSlotState::Closing;
      closing.push_back(i);
    }
  }
  for (int i : closing) {
    TDbConnection* connection = nullptr;
    {
      TMutexLock guard(FLock);
      connection = FSlots[static_cast<std::size_t>(i)].connection.get();
    }
    try {
      connection->disconnect();
    } catch (const std::exception& e) {
      LogError(e);
    }
    TMutexLock guard(FLock);
    FSlots[static_cast<std::size_t>(i)].state = TSlotState::Free;
  }
}

TSlotView TMORConnectionPool::slot(int index) const {
  TSlotView view;
  if (index < 0 || index >= FPoolSize) return view;
  TMutexLock guard(FLock);
  const TSlot& slot = FSlots[static_cast<std::size_t>(index)];
  view.state = slot.state;
  view.filled = slot.connection != nullptr;
  view.open = slot.state == TSlotState::Free && slot.connection && slot.connection->connected();
  view.handOut = slot.handOut;
  return view;
}

TPoolCounts TMORConnectionPool::counts() const {
  TPoolCounts counts;
  counts.total = FPoolSize;
  TMutexLock guard(FLock);
  for (const TSlot& slot : FSlots) {
    if (slot.connection) ++counts.filled;
    if (slot.state == TSlotState::Lent) ++counts.lent;
    if (slot.state == TSlotState::Connecting) ++counts.connecting;
  }
  return counts;
}

// ---- TConnectionLease ----

TConnectionLease::TConnectionLease(std::shared_ptr<TMORConnectionPool> pool, TMode mode) {
  if (!pool) return;
  const auto borrowed = pool->Borrow(mode == TMode::Connect);
  if (!borrowed) return;
  FPool = std::move(pool);
  FConnection = borrowed->connection;
  FConnID = borrowed->slot;
  FHandOut = borrowed->handOut;
}

// A shared pointer that owns nothing (the aliasing form over an empty owner).
TConnectionLease::TConnectionLease(TMORConnectionPool& pool, TMode mode)
    : TConnectionLease(std::shared_ptr<TMORConnectionPool>(std::shared_ptr<void>(), &pool), mode) {}

TConnectionLease::TConnectionLease(TConnectionLease&& other) noexcept
    : FPool(std::move(other.FPool)),
      FConnection(std::exchange(other.FConnection, nullptr)),
      FConnID(std::exchange(other.FConnID, -1)),
      FHandOut(other.FHandOut) {}

TConnectionLease& TConnectionLease::operator=(TConnectionLease&& other) noexcept {
  if (this != &other) {
    giveBack();
    FPool = std::move(other.FPool);
    FConnection = std::exchange(other.FConnection, nullptr);
    FConnID = std::exchange(other.FConnID, -1);
    FHandOut = other.FHandOut;
  }
  return *this;
}

void TConnectionLease::giveBack() noexcept {
  // The pool goes last: a shared owner keeps it alive through the give-back.
  const std::shared_ptr<TMORConnectionPool> pool = std::move(FPool);
  FConnection = nullptr;
  if (pool) {
    try {
      pool->LeaveConnection(FConnID, FHandOut);
    } catch (const std::exception& e) {
      LogCleanupError("giving back a leased connection", e);
    } catch (...) {
      WriteLogLine(std::string_view("Error:giving back a leased connection: unknown exception"));
    }
  }
  FConnID = -1;
}

}  // namespace vesk95
