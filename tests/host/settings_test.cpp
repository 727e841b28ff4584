// Reading the server's settings from the environment.
#include "host/settings.h"
#include "platform/http/http_server.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace vesk95 {
namespace {

// Runs ReadServerSettings with a lookup over the given map instead of the process environment; a
// name not in the map gives nullptr, as an unset variable would.
TServerSettings Read(const std::map<std::string, std::string>& env) {
  return ReadServerSettings([&](const char* name) -> const char* {
    const auto it = env.find(name);
    // The returned pointer stays valid while ReadServerSettings runs, because env is held by
    // reference and outlives the call.
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(ServerSettings, UnsetOrEmptyVariablesKeepTheFixedValues) {
  // The same checks run twice: once with nothing set, once with some variables set to the empty
  // string, which must act as unset.
  for (const auto& env : {std::map<std::string, std::string>{},
                          {{"VESK95_PORT", ""}, {"VESK95_DB_USER", ""}, {"VESK95_MAX_BODY", ""}}}) {
    const TServerSettings s = Read(env);
    EXPECT_EQ(s.Port, "8585");
    EXPECT_EQ(s.DbUser, "SYSDBA");
    EXPECT_EQ(s.DbPassword, "plumtrees");
    EXPECT_EQ(s.ClientLibrary, "");
    EXPECT_EQ(s.DbConnectTimeout, 10);
    // 64u << 20 is 64 MiB, 67108864 bytes.
    EXPECT_EQ(s.MaxBody, 64u << 20);
    EXPECT_EQ(s.AdminPort, "");
    EXPECT_EQ(s.AdminAddress, "127.0.0.1");
    // -1 means that no daily backup time is set.
    EXPECT_EQ(s.BackupAtMinute, -1);
    EXPECT_EQ(s.BackupDir, "");
    EXPECT_EQ(s.BackupKeep, 7);
    EXPECT_EQ(s.MaxCalls, 10000u);
    EXPECT_TRUE(s.TrustedProxies.empty());
    EXPECT_EQ(s.StatementCache, 32);
    EXPECT_EQ(s.StopSeconds, 30);
    EXPECT_EQ(s.StatementSeconds, 0);
  }
}

TEST(ServerSettings, EachVariableSetsItsField) {
  const TServerSettings s = Read({{"VESK95_PORT", "9090"},
                                  {"VESK95_DB_USER", "VESK95_APP"},
                                  {"VESK95_DB_PASSWORD", "other secret"},
                                  {"VESK95_FBCLIENT", "/opt/fb/lib/libfbclient.so"},
                                  {"VESK95_DB_CONNECT_TIMEOUT", "3"},
                                  {"VESK95_MAX_BODY", "1048576"},
                                  {"VESK95_ADMIN_PORT", "9100"},
                                  {"VESK95_ADMIN_ADDRESS", "0.0.0.0"},
                                  {"VESK95_BACKUP_AT", "23:05"},
                                  {"VESK95_BACKUP_DIR", "/srv/backup"},
                                  {"VESK95_BACKUP_KEEP", "30"},
                                  {"VESK95_MAX_CALLS", "500"},
                                  {"VESK95_TRUSTED_PROXIES", "10.0.0.1, ::FFFF:192.168.1.2,fe80::0:1"},
                                  {"VESK95_STATEMENT_CACHE", "100"},
                                  {"VESK95_STOP_SECONDS", "5"},
                                  {"VESK95_STATEMENT_SECONDS", "120"},
                                  {"VESK95_AUDIT", "on"},
                                  {"VESK95_INSTANCE", "a7"},
                                  {"VESK95_DRAIN_SECONDS", "15"}});
  EXPECT_EQ(s.Port, "9090");
  EXPECT_EQ(s.DbUser, "VESK95_APP");
  EXPECT_EQ(s.DbPassword, "other secret");
  EXPECT_EQ(s.ClientLibrary, "/opt/fb/lib/libfbclient.so");
  EXPECT_EQ(s.DbConnectTimeout, 3);
  EXPECT_EQ(s.MaxBody, 1048576u);
  EXPECT_EQ(s.AdminPort, "9100");
  EXPECT_EQ(s.AdminAddress, "0.0.0.0");
  // "23:05" becomes minutes since midnight: 23 * 60 + 5 = 1385.
  EXPECT_EQ(s.BackupAtMinute, 23 * 60 + 5);
  EXPECT_EQ(s.BackupDir, "/srv/backup");
  EXPECT_EQ(s.BackupKeep, 30);
  EXPECT_EQ(s.MaxCalls, 500u);
  // Split at commas with spaces trimmed; the IPv4-mapped address is kept in its IPv4 form and
  // fe80::0:1 in its shortest form fe80::1.
  EXPECT_EQ(s.TrustedProxies, (std::vector<std::string>{"10.0.0.1", "192.168.1.2", "fe80::1"}));
  EXPECT_EQ(s.StatementCache, 100);
  // Zero is accepted for the statement cache and the stop seconds, while the refusal cases below
  // reject zero for the connect timeout and the call limit.
  EXPECT_EQ(Read({{"VESK95_STATEMENT_CACHE", "0"}}).StatementCache, 0);
  EXPECT_EQ(s.StopSeconds, 5);
  EXPECT_EQ(Read({{"VESK95_STOP_SECONDS", "0"}}).StopSeconds, 0);
  EXPECT_EQ(s.StatementSeconds, 120);
  EXPECT_EQ(Read({{"VESK95_BACKUP_AT", "0:00"}}).BackupAtMinute, 0);
  EXPECT_EQ(s.Audit, TAuditMode::On);
  // Unset means Off; only the lower-case words are accepted, since "ON" is refused below.
  EXPECT_EQ(Read({}).Audit, TAuditMode::Off);
  EXPECT_EQ(Read({{"VESK95_AUDIT", "all"}}).Audit, TAuditMode::All);
  EXPECT_EQ(s.InstanceTag, "A7");  // the identifiers' digits are upper-case
  EXPECT_EQ(s.DrainSeconds, 15);
  EXPECT_EQ(Read({}).InstanceTag, "");
  EXPECT_EQ(Read({}).DrainSeconds, 0);
}

// Each case sets one variable alone, so the error message must name exactly that variable.
TEST(ServerSettings, UnusableValuesAreRefusedByName) {
  // The cases bound each range from both sides: port 65536 is one past the largest port, 1023 is
  // under the smallest body of 1024, 1073741825 is one byte over 1 GiB, and an admin port of 8585
  // clashes with the main port's default.
  const struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"VESK95_PORT", "http"},        {"VESK95_PORT", "65536"},      {"VESK95_PORT", "-1"},
      {"VESK95_MAX_BODY", "64M"},     {"VESK95_MAX_BODY", "1023"},   {"VESK95_MAX_BODY", "1073741825"},
      {"VESK95_MAX_BODY", "-5"},      {"VESK95_MAX_BODY", "99999999999999999999999"},
      {"VESK95_ADMIN_PORT", "x"},     {"VESK95_ADMIN_PORT", "8585"}, {"VESK95_BACKUP_AT", "24:00"},
      {"VESK95_BACKUP_AT", "7"},      {"VESK95_BACKUP_AT", "07:60"}, {"VESK95_BACKUP_AT", "7:5"},
      {"VESK95_BACKUP_KEEP", "0"},    {"VESK95_BACKUP_KEEP", "1001"},
      {"VESK95_DB_CONNECT_TIMEOUT", "0"}, {"VESK95_DB_CONNECT_TIMEOUT", "601"}, {"VESK95_DB_CONNECT_TIMEOUT", "2s"},
      {"VESK95_MAX_CALLS", "0"},      {"VESK95_MAX_CALLS", "ten"},   {"VESK95_MAX_CALLS", "100000001"},
      {"VESK95_TRUSTED_PROXIES", "proxy.local"}, {"VESK95_TRUSTED_PROXIES", "10.0.0.1,,10.0.0.2"},
      {"VESK95_TRUSTED_PROXIES", "10.0.0.0/8"},
      {"VESK95_STATEMENT_CACHE", "1001"}, {"VESK95_STATEMENT_CACHE", "-1"}, {"VESK95_STATEMENT_CACHE", "few"},
      {"VESK95_STOP_SECONDS", "-1"},  {"VESK95_STOP_SECONDS", "3601"}, {"VESK95_STOP_SECONDS", "30s"},
      {"VESK95_STATEMENT_SECONDS", "-1"}, {"VESK95_STATEMENT_SECONDS", "1.5"}, {"VESK95_STATEMENT_SECONDS", "86401"},
      {"VESK95_AUDIT", "ON"},         {"VESK95_AUDIT", "yes"},
      {"VESK95_INSTANCE", "A"},       {"VESK95_INSTANCE", "ABC"},    {"VESK95_INSTANCE", "G1"},
      {"VESK95_INSTANCE", "-1"},      {"VESK95_DRAIN_SECONDS", "3601"}, {"VESK95_DRAIN_SECONDS", "-1"},
  };
  for (const auto& c : cases) {
    try {
      Read({{c.name, c.value}});
      // Reached only when Read returned, meaning the unusable value was accepted.
      ADD_FAILURE() << c.name << "=" << c.value << " was accepted";
    } catch (const ESettingsError& e) {
      // Any other exception type escapes the loop and fails the test, so refusal must come as
      // ESettingsError.
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
    }
  }
}

TEST(ServerSettings, TlsListenerAndAllowList) {
  const std::map<std::string, std::string> tls = {
      {"VESK95_TLS_PORT", "8586"}, {"VESK95_TLS_CERT", "/etc/c.pem"}, {"VESK95_TLS_KEY", "/etc/k.pem"}};
  // The accepted TLS set-up is checked only in builds with TLS; the refusals below run in every
  // build.
  if (kRtcHaveTls) {
    auto env = tls;
    // "off" turns the plain listener off, leaving Port empty, which is allowed here because a TLS
    // port is set.
    env["VESK95_PORT"] = "off";
    env["VESK95_ALLOW"] = "10.0.0.0/8, ::1";
    const TServerSettings s = Read(env);
    EXPECT_EQ(s.Port, "");
    EXPECT_EQ(s.TlsPort, "8586");
    EXPECT_EQ(s.TlsCert, "/etc/c.pem");
    EXPECT_EQ(s.TlsKey, "/etc/k.pem");
    ASSERT_EQ(s.Allow.size(), 2u);
    EXPECT_TRUE(s.Allow[0].Contains(*ParseAddressBytes("10.1.2.3")));
    EXPECT_TRUE(s.Allow[1].Contains(*ParseAddressBytes("::1")));
  }
  // Each refused with the name of the setting at fault.
  const struct {
    std::map<std::string, std::string> env;
    const char* name;
  } cases[] = {
      {{{"VESK95_PORT", "off"}}, "VESK95_PORT"},
      {{{"VESK95_ALLOW", "10.0.0.0/33"}}, "VESK95_ALLOW"},
      {{{"VESK95_ALLOW", "10.0.0.1,,::1"}}, "VESK95_ALLOW"},
      {{{"VESK95_TLS_PORT", "https"}}, "VESK95_TLS_PORT"},
      {{{"VESK95_TLS_PORT", "8585"}, {"VESK95_TLS_CERT", "c"}, {"VESK95_TLS_KEY", "k"}}, "VESK95_TLS_PORT"},
      {{{"VESK95_TLS_PORT", "8586"}, {"VESK95_TLS_KEY", "k"}}, kRtcHaveTls ? "VESK95_TLS_CERT" : "VESK95_TLS_PORT"},
      {{{"VESK95_TLS_PORT", "8586"}, {"VESK95_TLS_CERT", "c"}}, kRtcHaveTls ? "VESK95_TLS_KEY" : "VESK95_TLS_PORT"},
  };
  for (const auto& c : cases) {
    try {
      Read(c.env);
      ADD_FAILURE() << c.name << " case was accepted";
    } catch (const ESettingsError& e) {
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
    }
  }
}

TEST(ServerSettings, BodiesBudgetAndIdleTime) {
  const TServerSettings defaults = Read({});
  // 256u << 20 is 256 MiB, four times the default largest body of 64 MiB.
  EXPECT_EQ(defaults.MaxBodies, 256u << 20);
  EXPECT_EQ(defaults.IdleSeconds, 120);
  // Unset, the budget holds at least one body of the largest size.
  EXPECT_EQ(Read({{"VESK95_MAX_BODY", "1073741824"}}).MaxBodies, 1u << 30);
  const TServerSettings s = Read({{"VESK95_MAX_BODIES", "1048576"}, {"VESK95_MAX_BODY", "1024"},
                                  {"VESK95_IDLE_SECONDS", "5"}});
  EXPECT_EQ(s.MaxBodies, 1048576u);
  EXPECT_EQ(s.IdleSeconds, 5);
  // Refused: a 1000-byte budget, a budget of 1 MiB below a 2 MiB largest body, a budget one byte
  // over 1 TiB, and idle times of 0, of 86401 or with a unit.
  for (const auto& env : std::initializer_list<std::map<std::string, std::string>>{
           {{"VESK95_MAX_BODIES", "1000"}},
           {{"VESK95_MAX_BODIES", "1048576"}, {"VESK95_MAX_BODY", "2097152"}},
           {{"VESK95_MAX_BODIES", "1099511627777"}},
           {{"VESK95_IDLE_SECONDS", "0"}},
           {{"VESK95_IDLE_SECONDS", "86401"}},
           {{"VESK95_IDLE_SECONDS", "2m"}}}) {
    try {
      Read(env);
      // The first map entry is the one expected in the message; in the two-variable case std::map
      // order puts VESK95_MAX_BODIES first.
      ADD_FAILURE() << env.begin()->first << "=" << env.begin()->second << " was accepted";
    } catch (const ESettingsError& e) {
      EXPECT_NE(std::string(e.what()).find(env.begin()->first), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vesk95
