// Memory pages on POSIX systems: an anonymous mapping without reserved swap,
// whose pages the kernel supplies on first touch; malloc_trim for the heap.
#include <malloc.h>
#include <sys/mman.h>

#include "base/pages.h"

namespace vesk95 {

void* ReservePages(std::size_t bytes) noexcept {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool CommitPages(void*, std::size_t) noexcept { return true; }

void ReleaseFreeHeapPages() noexcept { ::malloc_trim(0); }

}  // namespace vesk95
