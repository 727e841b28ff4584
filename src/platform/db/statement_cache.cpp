// TStatementCache and the process-wide schema generation.
#include "platform/db/statement_cache.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/db/db_internal.h"

namespace vesk95::fbi {
namespace {

std::atomic<std::uint64_t> TheGeneration{1};

// Every cache of the process, for SchemaChanging. Lock order: this mutex, then a
// cache's own.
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

}  // namespace

TStatementCache::TStatementCache() {
  CacheRegistry& r = Registry();
  std::lock_guard lock(r.mutex);
  r.caches.push_back(this);
}

TStatementCache::~TStatementCache() {
  CacheRegistry& r = Registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.caches, this);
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
    std::lock_guard lock(FMutex);
    const std::uint64_t generation = Generation();
    auto it = std::find_if(FEntries.begin(), FEntries.end(), [&](const TPreparedStatement& e) {
      return e.dialect == dialect && e.text == text;
    });
    if (it != FEntries.end()) {
      if (it->generation == generation) {
        out = std::move(*it);
        found = true;
      } else {
        stale.push_back(std::move(*it));
      }
      FEntries.erase(it);
    }
  }
  freeAll(stale);
  return found;
}

void TStatementCache::give(TPreparedStatement&& entry) {
  std::vector<TPreparedStatement> gone;
  {
    std::lock_guard lock(FMutex);
    auto same = std::find_if(FEntries.begin(), FEntries.end(), [&](const TPreparedStatement& e) {
      return e.dialect == entry.dialect && e.text == entry.text;
    });
    if (same != FEntries.end()) {  // the one kept already serves this text
      gone.push_back(std::move(*same));
      FEntries.erase(same);
    }
    if (entry.generation == Generation() && FCapacity > 0) {
      if (FEntries.size() >= FCapacity) {
        gone.push_back(std::move(FEntries.front()));
        FEntries.erase(FEntries.begin());
      }
      FEntries.push_back(std::move(entry));
    } else {
      gone.push_back(std::move(entry));
    }
  }
  freeAll(gone);
}

void TStatementCache::clear(bool alive) {
  std::vector<TPreparedStatement> gone;
  {
    std::lock_guard lock(FMutex);
    gone.swap(FEntries);
  }
  if (alive) freeAll(gone);
}

void TStatementCache::freeAll(std::vector<TPreparedStatement>& entries) const {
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
  struct Gone {
    std::vector<TPreparedStatement> entries;
    Firebird::IMaster* master;
  };
  std::vector<Gone> gone;
  {
    CacheRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    for (TStatementCache* cache : r.caches) {
      std::lock_guard cacheLock(cache->FMutex);
      if (cache->FEntries.empty()) continue;
      gone.push_back({std::move(cache->FEntries), cache->FMaster});
      cache->FEntries.clear();
    }
  }
  for (Gone& g : gone)
    for (TPreparedStatement& e : g.entries) FreeStatement(e, g.master);
}

}  // namespace vesk95::fbi
