// Reading the server's settings from the environment.
#include "host/settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <type_traits>

#include "platform/http/http_server.h"

namespace vesk95 {
namespace {

// Accepts only text that std::from_chars reads completely as an unsigned decimal: "80" gives true,
// while "", "+80", "-1", " 80", "80x" and anything above 2^64-1 give false.
bool ParseWhole(const std::string& text, std::uint64_t& value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && at == end;
}

}  // namespace

// Starts from the defaults of TServerSettings and reads the variables in a fixed order. The order
// matters: the TLS port is checked against the plain port, the bodies' budget against the body
// limit, and the admin port against both client ports, so each of these must already be read.
TServerSettings ReadServerSettings(const TEnvironmentLookup& lookup) {
  TServerSettings settings;
  // An unset (null) value and an empty one are treated alike: the result is false and the field
  // keeps its default.
  auto text = [&](const char* name, std::string& field) -> bool {
    const char* value = lookup(name);
    if (!value || !*value) return false;
    field = value;
    return true;
  };
  // A whole number from least to most, in units; false when unset.
  auto whole = [&](const char* name, std::uint64_t least, std::uint64_t most, const char* units,
                   auto& field) -> bool {
    std::string value;
    if (!text(name, value)) return false;
    std::uint64_t number = 0;
    if (!ParseWhole(value, number) || number < least || number > most)
      throw ESettingsError(std::string(name) + " must be a number of " + units + " from " + std::to_string(least) +
                           " to " + std::to_string(most) + ", not \"" + value + "\".");
    // The value is converted to whatever type the field has; only the least..most check above
    // bounds it, so the bounds passed must fit that type.
    field = static_cast<std::remove_reference_t<decltype(field)>>(number);
    return true;
  };
  std::string port;
  if (text("VESK95_PORT", port)) {
    std::uint64_t number = 0;
    // "off" is the only text accepted besides a port number; it is stored, then cleared below.
    if (port != "off" && (!ParseWhole(port, number) || number > 65535))
      throw ESettingsError("VESK95_PORT must be a port number from 0 to 65535 or \"off\", not \"" + port + "\".");
    settings.Port = port;
  }
  // An empty Port from here on means the plain port is off. The TLS and admin checks compare
  // against it, and the check after the TLS block relies on it.
  if (port == "off") settings.Port.clear();
  std::string tlsPort;
  if (text("VESK95_TLS_PORT", tlsPort)) {
    std::uint64_t number = 0;
    if (!ParseWhole(tlsPort, number) || number > 65535)
      throw ESettingsError("VESK95_TLS_PORT must be a port number from 0 to 65535, not \"" + tlsPort + "\".");
    // The ports are compared as text. "0" may appear on both, since two zeros do not name one
    // fixed port.
    if (tlsPort == settings.Port && tlsPort != "0")
      throw ESettingsError("VESK95_TLS_PORT must differ from the clients' plain port " + settings.Port + ".");
    // kRtcHaveTls comes from the HTTP server's header. A TLS port is refused in a build without
    // TLS even when the certificate and key are set.
    if (!kRtcHaveTls)
      throw ESettingsError("VESK95_TLS_PORT is set, but this build of the server has no TLS.");
    if (!text("VESK95_TLS_CERT", settings.TlsCert))
      throw ESettingsError("VESK95_TLS_CERT must name the certificate file (PEM) when VESK95_TLS_PORT is set.");
    if (!text("VESK95_TLS_KEY", settings.TlsKey))
      throw ESettingsError("VESK95_TLS_KEY must name the key file (PEM) when VESK95_TLS_PORT is set.");
    settings.TlsPort = tlsPort;
  }
  // Reached with both empty when VESK95_PORT is "off" and VESK95_TLS_PORT is unset.
  if (settings.Port.empty() && settings.TlsPort.empty())
    throw ESettingsError("VESK95_PORT may be \"off\" only when VESK95_TLS_PORT is set.");
  std::string allow;
  if (text("VESK95_ALLOW", allow)) {
    // at <= size makes the text after the last comma count as an entry too. "a,b" gives "a" and
    // "b". "a," gives "a" and an empty entry, which goes to Parse like any other.
    for (std::size_t at = 0; at <= allow.size();) {
      // find returns npos past the last comma; min turns that into the end of the text.
      const std::size_t comma = std::min(allow.find(',', at), allow.size());
      const std::string entry = allow.substr(at, comma - at);
      const std::optional<TRtcAddressRange> range = TRtcAddressRange::Parse(entry);
      if (!range)
        throw ESettingsError("VESK95_ALLOW must be IP addresses or CIDR ranges separated by commas; \"" + entry +
                             "\" is not one.");
      settings.Allow.push_back(*range);
      at = comma + 1;
    }
  }
  text("VESK95_DB_USER", settings.DbUser);
  text("VESK95_DB_PASSWORD", settings.DbPassword);
  text("VESK95_FBCLIENT", settings.ClientLibrary);
  whole("VESK95_DB_CONNECT_TIMEOUT", 1, kLargestDbConnectTimeout, "seconds", settings.DbConnectTimeout);
  whole("VESK95_MAX_BODY", 1024, kLargestMaxBody, "bytes", settings.MaxBody);
  // The least allowed budget is the body limit just read, so VESK95_MAX_BODY must be read first.
  // When the budget is unset it is raised to at least that limit: with VESK95_MAX_BODY=1048576, a
  // smaller default budget becomes 1048576.
  if (!whole("VESK95_MAX_BODIES", settings.MaxBody, kLargestMaxBodies, "bytes", settings.MaxBodies))
    settings.MaxBodies = std::max(settings.MaxBodies, settings.MaxBody);
  whole("VESK95_IDLE_SECONDS", 1, 86400, "seconds", settings.IdleSeconds);
  whole("VESK95_MAX_CALLS", 1, 100000000, "calls", settings.MaxCalls);
  std::string proxies;
  if (text("VESK95_TRUSTED_PROXIES", proxies)) {
    for (std::size_t at = 0; at <= proxies.size();) {
      const std::size_t comma = std::min(proxies.find(',', at), proxies.size());
      const std::string entry = proxies.substr(at, comma - at);
      // Each entry is kept in the form NormalIpAddress returns; an empty result refuses the entry.
      std::string address = NormalIpAddress(entry);
      if (address.empty())
        throw ESettingsError("VESK95_TRUSTED_PROXIES must be IP addresses separated by commas; \"" + entry +
                             "\" is not one.");
      settings.TrustedProxies.push_back(std::move(address));
      at = comma + 1;
    }
  }
  // Zero is allowed here, unlike most counts.
  whole("VESK95_STATEMENT_CACHE", 0, kLargestStatementCache, "statements", settings.StatementCache);

  std::string adminPort;
  if (text("VESK95_ADMIN_PORT", adminPort)) {
    std::uint64_t number = 0;
    if (!ParseWhole(adminPort, number) || number > 65535)
      throw ESettingsError("VESK95_ADMIN_PORT must be a port number from 0 to 65535, not \"" + adminPort + "\".");
    // An empty TlsPort or Port never matches, since adminPort is not empty here.
    if ((adminPort == settings.Port || adminPort == settings.TlsPort) && adminPort != "0")
      throw ESettingsError("VESK95_ADMIN_PORT must differ from the clients' port " + adminPort + ".");
    settings.AdminPort = adminPort;
  }
  text("VESK95_ADMIN_ADDRESS", settings.AdminAddress);

  std::string at;
  if (text("VESK95_BACKUP_AT", at)) {
    std::uint64_t hour = 24, minute = 60;
    const auto colon = at.find(':');
    // The colon must sit at position 1 or 2, with exactly two characters after it. "7:05" passes
    // (colon 1, size 4). "07:5" fails (4 - 2 = 2). "123:00" fails (colon 3).
    if (colon == std::string::npos || colon == 0 || colon > 2 || at.size() - colon != 3 ||
        !ParseWhole(at.substr(0, colon), hour) || !ParseWhole(at.substr(colon + 1), minute) || hour > 23 ||
        minute > 59)
      throw ESettingsError("VESK95_BACKUP_AT must be a time of day hh:mm, not \"" + at + "\".");
    // Stored as minutes after midnight: "07:30" gives 7 * 60 + 30 = 450, and the range is 0 to
    // 1439.
    settings.BackupAtMinute = static_cast<int>(hour * 60 + minute);
  }
  text("VESK95_BACKUP_DIR", settings.BackupDir);
  whole("VESK95_BACKUP_KEEP", 1, 1000, "files", settings.BackupKeep);
  whole("VESK95_STOP_SECONDS", 0, kLargestStopSeconds, "seconds", settings.StopSeconds);
  whole("VESK95_STATEMENT_SECONDS", 0, 86400, "seconds", settings.StatementSeconds);
  std::string audit;
  if (text("VESK95_AUDIT", audit)) {
    if (audit == "off") settings.Audit = TAuditMode::Off;
    else if (audit == "on") settings.Audit = TAuditMode::On;
    else if (audit == "all") settings.Audit = TAuditMode::All;
    else throw ESettingsError("VESK95_AUDIT must be off, on or all, not \"" + audit + "\".");
  }
  std::string tag;
  if (text("VESK95_INSTANCE", tag)) {
    // Exactly two digits: a one-digit tag would be the start of sixteen two-digit ones.
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); };
    if (tag.size() != 2 || !hex(tag[0]) || !hex(tag[1]))
      throw ESettingsError("VESK95_INSTANCE must be two hexadecimal digits (00 to FF), not \"" + tag + "\".");
    // Lower-case a to f become upper case. Digits and upper-case letters are below 'a' and stay as
    // they are, so "0b" is kept as "0B".
    for (char& c : tag) c = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    settings.InstanceTag = tag;
  }
  whole("VESK95_DRAIN_SECONDS", 0, kLargestDrainSeconds, "seconds", settings.DrainSeconds);
  return settings;
}

TServerSettings ReadServerSettingsFromEnvironment() {
  // The pointer std::getenv returns is copied into a string by the text lambda straight away.
  return ReadServerSettings([](const char* name) { return std::getenv(name); });
}

}  // namespace vesk95
