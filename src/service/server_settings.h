// The server's settings: one value object, filled once at start (from the
// environment, in the program entry) and handed to the data module, which
// passes each setting down to the layer that uses it. Nothing below the
// program entry reads the environment.
//
// The defaults are the server's fixed values; each field names its
// environment variable. A plain value type: copy it freely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/connection.h"
#include "platform/http/address_range.h"

namespace vesk95 {

// The clients' port by default.
inline constexpr const char* kServicePort = "8585";
// How long a new connection to a database server may take, by default, and at most.
inline constexpr int kDefaultDbConnectTimeout = 10;
inline constexpr int kLargestDbConnectTimeout = 600;
// The largest request body, and the largest body after inflating, by default.
inline constexpr std::uint64_t kDefaultMaxBody = 64u << 20;
// The largest body limit a setting may ask for: positions in a request body
// are 32-bit, so a body must stay below 2 GiB.
inline constexpr std::uint64_t kLargestMaxBody = 1u << 30;
// The request bodies held in memory at once by default, and the largest setting.
inline constexpr std::uint64_t kDefaultMaxBodies = 256u << 20;
inline constexpr std::uint64_t kLargestMaxBodies = std::uint64_t{1} << 40;
// The most prepared statements a setting may keep per pooled connection.
inline constexpr int kLargestStatementCache = 1000;
// The time the requests in flight have to finish when the server stops, by
// default, and the most a setting may give them.
inline constexpr int kDefaultStopSeconds = 30;
inline constexpr int kLargestStopSeconds = 3600;
// The most a setting may give the drain before a stop.
inline constexpr int kLargestDrainSeconds = 3600;

// What the audit trail (audit.h) records: nothing, every change and logon, or
// also every read.
enum class TAuditMode { Off, On, All };

struct TServerSettings {
  std::string Port = kServicePort;         // VESK95_PORT: the clients' port ("0": any free port;
                                           // "off", kept as empty: none, the TLS port alone)
  std::string DbUser = "SYSDBA";       // VESK95_DB_USER: the database user
  std::string DbPassword = "plumtrees";  // VESK95_DB_PASSWORD: that user's password
  std::string ClientLibrary;           // VESK95_FBCLIENT: client library path; empty: the
                                       // program's bin/ folder, else Debian's library
  int DbConnectTimeout = kDefaultDbConnectTimeout;  // VESK95_DB_CONNECT_TIMEOUT: seconds a new
                                                   // connection to a database server may take
  std::uint64_t MaxBody = kDefaultMaxBody;  // VESK95_MAX_BODY: request body limit in bytes,
                                            // before and after inflating
  std::uint64_t MaxBodies = kDefaultMaxBodies;  // VESK95_MAX_BODIES: request bodies held at once
                                                // (at least MaxBody; unset: raised to it)
  int IdleSeconds = 120;                        // VESK95_IDLE_SECONDS: keep-alive wait for a request
  std::uint64_t MaxCalls = 10000;           // VESK95_MAX_CALLS: calls one request may run
  std::vector<std::string> TrustedProxies;  // VESK95_TRUSTED_PROXIES: peers whose X-Forwarded-For
                                            // is believed (comma-separated addresses); none
  int StatementCache = kDefaultStatementCacheSize;  // VESK95_STATEMENT_CACHE: prepared statements
                                                    // kept per pooled connection (0 to 1000;
                                                    // 0: prepare on every call)

  // The TLS listener (all three set, or none) and the clients allowed on
  // both listeners.
  std::string TlsPort;                    // VESK95_TLS_PORT: empty: no TLS listener
  std::string TlsCert;                    // VESK95_TLS_CERT: PEM certificate (chain) file
  std::string TlsKey;                     // VESK95_TLS_KEY: PEM key file, readable by the owner only
  std::vector<TRtcAddressRange> Allow;    // VESK95_ALLOW: addresses and CIDR ranges; empty: everyone

  // The operators' admin listener (health, metrics, backups on demand).
  std::string AdminPort;                   // VESK95_ADMIN_PORT: empty: no admin listener
  std::string AdminAddress = "127.0.0.1";  // VESK95_ADMIN_ADDRESS: the address it binds to

  // Online backups of the database.
  int BackupAtMinute = -1;  // VESK95_BACKUP_AT ("hh:mm"): daily backup time as minutes
                            // after local midnight; -1: no daily backup
  std::string BackupDir;    // VESK95_BACKUP_DIR: empty: "DATA/backup" beside the program
  int BackupKeep = 7;       // VESK95_BACKUP_KEEP: backup files kept (1 to 1000)

  // The stop: how long the requests in flight may go on before their
  // statements are cancelled.
  int StopSeconds = kDefaultStopSeconds;  // VESK95_STOP_SECONDS (0 to kLargestStopSeconds)

  int StatementSeconds = 0;  // VESK95_STATEMENT_SECONDS: a statement running longer is
                             // cancelled through the engine; 0: no limit

  TAuditMode Audit = TAuditMode::Off;  // VESK95_AUDIT: off, on or all
  // Several servers behind one balancer.
  std::string InstanceTag;  // VESK95_INSTANCE: two upper-case hexadecimal digits every session
                            // identifier of this server starts with; empty: none
  int DrainSeconds = 0;     // VESK95_DRAIN_SECONDS: on a stop request /health answers 503
                            // "draining" and the server goes on serving this long before
                            // it stops (0 to kLargestDrainSeconds; 0: stop at once)
};

}  // namespace vesk95
