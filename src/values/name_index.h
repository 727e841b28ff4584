// RtcNameIndex: the lookup index of a list of field names, matching names with
// ASCII case folding ("a".."z" equal "A".."Z", every other code unit exact).
// Lists of up to 8 names are scanned; longer lists get an open-addressing hash
// table of positions keyed by the folded name with a per-process random seed, so
// lookup is O(1) expected and not steerable by the names a client sends. The
// list itself (order, spelling, objects) stays with the owner; the index only
// holds positions and is told about every append. When a name is present twice
// the first position is found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk95 {

inline char16_t RtcFoldChar(char16_t c) noexcept { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
bool RtcSameName(std::u16string_view a, std::u16string_view b) noexcept;
std::uint64_t RtcNameHash(std::u16string_view name) noexcept;

class RtcNameIndex {
public:
  static constexpr int kScanLimit = 8;

  // Position of name among count names (nameAt(i) gives the i-th), -1 when missing.
  template <class NameAt>
  int Find(std::u16string_view name, int count, const NameAt& nameAt) const {
    if (FSlots.empty()) {
      for (int i = 0; i < count; ++i)
        if (RtcSameName(nameAt(i), name)) return i;
      return -1;
    }
    const std::size_t mask = FSlots.size() - 1;
    for (std::size_t s = RtcNameHash(name) & mask;; s = (s + 1) & mask) {
      const std::int32_t pos = FSlots[s];
      if (pos < 0) return -1;
      if (RtcSameName(nameAt(pos), name)) return pos;
    }
  }

  // Tells the index that the name at position pos (== count-1) was appended.
  template <class NameAt>
  void Added(int count, const NameAt& nameAt) {
    if (count <= kScanLimit) return;
    if (FSlots.empty() || static_cast<std::size_t>(count) * 2 > FSlots.size()) {
      Rebuild(count, nameAt);
      return;
    }
    Insert(count - 1, nameAt(count - 1), nameAt);
  }

  template <class NameAt>
  void Rebuild(int count, const NameAt& nameAt) {
    FSlots.clear();
    if (count <= kScanLimit) return;
    std::size_t cap = 32;
    while (cap < static_cast<std::size_t>(count) * 4) cap *= 2;
    FSlots.assign(cap, -1);
    for (int i = 0; i < count; ++i) Insert(i, nameAt(i), nameAt);
  }

  void Clear() noexcept { FSlots.clear(); FSlots.shrink_to_fit(); }

private:
  template <class NameAt>
  void Insert(int pos, std::u16string_view name, const NameAt& nameAt) {
    const std::size_t mask = FSlots.size() - 1;
    for (std::size_t s = RtcNameHash(name) & mask;; s = (s + 1) & mask) {
      const std::int32_t cur = FSlots[s];
      if (cur < 0) { FSlots[s] = pos; return; }
      if (RtcSameName(nameAt(cur), name)) return;  // keep the first of equal names
    }
  }

  std::vector<std::int32_t> FSlots;
};

}  // namespace vesk95
