// The server data module.
#include "service/data_module.h"

#include <chrono>
#include <iostream>

#include "base/exception.h"
#include "base/text.h"
#include "platform/http/tls_context.h"
#include "rpc/session.h"
#include "service/admin_listener.h"
#include "service/audit.h"
#include "service/remote_functions.h"

namespace vesk95 {

// Attaches the statement watchdog only when a connection was actually leased, so that
// CancelRunningStatements can reach the statements that run on it; an empty lease is returned as
// it is, and the caller must test it.
TConnectionLease LeaseConnection(TdmdmSrvr& dm, TConnectionLease::TMode mode) {
  TConnectionLease lease(dm.ConnectionPool(), mode);
  if (lease) lease.Connection().setStatementWatchdog(dm.StatementWatchdog());
  return lease;
}

// Reads FSettings, not settings, once it is built, because settings has been moved from by then.
TdmdmSrvr::TdmdmSrvr(TLocationErrorHandler onLocationError, const std::filesystem::path& programPath,
                     TServerSettings settings)
    : FSettings(std::move(settings)),
      FStatementWatchdog(std::make_shared<TStatementWatchdog>(std::chrono::seconds(FSettings.StatementSeconds))),
      FhttpSERVER(std::make_unique<TRtcHttpServer>()),
      FdtsvrLINK(std::make_unique<TRtcDataServerLink>()),
      FfnGROUP(std::make_unique<TRtcFunctionGroup>()),
      FsvrMODULE(std::make_unique<TRtcServerModule>()) {
  TRtcHttpServer& server = *FhttpSERVER;
  // Pairs with StopServing, which tests WantsToListen, so a lost listener waiting to reopen is
  // still stopped.
  server.setRestartOnListenLost(true);
  server.setMaxBodySize(FSettings.MaxBody);
  server.setMaxBodiesSize(FSettings.MaxBodies);
  // Copies the current limits and changes only IdleTime, so the server's other limits keep their
  // values.
  TRtcConnectionLimits limits = server.ConnectionLimits();
  limits.IdleTime = std::chrono::seconds(FSettings.IdleSeconds);
  server.setConnectionLimits(limits);
  server.setTrustedProxies(FSettings.TrustedProxies);
  server.setTlsPort(FSettings.TlsPort);
  server.setAllowedAddresses(FSettings.Allow);
  // Each handler captures this, so the destructor resets FhttpSERVER before the data module's
  // other members are destroyed.
  server.OnConnecting = [this](TRtcConnection& c) { httpSERVERConnecting(c); };
  server.OnDisconnecting = [this](TRtcConnection& c) { httpSERVERDisconnecting(c); };
  server.OnDisconnect = [this](TRtcConnection& c) { httpSERVERDisconnect(c); };
  server.OnClientConnect = [this](TRtcConnection& c) { httpSERVERClientConnect(c); };
  server.OnClientDisconnect = [this](TRtcConnection& c) { httpSERVERClientDisconnect(c); };
  server.OnListenStart = [this](TRtcConnection& c) { httpSERVERListenStart(c); };
  server.OnListenStop = [this](TRtcConnection& c) { httpSERVERListenStop(c); };
  server.OnListenError = [this](TRtcConnection& c, const std::exception& e) { httpSERVERListenError(c, e); };
  FdtsvrLINK->setServer(&server);

  TRtcServerModule& module = *FsvrMODULE;
  module.setModuleFileName(kModuleFileName);
  module.setAutoSessions(true);
  module.setCompression(cDefault);
  module.setEncryptionKey(0);
  // The inflated size uses the same bound as the raw body, so a compressed request cannot expand
  // past MaxBody.
  module.setMaxInflatedSize(static_cast<std::size_t>(FSettings.MaxBody));
  module.setMaxCalls(FSettings.MaxCalls);
  module.setFunctionGroup(FfnGROUP.get());
  module.setLink(FdtsvrLINK.get());

  // The remote functions (Logon, Logon2, select, multi_select, runsql, getid,
  // GETMAXTS, UID, ExecProc) join fnGROUP here.
  FFunctions = RegisterRemoteFunctions(*this, *FfnGROUP);

  // FAppPath must be set first: ReadServerLocationFile and the default backup folder below both
  // read it.
  FAppPath = ProgramFolderText(programPath);
  ReadServerLocationFile(onLocationError);

  TBackupSettings backup;
  backup.folder = FSettings.BackupDir.empty() ? FAppPath + "DATA/backup" : FSettings.BackupDir;
  backup.keep = FSettings.BackupKeep;
  backup.dailyAt = FSettings.BackupAtMinute;
  // The lambda calls DatabaseSettings at each backup, so a backup uses the server location as it
  // stands then; its empty server field tells TBackups the database is local.
  FBackups = std::make_unique<TBackups>(std::move(backup), [this] { return DatabaseSettings(); });
}

// Stops serving before tearing anything down, because requests read the data module. The link is
// detached before the server it points to is destroyed, and the pool is released under FPoolLock
// because other threads take it through ConnectionPool.
TdmdmSrvr::~TdmdmSrvr() {
  StopServing();
  // Its requests read the data module.
  FAdmin.reset();
  FdtsvrLINK->setServer(nullptr);
  FhttpSERVER.reset();
  std::lock_guard<std::mutex> guard(FPoolLock);
  FPool.reset();
}

// If reading throws, the location fields keep their previous values and no stop is requested. If
// the location is only invalid, its values are still stored, and FTerminateRequested is set after
// the handler, or the log and stderr, report it.
void TdmdmSrvr::ReadServerLocationFile(const TLocationErrorHandler& onLocationError) {
  TServerLocation location;
  try {
    location = ReadServerLocation(FAppPath);
  } catch (const std::exception& e) {
    // The application's general handler: report and go on with nothing read.
    const std::string message = Utf16ToUtf8(ExceptionMessage(e));
    WriteLogLine(message);
    std::cerr << message << std::endl;
    return;
  }
  FServerIp = location.serverip;
  FServerPath = location.serverpath;
  FLocalHostDB = location.LocalHostDB;
  if (!location.valid) {
    const std::string message = ServerLocationErrorMessage();
    if (onLocationError) {
      onLocationError(kServerLocationErrorTitle, message);
    } else {
      WriteLogLine(message);
      std::cerr << kServerLocationErrorTitle << ": " << message << std::endl;
    }
    FTerminateRequested = true;
  }
}

std::string TdmdmSrvr::ConfiguredPort() const { return FSettings.Port; }

// FListenError is written by the listen-error handler on another thread, so it is read under the
// same lock.
std::string TdmdmSrvr::ListenErrorMessage() const {
  std::lock_guard<std::mutex> guard(FPoolLock);
  return FListenError;
}

void TdmdmSrvr::Start() {
  // Calling Start again while listening does nothing, so the pool, audit check, admin listener and
  // backup timer are not set up twice.
  if (FhttpSERVER->isListening()) return;
  FDraining = false;
  // The sessions this server opens carry its tag (checked when the settings were read).
  TRtcSessionStore::Instance().setIdTag(FSettings.InstanceTag);
  {
    std::lock_guard<std::mutex> guard(FPoolLock);
    // The pool survives repeated Starts; after Stop has swapped it out it is null, so the next
    // Start builds a new one.
    if (!FPool)
      FPool = std::make_shared<TMORConnectionPool>(kPoolSize, kPoolCleanupDelayMinutes, kPoolTimeoutMs,
                                                   DatabaseSettings());
    FListenError.clear();
  }
  // Throws before Listen, so when the audit table cannot be written the server never starts
  // answering calls.
  if (FSettings.Audit != TAuditMode::Off) {
    // No call is answered unless its record can be written.
    TConnectionLease lease = LeaseConnection(*this);
    if (!lease)
      throw Exception(std::string_view("VESK95_AUDIT is on, but no pooled connection is free to check the audit table"));
    CheckAuditTable(lease.Connection());
  }
  FhttpSERVER->setServerPort(FSettings.Port);
  // A context that is already loaded is kept, so a context installed by ReloadTls is not replaced
  // on restart. A load failure is only logged; Listen then fails on the TLS port for want of a
  // context.
  if (!FSettings.TlsPort.empty() && !FhttpSERVER->TlsContext()) {
    try {
      FhttpSERVER->setTlsContext(LoadTlsContext(FSettings));
    } catch (const ETlsSettingsError& e) {
      // Listen fails for want of it, and says so.
      WriteLogLine("TLS listener: " + Utf16ToUtf8(e.message()));
    }
  }
  FhttpSERVER->Listen(false);
  if (!FSettings.AdminPort.empty()) {
    if (!FAdmin) FAdmin = std::make_unique<TAdminListener>(*this);
    FAdmin->Start(FSettings.AdminAddress, FSettings.AdminPort);
  }
  FBackups->Start();
}

// Converts a load failure into a settings error that names the variable at fault: VESK95_TLS_KEY
// when the key file failed, VESK95_TLS_CERT for any other file.
std::shared_ptr<TRtcTlsContext> LoadTlsContext(const TServerSettings& settings) {
  try {
    return TRtcTlsContext::Load(settings.TlsCert, settings.TlsKey);
  } catch (const TRtcTlsContext::ELoadError& e) {
    const bool key = e.File() == TRtcTlsContext::TFile::Key;
    throw ETlsSettingsError(std::string(key ? "VESK95_TLS_KEY" : "VESK95_TLS_CERT") + ": " + Utf16ToUtf8(e.message()) +
                            ".");
  }
}

// On failure setTlsContext is never reached, so the running context stays in use and false is
// returned.
bool TdmdmSrvr::ReloadTls() {
  if (FSettings.TlsPort.empty()) {
    WriteLogLine(std::string_view("Reload: no TLS port, nothing to load."));
    return false;
  }
  try {
    FhttpSERVER->setTlsContext(LoadTlsContext(FSettings));
  } catch (const ETlsSettingsError& e) {
    WriteLogLine("TLS reload failed; the certificate in use stays. " + Utf16ToUtf8(e.message()));
    return false;
  }
  WriteLogLine("TLS reload: new handshakes use the certificate and key loaded from " + FSettings.TlsCert + " and " +
               FSettings.TlsKey + ".");
  return true;
}

// The deadline is fixed before listening stops, so the whole stop takes at most StopSeconds plus
// kStopCancelGrace before closing starts; with StopSeconds 30, busy connections get 30 s, then
// their statements are cancelled and they get the grace period. Drain runs whether or not they
// finished.
void TdmdmSrvr::StopServing() {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(FSettings.StopSeconds);
  // "Wants to", not "is": a lost listener waiting to reopen must be stopped too.
  if (FhttpSERVER->WantsToListen()) FhttpSERVER->StopListen();
  if (!FhttpSERVER->WaitForConnections(deadline)) {
    WriteLogLine("Stop: " + std::to_string(FhttpSERVER->TotalConnectionCount()) +
                 " connections still busy after " + std::to_string(FSettings.StopSeconds) +
                 " s; cancelling the running statements.");
    CancelRunningStatements();
    if (!FhttpSERVER->WaitForConnections(Clock::now() + kStopCancelGrace))
      WriteLogLine("Stop: " + std::to_string(FhttpSERVER->TotalConnectionCount()) +
                   " connections still busy after their statements were cancelled; closing them.");
  }
  // No request may still walk the links when they are detached.
  FhttpSERVER->Drain();
}

void TdmdmSrvr::CancelRunningStatements() {
  const std::size_t cancelled = FStatementWatchdog->CancelAll();
  WriteLogLine("Stop: " + std::to_string(cancelled) + " running statements cancelled.");
}

// The admin listener and backups stop after the main listener. The pool is swapped out under
// FPoolLock but destroyed outside it, so closing its connections never blocks ConnectionPool or
// ListenErrorMessage callers. Logging is disabled last, so every earlier step can still log.
void TdmdmSrvr::Stop() {
  StopServing();
  if (FAdmin) FAdmin->Stop();
  FBackups->Stop();
  std::shared_ptr<TMORConnectionPool> pool;
  {
    std::lock_guard<std::mutex> guard(FPoolLock);
    pool.swap(FPool);
  }
  pool.reset();
  DisableLogging();
}

// Returns empty when no admin port was configured, since FAdmin is created only in Start.
std::string TdmdmSrvr::AdminPort() const { return FAdmin ? FAdmin->LocalPort() : std::string(); }

std::shared_ptr<TMORConnectionPool> TdmdmSrvr::ConnectionPool() const {
  std::lock_guard<std::mutex> guard(FPoolLock);
  return FPool;
}

std::string TdmdmSrvr::ClientLibrary() const { return ClientLibraryPath(FAppPath, FSettings.ClientLibrary); }

// An empty server means the database is local; TBackups reads this to decide that it can see the
// backup folder.
std::string TdmdmSrvr::DatabaseServer() const { return FLocalHostDB ? std::string() : FServerIp; }

// FServerPath is joined to the file name as it stands, so it must already end with whatever
// separator the path needs.
std::string TdmdmSrvr::DatabaseFile() const { return FServerPath + kDatabaseFileName; }

TDbConnectionSettings TdmdmSrvr::DatabaseSettings() const {
  TDbConnectionSettings s;
  s.database = DatabaseFile();
  s.server = DatabaseServer();
  s.userName = FSettings.DbUser;
  s.password = FSettings.DbPassword;
  s.clientLibrary = ClientLibrary();
  s.connectTimeoutSeconds = FSettings.DbConnectTimeout;
  s.statementCacheSize = FSettings.StatementCache;
  return s;
}

// ---- HTTP server events ---------------------------------------------------

void TdmdmSrvr::httpSERVERConnecting(TRtcConnection& Sender) {
  WriteLogLine("++++ " + Sender.PeerAddr() + ":" + Sender.PeerPort() + " [" +
               std::to_string(Sender.TotalConnectionCount()) + " open]");
  if (FOnConnect) FOnConnect(Sender);
}

void TdmdmSrvr::httpSERVERDisconnecting(TRtcConnection& Sender) {
  // The count still includes the connection being closed, hence the minus one; the connecting line
  // counts the new connection as already open.
  WriteLogLine("---- " + Sender.PeerAddr() + ":" + Sender.PeerPort() + " [" +
               std::to_string(Sender.TotalConnectionCount() - 1) + " open]");
  if (FOnDisconnect) FOnDisconnect(Sender);
}

// Builds one log line in the request-log style for a request cut off mid-body; for example, 400
// bytes of a 1000-byte body gives "(400 of 1000 bytes received)".
std::string TdmdmSrvr::IncompleteRequestLine(const TRtcConnection& Sender) {
  const TRtcRequest& r = Sender.Request();
  std::string line;
  line += "ERR! ";
  line += Sender.ClientAddr();
  line += " > ";
  line += r.Host();
  line += " \"";
  line += r.Method();
  line += " ";
  line += r.URI();
  line += "\"";
  line += " 0";
  line += " REF \"";
  line += r.Referer();
  line += "\"";
  line += " AGENT \"";
  line += r.Agent();
  line += "\" ";
  line += "> DISCONNECTED while receiving a Request (";
  line += std::to_string(r.ContentIn());
  line += " of ";
  line += std::to_string(r.ContentLength());
  line += " bytes received).";
  return line;
}

void TdmdmSrvr::httpSERVERDisconnect(TRtcConnection& Sender) {
  // Logs only when fewer body bytes arrived than Content-Length announced; complete requests
  // disconnect silently.
  if (Sender.Request().ContentLength() > Sender.Request().ContentIn()) WriteLogLine(IncompleteRequestLine(Sender));
}

void TdmdmSrvr::httpSERVERClientConnect(TRtcConnection& Sender) {
  if (FOnClientConnect) FOnClientConnect(Sender);
}

void TdmdmSrvr::httpSERVERClientDisconnect(TRtcConnection& Sender) {
  if (FOnClientDisconnect) FOnClientDisconnect(Sender);
}

void TdmdmSrvr::httpSERVERListenStart(TRtcConnection& Sender) {
  WriteLogLine("SERVER STARTED on Port " + Sender.LocalPort() + " ...");
  if (FOnStart) FOnStart(Sender);
}

// The stop callback runs before the log line, whereas on start the log line comes first.
void TdmdmSrvr::httpSERVERListenStop(TRtcConnection& Sender) {
  if (FOnStop) FOnStop(Sender);
  WriteLogLine(std::string_view("SERVER STOPPED."));
}

void TdmdmSrvr::httpSERVERListenError(TRtcConnection& Sender, const std::exception& E) {
  // Stored as "Class>message" under FPoolLock, so ListenErrorMessage can report the last listen
  // failure from any thread.
  const std::string detail = ExceptionClassName(E) + ">" + Utf16ToUtf8(ExceptionMessage(E));
  {
    std::lock_guard<std::mutex> guard(FPoolLock);
    FListenError = detail;
  }
  WriteLogLine("Error starting Web Server!\r\n" + detail);
  if (FOnError) FOnError(Sender, E);
}

}  // namespace vesk95
