// Storage of the value objects and of the element lists of arrays (the inline
// paths in value_object.h serve a block from, or back to, the thread's own
// lists; everything else comes here). A decoded
// table makes and frees one small object per value and one list per row, so
// blocks up to 128 bytes come from 64 KB slabs, and each thread keeps the
// blocks freed on it in lists by size and hands them out again before cutting
// new ones. A block freed on another thread goes to that thread's lists and
// serves there. When a thread ends, its lists go to a process-wide reserve
// that the next thread to need a block of that size takes over, so the slabs
// are reused and never leaked.
//
// Slabs are cut from one region of kRegionBytes reserved at first use; they
// stay with the process, so it keeps at most that much for values after a
// peak. Once the region is used up, small blocks come from the heap like texts
// and larger lists, and go back to it when freed (a block's address tells
// which). RtcValueReleaseFreeMemory hands the heap's free pages back to the
// system after a large request. Sanitizer builds use the heap for every block,
// so that their checks see each object's own lifetime.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "base/pages.h"
#include "values/dataset.h"
#include "values/value.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESK95_VALUE_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VESK95_VALUE_HEAP 1
#endif
#endif

namespace vesk95 {

namespace value_pool {
constinit thread_local PoolLists tLists{};
std::atomic<char*> gRegionBase{nullptr};
}  // namespace value_pool

#ifdef VESK95_VALUE_HEAP

void* RtcValueAllocate(std::size_t bytes) { return ::operator new(bytes); }
void RtcValueFree(void* p, std::size_t) noexcept { ::operator delete(p); }
void RtcValueReleaseFreeMemory() noexcept { RtcFreeKeptCells(); }

#else

namespace {

using namespace value_pool;

constexpr std::size_t kSlabBytes = std::size_t{64} << 10;

// The address range slabs are cut from: reserved once, its pages committed as
// slabs are cut. Never unmapped (blocks are still freed during exit).
struct Region {
  Region() {
    base = static_cast<char*>(ReservePages(kRegionBytes));
    gRegionBase.store(base, std::memory_order_release);
  }
  // The next slab, or null once the region is used up.
  char* NextSlab() noexcept {
    if (!base) return nullptr;
    const std::size_t at = used.fetch_add(kSlabBytes, std::memory_order_relaxed);
    if (at + kSlabBytes > kRegionBytes) return nullptr;
    return CommitPages(base + at, kSlabBytes) ? base + at : nullptr;
  }
  bool Holds(const void* p) const noexcept {
    const auto a = reinterpret_cast<std::uintptr_t>(p), b = reinterpret_cast<std::uintptr_t>(base);
    return base && a - b < kRegionBytes;
  }
  char* base = nullptr;
  std::atomic<std::size_t> used{0};
};

Region& TheRegion() {
  alignas(Region) static unsigned char storage[sizeof(Region)];
  static Region* const region = ::new (storage) Region;
  return *region;
}

// The blocks of threads that ended.
struct Reserve {
  std::mutex lock;
  FreeBlock* head[kClasses] = {};
  std::atomic<bool> filled[kClasses] = {};
};

// Never destroyed: blocks are still freed while static objects are destroyed.
Reserve& TheReserve() {
  alignas(Reserve) static unsigned char storage[sizeof(Reserve)];
  static Reserve* const reserve = ::new (storage) Reserve;
  return *reserve;
}

void Push(FreeBlock*& head, void* p) noexcept {
  FreeBlock* b = static_cast<FreeBlock*>(p);
  b->next = head;
  head = b;
}

// Moves the thread's lists, and the uncut rest of its slab as 16-byte blocks,
// to the reserve when the thread ends.
struct PoolDrain {
  bool armed = false;
  ~PoolDrain() {
    PoolLists& l = tLists;
    for (; l.slabLeft >= kGranule; l.slabLeft -= kGranule, l.slab += kGranule) Push(l.head[0], l.slab);
    Reserve& r = TheReserve();
    std::lock_guard<std::mutex> guard(r.lock);
    for (std::size_t c = 0; c < kClasses; ++c) {
      while (FreeBlock* b = l.head[c]) {
        l.head[c] = b->next;
        Push(r.head[c], b);
      }
      r.filled[c].store(r.head[c] != nullptr, std::memory_order_relaxed);
    }
    l.state = PoolState::Gone;
  }
};

thread_local PoolDrain tDrain;

// Takes a block of class c from the reserve: all of its list for an active
// thread, one block for a thread that has ended. Null when it has none.
FreeBlock* FromReserve(std::size_t c, PoolLists& l) {
  Reserve& r = TheReserve();
  if (!r.filled[c].load(std::memory_order_relaxed)) return nullptr;
  std::lock_guard<std::mutex> guard(r.lock);
  FreeBlock* b = r.head[c];
  if (!b) return nullptr;
  if (l.state == PoolState::Gone) {
    r.head[c] = b->next;
  } else {
    l.head[c] = b->next;
    r.head[c] = nullptr;
  }
  r.filled[c].store(r.head[c] != nullptr, std::memory_order_relaxed);
  return b;
}

// Makes sure the thread's lists go to the reserve when the thread ends.
void Activate(PoolLists& l) noexcept {
  if (l.state != PoolState::Unused) return;
  tDrain.armed = true;
  l.state = PoolState::Active;
}

// A block cut from the thread's slab, or from the heap once the region is used up.
void* Cut(PoolLists& l, std::size_t bytes) {
  if (l.slabLeft < bytes) {
    for (; l.slabLeft >= kGranule; l.slabLeft -= kGranule, l.slab += kGranule) Push(l.head[0], l.slab);
    l.slab = TheRegion().NextSlab();
    if (!l.slab) {
      l.slabLeft = 0;
      return ::operator new(bytes);
    }
    l.slabLeft = kSlabBytes;
  }
  void* p = l.slab;
  l.slab += bytes;
  l.slabLeft -= bytes;
  return p;
}

}  // namespace

void* RtcValueAllocate(std::size_t size) {
  const std::size_t c = size == 0 ? 0 : (size - 1) / kGranule;
  if (c >= kClasses) return ::operator new(size);
  PoolLists& l = tLists;
  if (FreeBlock* b = l.head[c]) {
    l.head[c] = b->next;
    return b;
  }
  if (FreeBlock* b = FromReserve(c, l)) return b;
  if (l.state == PoolState::Gone) return ::operator new((c + 1) * kGranule);
  Activate(l);
  return Cut(l, (c + 1) * kGranule);
}

// A block of a slab goes to a list; any other block back to the heap.
void RtcValueFree(void* p, std::size_t size) noexcept {
  if (!p) return;
  const std::size_t c = size == 0 ? 0 : (size - 1) / kGranule;
  if (c >= kClasses || !TheRegion().Holds(p)) {
    ::operator delete(p);
    return;
  }
  PoolLists& l = tLists;
  if (l.state != PoolState::Gone) {
    Activate(l);
    Push(l.head[c], p);
    return;
  }
  Reserve& r = TheReserve();
  std::lock_guard<std::mutex> guard(r.lock);
  Push(r.head[c], p);
  r.filled[c].store(true, std::memory_order_relaxed);
}

void RtcValueReleaseFreeMemory() noexcept {
  RtcFreeKeptCells();
  ReleaseFreeHeapPages();
}

#endif

}  // namespace vesk95
