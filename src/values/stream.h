// TMemoryStream: an owned, growable in-memory byte stream with a read/write
// position; the stream held by byte stream values and handed out by their readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk95 {

class TMemoryStream {
public:
  TMemoryStream() = default;

  std::int64_t Size() const noexcept { return static_cast<std::int64_t>(FData.size()); }
  std::int64_t Position() const noexcept { return FPosition; }
  // Any position from 0 on is allowed; a position past the end reads nothing and
  // a write there first fills the gap with zero bytes.
  void setPosition(std::int64_t pos) noexcept { FPosition = pos < 0 ? 0 : pos; }

  // Reads up to count bytes at the position and moves it; returns the bytes read.
  std::size_t Read(void* buffer, std::size_t count) noexcept;
  // Writes count bytes at the position (overwriting, growing as needed) and moves it.
  void Write(const void* buffer, std::size_t count);

  // Replaces the whole content; the position is set to 0.
  void Assign(const std::uint8_t* bytes, std::size_t count);
  // Empties the stream; the position is set to 0.
  void Clear() noexcept { FData.clear(); FPosition = 0; }

  // The whole content, independent of the position.
  const std::vector<std::uint8_t>& Bytes() const noexcept { return FData; }
  std::vector<std::uint8_t>& Bytes() noexcept { return FData; }

private:
  std::vector<std::uint8_t> FData;
  std::int64_t FPosition = 0;
};

}  // namespace vesk95
