// TRtcConnection: one client connection (or the listener) as the events and
// links see it.
#include "platform/http/http_server.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>

namespace vesk95 {

TRtcConnection::TRtcConnection(TRtcHttpServer& server, bool listener) : FServer(server), FListener(listener) {}

TRtcConnection::~TRtcConnection() = default;

// Produces a canonical text form, so that plain string comparison with the trusted-proxy list
// works. A v4-mapped IPv6 address is written as dotted IPv4, and text that is not an address gives
// "". Trusted entries are compared exactly as listed, so they match only when written in this same
// form.
std::string NormalIpAddress(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  const std::string address(text);
  char out[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return inet_ntop(AF_INET, &v4, out, sizeof out);
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return {};
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::copy(v6.s6_addr + 12, v6.s6_addr + 16, reinterpret_cast<unsigned char*>(&v4));
    return inet_ntop(AF_INET, &v4, out, sizeof out);
  }
  return inet_ntop(AF_INET6, &v6, out, sizeof out);
}

// The header is honoured only when the direct peer is a trusted proxy. Every X-Forwarded-For
// header is split on commas, and the entries are read from the right, nearest proxy first. The
// first untrusted entry is returned. If an entry is not an address, the trusted proxy that
// reported it is returned, or "" when it was the first entry read. When all entries are trusted,
// the leftmost one is returned. Example: for the header "C, P" with P trusted, P is skipped and C
// is returned.
std::string TRtcConnection::ForwardedFor() const {
  const std::vector<std::string>& trusted = FServer.TrustedProxies();
  auto isTrusted = [&](const std::string& a) { return std::find(trusted.begin(), trusted.end(), a) != trusted.end(); };
  if (trusted.empty() || !isTrusted(NormalIpAddress(FPeerAddr))) return {};
  std::vector<std::string_view> entries;
  for (const auto& [name, value] : FRequest.FHeaders) {
    if (!SameTextAscii(name, "X-Forwarded-For")) continue;
    std::string_view rest = value;
    for (;;) {
      const auto comma = rest.find(',');
      entries.push_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  std::string reporter;  // the trusted proxy that added the entry being read ("" for the peer)
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    std::string address = NormalIpAddress(*it);
    if (address.empty()) return reporter;
    if (!isTrusted(address) || std::next(it) == entries.rend()) return address;
    reporter = std::move(address);
  }
  return {};
}

// Falls back to the peer address when no forwarded address is accepted.
std::string TRtcConnection::ClientAddr() const {
  std::string forwarded = ForwardedFor();
  return forwarded.empty() ? FPeerAddr : forwarded;
}

int TRtcConnection::TotalConnectionCount() const { return FServer.TotalConnectionCount(); }

void TRtcConnection::Accept() { FRequest.FAccepted = true; }

// Hands over the body received so far and leaves FBodyIn empty, so the next call returns only data
// that arrived later.
std::string TRtcConnection::ReadEx() {
  std::string out;
  out.swap(FBodyIn);
  return out;
}

// Appends to the response body; Write only marks the response as done.
void TRtcConnection::WriteEx(std::string_view data) { FResponse.FBody.append(data); }

void TRtcConnection::Write() { FResponse.FDone = true; }

// The new hold is installed before the old one is destroyed, so FSession already holds the new one
// while the old hold's destructor runs.
void TRtcConnection::setSessionHold(std::unique_ptr<TRtcSessionHold> hold) {
  auto old = std::move(FSession);
  FSession = std::move(hold);
  old.reset();
}

bool TRtcConnection::inMainThread() const { return FServer.inMainThread(); }
void TRtcConnection::Sync(const std::function<void()>& call) const { FServer.Sync(call); }

}  // namespace vesk95
