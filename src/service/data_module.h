// TdmdmSrvr, the server data module: the one object that makes up the running
// server. It owns the HTTP server (httpSERVER), its link (dtsvrLINK), the
// server module that answers "/biolife" (svrMODULE) with the function group
// of the remote functions (fnGROUP); it knows where the database lives (server.txt), starts and stops
// serving, holds the process-wide connection pool while serving and lends its
// connections (LeaseConnection). It writes the HTTP server's events to the log and
// passes them on to the subscriber of its seven event slots. It also owns the
// counters of the remote functions (Metrics) and, when an admin port is set,
// the operators' listener (TAdminListener: health, metrics, backups).
//
// Threads: Start and Stop (and the destructor) run on one thread (the main or the service thread),
// never at the same time. The event handlers, the slots' subscribers and
// LeaseConnection run on the HTTP server's worker threads. The slots are set before
// Start and only read while serving.
//
// The pool exists before listening begins and is kept alive by every lease
// (LeaseConnection) taken from it, so a remote function never sees a pool
// being freed under it; Stop frees it once the last lease has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "datasets/encode_dataset.h"
#include "platform/db/query.h"
#include "platform/db/statement_watchdog.h"
#include "platform/http/http_server.h"
#include "pool/connection_pool.h"
#include "rpc/compression.h"
#include "rpc/function_group.h"
#include "rpc/server_module.h"
#include "service/admin_metrics.h"
#include "service/backups.h"
#include "service/logon_throttle.h"
#include "service/server_location.h"
#include "service/server_settings.h"

namespace vesk95 {

inline constexpr int kPoolSize = 200;
inline constexpr int kPoolCleanupDelayMinutes = 10;
inline constexpr int kPoolTimeoutMs = 10000;
inline constexpr const char* kModuleFileName = "/biolife";
// At most this many large results are encoded beside their fetch at once;
// others are encoded on their own worker thread.
inline constexpr int kEncodeHelperThreads = 2;
// How long the requests whose statements the stop cancelled have to answer.
inline constexpr std::chrono::seconds kStopCancelGrace{5};

class TdmdmSrvr;
class TRemoteFunctions;

VESK95_DECLARE_EXCEPTION(ETlsSettingsError, Exception);

// The TLS listener's certificate and key from the files the settings name
// (TlsCert, TlsKey); raises ETlsSettingsError naming the setting whose file
// is at fault (missing, not PEM, a key that group or others may read, a key
// that is not the certificate's).
std::shared_ptr<TRtcTlsContext> LoadTlsContext(const TServerSettings& settings);
class TAdminListener;

// A lease of a connection of dm's pool (made with DatabaseSettings() at Start);
// it shares the pool, and gives the connection back to it when it ends. Empty
// when the pool had no suitable free slot (or there is no pool). With Connect,
// raises the database layer's error when the slot's connection cannot connect.
// The connection's statements are watched by dm's statement watchdog while it
// is lent.
TConnectionLease LeaseConnection(TdmdmSrvr& dm,
                                 TConnectionLease::TMode mode = TConnectionLease::TMode::Connect);

class TdmdmSrvr {
public:
  // Called with the server location error's title and message when
  // server.txt lacks a usable host or folder; the default writes the message
  // to the log and to standard error. Either way TerminateRequested() is
  // true afterwards. programPath is the running program (tests pass another);
  // settings are the server's settings, read once by the program entry.
  using TLocationErrorHandler = std::function<void(const std::string& title, const std::string& message)>;
  explicit TdmdmSrvr(TLocationErrorHandler onLocationError = {},
                     const std::filesystem::path& programPath = ProgramPath(),
                     TServerSettings settings = {});
  ~TdmdmSrvr();
  TdmdmSrvr(const TdmdmSrvr&) = delete;
  TdmdmSrvr& operator=(const TdmdmSrvr&) = delete;

  // Creates the pool with DatabaseSettings(), then listens on the configured port (by default
  // "8585") and the TLS port when set (its files loaded then; a failure is a
  // listen error), then, when AdminPort is set, opens the admin listener on
  // AdminAddress (a failure there is logged; the clients' listener stays);
  // nothing while listening. With VESK95_AUDIT on, first checks that the
  // audit table can be written, and raises (naming the setting) when not.
  void Start();
  // With a TLS port: loads the certificate and key again (LoadTlsContext);
  // without one, only logs that there is nothing to load.
  // the handshakes that follow use them, connections already open go on.
  // A pair that fails to load is logged and the one in use stays (false).
  // Any thread.
  bool ReloadTls();
  // Stops serving (see StopServing), stops the admin listener, frees the
  // pool, switches logging off.
  void Stop();
  // The process-wide pool while serving, else none.
  std::shared_ptr<TMORConnectionPool> ConnectionPool() const;

