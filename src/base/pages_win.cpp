// Memory pages on Windows: address space reserved with VirtualAlloc and
// committed slab by slab; _heapmin for the C runtime's heap.
#include <windows.h>
#include <malloc.h>

#include "base/pages.h"

namespace vesk95 {

void* ReservePages(std::size_t bytes) noexcept {
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
}

bool CommitPages(void* p, std::size_t bytes) noexcept {
  return ::VirtualAlloc(p, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void ReleaseFreeHeapPages() noexcept { ::_heapmin(); }

}  // namespace vesk95
