// The chunks of a text arena: the first is small, each next one twice the
// last up to a limit, so a table of a few rows costs little and a large one
// takes a few allocations; a text longer than the limit gets a chunk of its
// own size.
#include "values/text_arena.h"

#include <algorithm>

namespace vesk95 {

namespace {
constexpr std::size_t kFirstChunk = 2048;
constexpr std::size_t kLargestChunk = std::size_t{1} << 18;
}  // namespace

void TRtcTextArena::NewChunk(std::size_t need) {
  const std::size_t last = FChunks.empty() ? 0 : std::min(kLargestChunk, std::max(kFirstChunk, FCapacity));
  const std::size_t size = std::max(need, FChunks.empty() ? kFirstChunk : std::min(kLargestChunk, last * 2));
  FChunks.push_back(std::make_unique_for_overwrite<char16_t[]>(size));
  FCur = FChunks.back().get();
  FEnd = FCur + size;
  FCapacity += size;
}

void TRtcTextArena::Clear() noexcept {
  FChunks.clear();
  FCur = FEnd = nullptr;
  FCapacity = 0;
}

}  // namespace vesk95
