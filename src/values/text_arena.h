// A text arena: the texts of one decoded table, kept one after another in a
// few large chunks instead of one heap buffer per text. Texts are written once
// (Allocate, fill, then Trim to the units used) and stay where they are until
// the arena is cleared or destroyed; nothing is freed on its own.
//
// Ownership and threads: the arena owns its chunks; it belongs to the object
// that holds it (a dataset's row store) and so to one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace vesk95 {

class TRtcTextArena {
public:
  TRtcTextArena() = default;
  TRtcTextArena(const TRtcTextArena&) = delete;
  TRtcTextArena& operator=(const TRtcTextArena&) = delete;
  TRtcTextArena(TRtcTextArena&&) noexcept = default;
  TRtcTextArena& operator=(TRtcTextArena&&) noexcept = default;

  // Room for n units, valid until the next Allocate; Trim then keeps what was used.
  char16_t* Allocate(std::size_t n) {
    if (static_cast<std::size_t>(FEnd - FCur) < n) [[unlikely]]
      NewChunk(n);
    char16_t* p = FCur;
    FCur += n;
    return p;
  }
  // Gives back the units of the last Allocate from p + used on.
  void Trim(char16_t* p, std::size_t used) noexcept { FCur = p + used; }
  // Frees every text.
  void Clear() noexcept;
  // The units held by all chunks (the memory the arena keeps).
  std::size_t Capacity() const noexcept { return FCapacity; }

private:
  void NewChunk(std::size_t need);

  std::vector<std::unique_ptr<char16_t[]>> FChunks;
  char16_t* FCur = nullptr;
  char16_t* FEnd = nullptr;
  std::size_t FCapacity = 0;
};

}  // namespace vesk95
