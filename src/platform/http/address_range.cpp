// Parsing and matching the allowed client address ranges.
#include "platform/http/address_range.h"

#include <charconv>

#include <boost/asio/ip/address.hpp>

namespace vesk95 {

namespace {

// Only spaces and tabs are trimmed.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// An IPv4 address becomes its mapped IPv6 form: ten zero bytes, two 0xFF bytes, then the four IPv4
// bytes. An IPv6 address carrying a scope id (a "%" zone) is refused.
std::optional<TRtcAddressBytes> ParseAddressBytes(std::string_view text) {
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(Trimmed(text)), ec);
  if (ec) return std::nullopt;
  if (address.is_v4()) return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4()).to_bytes();
  if (address.to_v6().scope_id() != 0) return std::nullopt;
  return address.to_v6().to_bytes();
}

std::optional<TRtcAddressRange> TRtcAddressRange::Parse(std::string_view text) {
  text = Trimmed(text);
  const auto slash = text.find('/');
  const std::string_view addressText = text.substr(0, slash);
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(addressText), ec);
  if (ec) return std::nullopt;
  const std::optional<TRtcAddressBytes> bytes = ParseAddressBytes(addressText);
  if (!bytes) return std::nullopt;
  const unsigned width = address.is_v4() ? 32 : 128;
  unsigned prefix = width;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || prefix > width)
      return std::nullopt;
  }
  TRtcAddressRange range;
  range.Bytes = *bytes;
  range.Prefix = prefix + (128 - width);
  return range;
}

// Whole bytes are compared first, then the leading bits of the next byte. Example: Prefix 116
// (IPv4 /20) compares 14 bytes, then byte 14 under mask 0xF0. Prefix 128 compares all 16 bytes and
// returns before indexing past the end.
bool TRtcAddressRange::Contains(const TRtcAddressBytes& address) const {
  const unsigned whole = Prefix / 8;
  for (unsigned i = 0; i < whole; ++i)
    if (Bytes[i] != address[i]) return false;
  const unsigned rest = Prefix % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (Bytes[whole] & mask) == (address[whole] & mask);
}

bool AddressAllowed(const std::vector<TRtcAddressRange>& allowed, const TRtcAddressBytes& address) {
  if (allowed.empty()) return true;
  for (const auto& range : allowed)
    if (range.Contains(address)) return true;
  return false;
}

}  // namespace vesk95
