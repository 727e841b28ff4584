// Memory pages straight from the system, for the value allocator's slabs
// (pages_posix.cpp or pages_win.cpp, chosen by CMake). Thread-safe.
#pragma once

#include <cstddef>

namespace vesk95 {

// Reserves bytes of address space (no memory is used yet), or returns null.
void* ReservePages(std::size_t bytes) noexcept;
// Makes bytes at p (inside a reserved range, page aligned) usable; false when
// the system has no memory for them.
bool CommitPages(void* p, std::size_t bytes) noexcept;
// Hands the heap's free pages back to the system.
void ReleaseFreeHeapPages() noexcept;

}  // namespace vesk95
