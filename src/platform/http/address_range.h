// TRtcAddressRange: an IPv4 or IPv6 address or CIDR range, as the server's
// list of the client addresses allowed to connect holds them. A plain value
// type; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk95 {

// Addresses are kept in IPv6 form, an IPv4 one as "::ffff:a.b.c.d", so
// that a client reaching a dual-stack listener over IPv4 matches the IPv4
// ranges.
using TRtcAddressBytes = std::array<std::uint8_t, 16>;

struct TRtcAddressRange {
  TRtcAddressBytes Bytes{};
  unsigned Prefix = 128;  // leading bits that must match (of the IPv6 form)

  // "192.168.1.7", "10.0.0.0/8", "::1", "fd00::/8"; surrounding blanks are
  // ignored. None when the text is not one (a bad prefix length included).
  // Bits past the prefix need not be zero.
  static std::optional<TRtcAddressRange> Parse(std::string_view text);
  bool Contains(const TRtcAddressBytes& address) const;
};

// The address of a text form ("::ffff:" for IPv4), or none.
std::optional<TRtcAddressBytes> ParseAddressBytes(std::string_view text);

// True when the list is empty (no list: everyone) or a range holds the address.
bool AddressAllowed(const std::vector<TRtcAddressRange>& allowed, const TRtcAddressBytes& address);

}  // namespace vesk95
