// Case-folded name comparison and hashing for RtcNameIndex.
#include "values/name_index.h"

#include <random>

namespace vesk95 {

namespace {

// Two 32-bit draws from the random device are combined into one 64-bit value, the first one
// shifted into the upper half.
std::uint64_t MakeSeed() {
  std::random_device rd;
  return (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ 0x9E3779B97F4A7C15ull;
}

// The function-local static makes the seed once per process, on first use. Every later hash reuses
// it, so hashes agree within one run but differ between runs.
std::uint64_t Seed() {
  static const std::uint64_t seed = MakeSeed();
  return seed;
}

}  // namespace

bool RtcSameName(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && RtcFoldChar(a[i]) != RtcFoldChar(b[i])) return false;
  return true;
}

// Each code unit is folded before mixing, so names that RtcSameName calls equal also hash equal.
std::uint64_t RtcNameHash(std::u16string_view name) noexcept {
  std::uint64_t h = Seed() ^ (name.size() * 0xFF51AFD7ED558CCDull);
  for (char16_t c : name) {
    h ^= RtcFoldChar(c);
    h *= 0x100000001B3ull;
    h ^= h >> 29;
  }
  // These final shift and multiply rounds spread the high bits into the low bits. Callers mask the
  // hash down to the table size.
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace vesk95