  const TServerSettings& Settings() const { return FSettings; }
  // The settings the pool connects with (without the password).
  std::string ClientLibrary() const;
  std::string DatabaseServer() const;
  std::string DatabaseFile() const;
  // All of them as the database layer takes them, password included.
  TDbConnectionSettings DatabaseSettings() const;
  // The online backups of the database.
  TBackups& Backups() { return *FBackups; }
  // The helper threads that encode a large result while its worker fetches it.
  TEncodeHelpers& EncodeHelpers() { return FEncodeHelpers; }
  // The counters of the remote functions (see admin_metrics.h).
  TServerMetrics& Metrics() { return *FMetrics; }
  // The port the admin listener is bound to while it listens, else empty.
  std::string AdminPort() const;

  const std::string& AppPath() const { return FAppPath; }
  const std::string& serverip() const { return FServerIp; }
  const std::string& serverpath() const { return FServerPath; }
  bool LocalHostDB() const { return FLocalHostDB; }
  std::vector<std::u16string>& ValidUsers() { return FValidUsers; }
  // Failed logons by client address (Logon2 holds back answers to guessers).
  TLogonThrottle& LogonThrottle() { return FLogonThrottle; }
  // The time limit of the statements of the connections lent (StatementSeconds),
  // and the cancel of every running one (CancelAll).
  const std::shared_ptr<TStatementWatchdog>& StatementWatchdog() const { return FStatementWatchdog; }
  // The drain before a stop: from BeginDrain until the next Start the admin
  // /health answers 503 "draining" so that a balancer sends new clients
  // elsewhere; serving goes on as before. Any thread.
  void BeginDrain() { FDraining = true; }
  bool Draining() const { return FDraining; }
  // True when the server location error asked the program to end.
  bool TerminateRequested() const { return FTerminateRequested; }
  // The port listening uses: the configured port (by default "8585").
  std::string ConfiguredPort() const;
  // The message of the last failed listen since Start, empty when none.
  std::string ListenErrorMessage() const;

  TRtcHttpServer& httpSERVER() { return *FhttpSERVER; }
  TRtcDataServerLink& dtsvrLINK() { return *FdtsvrLINK; }
  TRtcServerModule& svrMODULE() { return *FsvrMODULE; }
  TRtcFunctionGroup& fnGROUP() { return *FfnGROUP; }

  // Event slots, each empty or one subscriber's handler.
  TRtcNotifyEvent FOnStart, FOnStop, FOnConnect, FOnDisconnect, FOnClientConnect, FOnClientDisconnect;
  TRtcErrorEvent FOnError;

  // The HTTP server's event handlers.
  void httpSERVERConnecting(TRtcConnection& Sender);
  void httpSERVERDisconnecting(TRtcConnection& Sender);
  void httpSERVERDisconnect(TRtcConnection& Sender);
  void httpSERVERClientConnect(TRtcConnection& Sender);
  void httpSERVERClientDisconnect(TRtcConnection& Sender);
  void httpSERVERListenStart(TRtcConnection& Sender);
  void httpSERVERListenStop(TRtcConnection& Sender);
  void httpSERVERListenError(TRtcConnection& Sender, const std::exception& E);

  // The log line of a connection that closed while its request's body was
  // still arriving.
  static std::string IncompleteRequestLine(const TRtcConnection& Sender);

private:
  void ReadServerLocationFile(const TLocationErrorHandler& onLocationError);
  // The stop of the clients' listener, for Stop and the destructor: stops
  // accepting and closes the idle connections at once; the requests in
  // flight go on (a request of many calls starts no further call) and are
  // answered, each connection closing after its answer. Whatever still runs
  // after Settings().StopSeconds has its statements cancelled and
  // kStopCancelGrace to answer; then the rest is closed and drained.
  void StopServing();
  // Cancels every statement running at this moment through the engine.
  void CancelRunningStatements();

  const TServerSettings FSettings;
  std::atomic<bool> FDraining{false};
  std::string FAppPath, FServerIp, FServerPath;
  bool FLocalHostDB = false;
  bool FTerminateRequested = false;
  std::vector<std::u16string> FValidUsers;
  TLogonThrottle FLogonThrottle;
  std::shared_ptr<TStatementWatchdog> FStatementWatchdog;
  std::unique_ptr<TBackups> FBackups;
  std::unique_ptr<TServerMetrics> FMetrics = std::make_unique<TServerMetrics>();  // before the functions, which count into it
  // Before the HTTP server: a worker may wait for a helper until it is drained.
  TEncodeHelpers FEncodeHelpers{kEncodeHelperThreads};

  std::unique_ptr<TRtcHttpServer> FhttpSERVER;
  std::unique_ptr<TRtcDataServerLink> FdtsvrLINK;
  std::unique_ptr<TRtcFunctionGroup> FfnGROUP;
  std::unique_ptr<TRtcServerModule> FsvrMODULE;
  std::unique_ptr<TRemoteFunctions> FFunctions;  // the remote functions in fnGROUP
  std::unique_ptr<TAdminListener> FAdmin;        // made by the first Start with an AdminPort

  mutable std::mutex FPoolLock;  // guards FPool and FListenError
  std::shared_ptr<TMORConnectionPool> FPool;
  std::string FListenError;
};

}  // namespace vesk95
