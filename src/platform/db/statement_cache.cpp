// TStatementCache, the process-wide schema generation and the sweeper that frees
// kept statements that aged out.
#include "platform/db/statement_cache.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>

#include "base/log.h"
#include "platform/db/db_internal.h"

namespace vesk95::fbi {
namespace {

using TimePoint = TStatementClock::time_point;
constexpr TimePoint kNever = TimePoint::max();

std::atomic<std::uint64_t> TheGeneration{1};
std::atomic<std::uint64_t> ThePrepares{0};
std::atomic<std::uint64_t> TheReuses{0};

// Every cache of the process, for SchemaChanging and the sweeper. Lock order:
// this mutex, then a cache's own.
struct CacheRegistry {
  std::mutex mutex;
  std::vector<TStatementCache*> caches;
};

CacheRegistry& Registry() {
  static CacheRegistry* registry = new CacheRegistry;  // outlives caches freed at exit
  return *registry;
}

void FreeStatement(TPreparedStatement& entry, Firebird::IMaster* master) {
  entry.inMeta.reset();
  entry.outMeta.reset();
  if (master)
    FinishOrLog(entry.statement, master, "Freeing a kept statement",
                [](Firebird::IStatement* st, Firebird::ThrowStatusWrapper* s) { st->free(s); });
  entry.statement.reset();
}

TimePoint AgesOutAt(const TPreparedStatement& entry) { return entry.preparedAt + kKeptStatementMaxAge; }

}  // namespace

// Statements another thread took out of a cache to free them.
struct TTakenStatements {
  TStatementCache* cache;
  std::vector<TPreparedStatement> entries;
  Firebird::IMaster* master;
};

// The one thread that frees kept statements when they age out on connections
// that no command uses. It sleeps until the earliest time a statement ages out
// (FDeadline), which a cache lowers by note() when it keeps a statement or its
// last command lets go. Started by the first note, stopped at exit (or by
// StopSweeper) and never started again then. The object is never destroyed, so
// that a late note after the stop is harmless.
class TStatementSweeper {
public:
  static TStatementSweeper& Instance() {
    static TStatementSweeper* sweeper = new TStatementSweeper;
    return *sweeper;
  }

  // A statement of a cache that no command uses ages out at `at`.
  void note(TimePoint at) {
    if (at.time_since_epoch().count() >= FHint.load(std::memory_order_acquire)) return;
    std::lock_guard lock(FMutex);
    if (FStopped || at >= FDeadline) return;
    setDeadline(at);
    if (!FThread.joinable()) {
      try {
        FThread = std::thread([this] { run(); });
      } catch (const std::exception& e) {  // owners still free what aged out when they next run
        LogCaught("Starting the sweeper of kept statements", e);
        FStopped = true;
        setDeadline(TimePoint::min());
        return;
      }
      std::atexit([] { TStatementSweeper::Instance().stop(); });
    }
    FWake.notify_one();
  }

  void stop() {
    std::thread thread;
    {
      std::lock_guard lock(FMutex);
      FStopped = true;
      setDeadline(TimePoint::min());  // no more notes
      thread = std::move(FThread);
      FWake.notify_one();
    }
    if (thread.joinable()) thread.join();
  }

private:
  TStatementSweeper() = default;

  // Under FMutex.
  void setDeadline(TimePoint at) {
    FDeadline = at;
    FHint.store(at.time_since_epoch().count(), std::memory_order_release);
  }

  void run() {
    std::unique_lock lock(FMutex);
    while (!FStopped) {
      const TimePoint now = TStatementClock::now();
      if (FDeadline > now) {
        if (FDeadline == kNever)
          FWake.wait(lock);
        else
          FWake.wait_until(lock, FDeadline);
        continue;
      }
      // Notes made while sweeping lower the deadline again; what the sweep
      // finds is merged in after it.
      setDeadline(kNever);
      lock.unlock();
      const TimePoint next = sweep(now);
      lock.lock();
      if (!FStopped && next < FDeadline) setDeadline(next);
    }
  }

