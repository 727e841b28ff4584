// TMemoryStream.
#include "values/stream.h"

#include <algorithm>
#include <cstring>

namespace vesk95 {

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) noexcept {
  const std::int64_t size = Size();
  // A position past the end, which setPosition allows, reads nothing as well.
  if (FPosition >= size || count == 0) return 0;
  // Size 10, position 7, count 5 gives n = 3 and leaves the position at 10.
  const std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(size - FPosition));
  std::memcpy(buffer, FData.data() + FPosition, n);
  FPosition += static_cast<std::int64_t>(n);
  return n;
}

void TMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return;
  const std::size_t end = static_cast<std::size_t>(FPosition) + count;
  // resize zero-fills: position 12 on 10 bytes, count 3, grows to 15 with bytes 10 and 11 zero.
  if (end > FData.size()) FData.resize(end);
  std::memcpy(FData.data() + FPosition, buffer, count);
  FPosition = static_cast<std::int64_t>(end);
}

void TMemoryStream::Assign(const std::uint8_t* bytes, std::size_t count) {
  FData.assign(bytes, bytes + count);
  FPosition = 0;
}

}  // namespace vesk95
