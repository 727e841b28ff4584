// Reading the server's settings from the environment.
#include "host/settings.h"

#include <algorithm>
#include <charconv>
#include <algorithm>
#include <cstdlib>

#include "platform/http/http_server.h"

namespace vesk95 {
namespace {

bool ParseWhole(const std::string& text, std::uint64_t& value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && at == end;
}

}  // namespace

TServerSettings ReadServerSettings(const TEnvironmentLookup& lookup) {
  TServerSettings settings;
  auto text = [&](const char* name, std::string& field) -> bool {
    const char* value = lookup(name);
    if (!value || !*value) return false;
    field = value;
    return true;
  };
  std::string port;
  if (text("VESK95_PORT", port)) {
    std::uint64_t number = 0;
    if (!ParseWhole(port, number) || number > 65535)
      throw ESettingsError("VESK95_PORT must be a port number from 0 to 65535, not \"" + port + "\".");
    settings.Port = port;
  }
  text("VESK95_DB_USER", settings.DbUser);
  text("VESK95_DB_PASSWORD", settings.DbPassword);
  text("VESK95_FBCLIENT", settings.ClientLibrary);
  std::string connectTimeout;
  if (text("VESK95_DB_CONNECT_TIMEOUT", connectTimeout)) {
    std::uint64_t seconds = 0;
    if (!ParseWhole(connectTimeout, seconds) || seconds < 1 || seconds > kLargestDbConnectTimeout)
      throw ESettingsError("VESK95_DB_CONNECT_TIMEOUT must be a number of seconds from 1 to " +
                           std::to_string(kLargestDbConnectTimeout) + ", not \"" + connectTimeout + "\".");
    settings.DbConnectTimeout = static_cast<int>(seconds);
  }
  std::string maxBody;
  if (text("VESK95_MAX_BODY", maxBody)) {
    std::uint64_t bytes = 0;
    if (!ParseWhole(maxBody, bytes) || bytes < 1024 || bytes > kLargestMaxBody)
      throw ESettingsError("VESK95_MAX_BODY must be a number of bytes from 1024 to " +
                           std::to_string(kLargestMaxBody) + ", not \"" + maxBody + "\".");
    settings.MaxBody = bytes;
  }
  std::string maxBodies;
  if (text("VESK95_MAX_BODIES", maxBodies)) {
    std::uint64_t bytes = 0;
    if (!ParseWhole(maxBodies, bytes) || bytes < settings.MaxBody || bytes > kLargestMaxBodies)
      throw ESettingsError("VESK95_MAX_BODIES must be a number of bytes from VESK95_MAX_BODY (" +
                           std::to_string(settings.MaxBody) + ") to " + std::to_string(kLargestMaxBodies) +
                           ", not \"" + maxBodies + "\".");
    settings.MaxBodies = bytes;
  } else {
    settings.MaxBodies = std::max(settings.MaxBodies, settings.MaxBody);
  }
  std::string idle;
  if (text("VESK95_IDLE_SECONDS", idle)) {
    std::uint64_t seconds = 0;
    if (!ParseWhole(idle, seconds) || seconds < 1 || seconds > 86400)
      throw ESettingsError("VESK95_IDLE_SECONDS must be a number of seconds from 1 to 86400, not \"" + idle + "\".");
    settings.IdleSeconds = static_cast<int>(seconds);
  }

  std::string maxCalls;
  if (text("VESK95_MAX_CALLS", maxCalls)) {
    if (!ParseWhole(maxCalls, settings.MaxCalls) || settings.MaxCalls < 1 || settings.MaxCalls > 100000000)
      throw ESettingsError("VESK95_MAX_CALLS must be a number of calls from 1 to 100000000, not \"" + maxCalls + "\".");
  }
  std::string proxies;
  if (text("VESK95_TRUSTED_PROXIES", proxies)) {
    for (std::size_t at = 0; at <= proxies.size();) {
      const std::size_t comma = std::min(proxies.find(',', at), proxies.size());
      const std::string entry = proxies.substr(at, comma - at);
      std::string address = NormalIpAddress(entry);
      if (address.empty())
        throw ESettingsError("VESK95_TRUSTED_PROXIES must be IP addresses separated by commas; \"" + entry +
                             "\" is not one.");
      settings.TrustedProxies.push_back(std::move(address));
      at = comma + 1;
    }
  }
  std::string statements;
  if (text("VESK95_STATEMENT_CACHE", statements)) {
    std::uint64_t count = 0;
    if (!ParseWhole(statements, count) || count > kLargestStatementCache)
      throw ESettingsError("VESK95_STATEMENT_CACHE must be a number of statements from 0 to " +
                           std::to_string(kLargestStatementCache) + ", not \"" + statements + "\".");
    settings.StatementCache = static_cast<int>(count);
  }

  std::string adminPort;
  if (text("VESK95_ADMIN_PORT", adminPort)) {
    std::uint64_t number = 0;
    if (!ParseWhole(adminPort, number) || number > 65535)
      throw ESettingsError("VESK95_ADMIN_PORT must be a port number from 0 to 65535, not \"" + adminPort + "\".");
    if (adminPort == settings.Port && adminPort != "0")
      throw ESettingsError("VESK95_ADMIN_PORT must differ from the clients' port " + settings.Port + ".");
    settings.AdminPort = adminPort;
  }
  text("VESK95_ADMIN_ADDRESS", settings.AdminAddress);

  std::string at;
  if (text("VESK95_BACKUP_AT", at)) {
    std::uint64_t hour = 24, minute = 60;
    const auto colon = at.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 2 || at.size() - colon != 3 ||
        !ParseWhole(at.substr(0, colon), hour) || !ParseWhole(at.substr(colon + 1), minute) || hour > 23 ||
        minute > 59)
      throw ESettingsError("VESK95_BACKUP_AT must be a time of day hh:mm, not \"" + at + "\".");
    settings.BackupAtMinute = static_cast<int>(hour * 60 + minute);
  }
  text("VESK95_BACKUP_DIR", settings.BackupDir);
  std::string keep;
  if (text("VESK95_BACKUP_KEEP", keep)) {
    std::uint64_t count = 0;
    if (!ParseWhole(keep, count) || count < 1 || count > 1000)
      throw ESettingsError("VESK95_BACKUP_KEEP must be a number of files from 1 to 1000, not \"" + keep + "\".");
    settings.BackupKeep = static_cast<int>(count);
  }
  std::string stop;
  if (text("VESK95_STOP_SECONDS", stop)) {
    std::uint64_t seconds = 0;
    if (!ParseWhole(stop, seconds) || seconds > static_cast<std::uint64_t>(kLargestStopSeconds))
      throw ESettingsError("VESK95_STOP_SECONDS must be a number of seconds from 0 to " +
                           std::to_string(kLargestStopSeconds) + ", not \"" + stop + "\".");
    settings.StopSeconds = static_cast<int>(seconds);
  }
  std::string statementSeconds;
  if (text("VESK95_STATEMENT_SECONDS", statementSeconds)) {
    std::uint64_t seconds = 0;
    if (!ParseWhole(statementSeconds, seconds) || seconds > 86400)
      throw ESettingsError("VESK95_STATEMENT_SECONDS must be a number of seconds from 0 to 86400, not \"" +
                           statementSeconds + "\".");
    settings.StatementSeconds = static_cast<int>(seconds);
  }
  return settings;
}

TServerSettings ReadServerSettingsFromEnvironment() {
  return ReadServerSettings([](const char* name) { return std::getenv(name); });
}

}  // namespace vesk95