  // Frees what aged out by now on every cache that no command uses; the earliest
  // time a statement of those caches ages out next.
  static TimePoint sweep(TimePoint now) {
    std::vector<TTakenStatements> taken;
    TimePoint next = kNever;
    {
      CacheRegistry& r = Registry();
      std::lock_guard lock(r.mutex);
      for (TStatementCache* cache : r.caches) {
        std::lock_guard cacheLock(cache->FMutex);
        // A command uses the connection: its owner frees what aged out when the
        // command lets go, and tells the sweeper about the rest then.
        if (cache->FHeld > 0 || cache->FEntries.empty()) continue;
        std::vector<TPreparedStatement> aged;
        next = std::min(next, cache->takeAgedLocked(now, aged));
        if (aged.empty()) continue;
        ++cache->FSweepers;
        taken.push_back({cache, std::move(aged), cache->FMaster});
      }
    }
    for (TTakenStatements& t : taken) {
      for (TPreparedStatement& e : t.entries) FreeStatement(e, t.master);
      t.cache->sweepEnd();
    }
    return next;
  }

  std::mutex FMutex;
  std::condition_variable FWake;
  // Guarded by FMutex:
  TimePoint FDeadline = kNever;
  bool FStopped = false;
  std::thread FThread;
  // FDeadline for a look without the lock (written under it): a note later than
  // this changes nothing.
  std::atomic<TimePoint::rep> FHint{kNever.time_since_epoch().count()};
};

TStatementCache::TStatementCache() {
  CacheRegistry& r = Registry();
  std::lock_guard lock(r.mutex);
  r.caches.push_back(this);
}

TStatementCache::~TStatementCache() {
  {
    CacheRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    std::erase(r.caches, this);
  }
  std::unique_lock lock(FMutex);
  waitUntilSweptLocked(lock);
}

void TStatementCache::setCapacity(std::size_t capacity) {
  std::vector<TPreparedStatement> gone;
  {
    std::lock_guard lock(FMutex);
    FCapacity = capacity;
    while (FEntries.size() > FCapacity) {
      gone.push_back(std::move(FEntries.front()));
      FEntries.erase(FEntries.begin());
    }
  }
  freeAll(gone);
}

void TStatementCache::setMaster(Firebird::IMaster* master) {
  std::lock_guard lock(FMutex);
  FMaster = master;
}

std::size_t TStatementCache::size() const {
  std::lock_guard lock(FMutex);
  return FEntries.size();
}

bool TStatementCache::take(std::string_view text, unsigned dialect, TPreparedStatement& out) {
  std::vector<TPreparedStatement> stale;
  bool found = false;
  {
    const TimePoint now = TStatementClock::now();
    std::lock_guard lock(FMutex);
    auto it = std::find_if(FEntries.begin(), FEntries.end(), [&](const TPreparedStatement& e) {
      return e.dialect == dialect && e.text == text;
    });
    if (it != FEntries.end()) {
      if (it->generation == Generation() && now < AgesOutAt(*it)) {
        out = std::move(*it);
        found = true;
        ++FHeld;
      } else {
        stale.push_back(std::move(*it));
      }
      FEntries.erase(it);
    }
  }
  freeAll(stale);
  if (found) TheReuses.fetch_add(1, std::memory_order_relaxed);
  return found;
}

void TStatementCache::CountPrepare() { ThePrepares.fetch_add(1, std::memory_order_relaxed); }

void TStatementCache::lent() {
  std::lock_guard lock(FMutex);
  ++FHeld;
}

void TStatementCache::give(TPreparedStatement&& entry) {
  std::vector<TPreparedStatement> gone;
  TimePoint next = kNever;
  {
    const TimePoint now = TStatementClock::now();
    std::lock_guard lock(FMutex);
    if (FHeld > 0) --FHeld;
    auto same = std::find_if(FEntries.begin(), FEntries.end(), [&](const TPreparedStatement& e) {
      return e.dialect == entry.dialect && e.text == entry.text;
    });
    if (same != FEntries.end()) {  // the one kept already serves this text
      gone.push_back(std::move(*same));
      FEntries.erase(same);
    }
    if (entry.generation == Generation() && FCapacity > 0 && now < AgesOutAt(entry)) {
      if (FEntries.size() >= FCapacity) {
        gone.push_back(std::move(FEntries.front()));
        FEntries.erase(FEntries.begin());
      }
      FEntries.push_back(std::move(entry));
    } else {
      gone.push_back(std::move(entry));
    }
    const TimePoint agesOut = takeAgedLocked(now, gone);
    if (FHeld == 0) next = agesOut;
  }
  freeAll(gone);
  if (next != kNever) TStatementSweeper::Instance().note(next);
}

void TStatementCache::returned() {
  // Nothing is freed here: the attachment may have broken. The sweeper frees
  // what ages out from now on, unless the connection clears its cache first.
  TimePoint next = kNever;
  {
    std::lock_guard lock(FMutex);
    if (FHeld > 0) --FHeld;
    if (FHeld == 0)
      for (const TPreparedStatement& e : FEntries) next = std::min(next, AgesOutAt(e));
  }
  if (next != kNever) TStatementSweeper::Instance().note(next);
}

void TStatementCache::clear(bool alive) {
  std::vector<TPreparedStatement> gone;
  {
    std::unique_lock lock(FMutex);
    waitUntilSweptLocked(lock);
    gone.swap(FEntries);
  }
  if (alive) freeAll(gone);
}

TStatementClock::time_point TStatementCache::takeAgedLocked(TStatementClock::time_point now,
                                                           std::vector<TPreparedStatement>& out) {
  TimePoint next = kNever;
  for (auto it = FEntries.begin(); it != FEntries.end();) {
    const TimePoint at = AgesOutAt(*it);
    if (now >= at) {
      out.push_back(std::move(*it));
      it = FEntries.erase(it);
    } else {
      next = std::min(next, at);
      ++it;
    }
  }
  return next;
}

void TStatementCache::waitUntilSweptLocked(std::unique_lock<std::mutex>& lock) {
  FSwept.wait(lock, [&] { return FSweepers == 0; });
}

void TStatementCache::sweepEnd() {
  std::lock_guard lock(FMutex);
  if (--FSweepers == 0) FSwept.notify_all();  // under the lock: the cache may go once it is released
}

void TStatementCache::freeAll(std::vector<TPreparedStatement>& entries) const {
  if (entries.empty()) return;
  Firebird::IMaster* master;
  {
    std::lock_guard lock(FMutex);
    master = FMaster;
  }
  for (TPreparedStatement& e : entries) FreeStatement(e, master);
  entries.clear();
}

std::uint64_t TStatementCache::Generation() { return TheGeneration.load(std::memory_order_acquire); }

void TStatementCache::SchemaChanged() { TheGeneration.fetch_add(1, std::memory_order_acq_rel); }

void TStatementCache::SchemaChanging() {
  SchemaChanged();
  std::vector<TTakenStatements> taken;
  {
    CacheRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    for (TStatementCache* cache : r.caches) {
      std::lock_guard cacheLock(cache->FMutex);
      if (cache->FEntries.empty()) continue;
      ++cache->FSweepers;
      taken.push_back({cache, std::move(cache->FEntries), cache->FMaster});
      cache->FEntries.clear();
    }
  }
  for (TTakenStatements& t : taken) {
    for (TPreparedStatement& e : t.entries) FreeStatement(e, t.master);
    t.cache->sweepEnd();
  }
}

TStatementCounts TStatementCache::Counts() {
  return {ThePrepares.load(std::memory_order_relaxed), TheReuses.load(std::memory_order_relaxed)};
}

void TStatementCache::StopSweeper() { TStatementSweeper::Instance().stop(); }

}  // namespace vesk95::fbi
