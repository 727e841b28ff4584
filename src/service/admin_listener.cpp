// The operators' listener: health, metrics and backups on demand.
#include "service/admin_listener.h"

#include <cstdio>

#include "base/exception.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/db/query.h"
#include "service/admin_metrics.h"
#include "service/audit.h"
#include "service/data_module.h"

namespace vesk95 {

namespace {

// Admin requests carry no body worth keeping; anything longer is refused.
constexpr std::uint64_t kAdminMaxBody = 64 * 1024;
// The type of health, backup, metrics-error and not-found bodies.
constexpr const char* kJsonType = "application/json";
// Successful audit pages are sent as newline-delimited JSON.
constexpr const char* kJsonLinesType = "application/x-ndjson; charset=utf-8";
// Audit failures, including a rejected filter, are answered as plain text.
constexpr const char* kPlainType = "text/plain; charset=utf-8";
// The Prometheus text exposition format, version 0.0.4.
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

// The phrase for the status line. Codes outside these six get an empty phrase.
const char* ReasonPhrase(int code) {
  switch (code) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

// The text with every occurrence of secret replaced.
std::string WithoutSecret(std::string text, const std::string& secret) {
  // An empty secret would match at every position, so the text is returned unchanged. The search
  // resumes three characters past each replacement, just after the "***" written: with secret
  // "pw", "pw:pw" becomes "***:***".
  if (secret.empty()) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

// "ok", or why the database cannot be reached through the pool.
std::string CheckDatabase(TdmdmSrvr& dm) {
  try {
    const std::shared_ptr<TMORConnectionPool> pool = dm.ConnectionPool();
    // No pool means the data module is not serving calls, which the health body reports as the
    // database state.
    if (!pool) return "not serving";
    // A free open connection answers at once. Without one, the check does not
    // queue behind a connect already under way (the database may not answer);
    // otherwise it connects a slot itself, as a call would.
    TConnectionLease lease(pool, TConnectionLease::TMode::OpenOnly);
    // The open-only lease is empty when no idle, already open connection is free.
    if (!lease) {
      // Returning here keeps the check from queuing behind connects under way. With 2 slots
      // connecting, the answer is "no free open pooled connection; 2 being connected to the
      // database".
      if (const int connecting = pool->counts().connecting; connecting > 0)
        return "no free open pooled connection; " + std::to_string(connecting) +
               " being connected to the database";
      // A plain lease may connect a free slot itself, so this call can wait on the database.
      lease = TConnectionLease(pool);
    }
    if (!lease) return "no free pooled connection";
    TDbQuery query(&lease.Connection());
    // rdb$database holds a single row, so a working connection returns one; getting no row is
    // reported as a failure.
    query.setSQL(std::string_view("select 1 from rdb$database"));
    query.open();
    const bool row = !query.eof();
    query.close();
    return row ? "ok" : "no row from rdb$database";
  } catch (const std::exception& e) {
    // The error text ends up in the health body, so the database password is masked out of it.
    return WithoutSecret(ExceptionClassName(e) + ": " + Utf16ToUtf8(ExceptionMessage(e)), dm.Settings().DbPassword);
  }
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// Accepts every request and answers it once its body is in.
class TAdminListener::TLink : public TRtcDataServerLink {
public:
  explicit TLink(TAdminListener& owner) : FOwner(owner) {}

  // Every request on this port is accepted; routing waits until the body is complete.
  bool CheckRequest(TRtcConnection& Sender) override {
    Sender.Accept();
    return true;
  }

  void DataReceived(TRtcConnection& Sender) override {
    Sender.ReadEx();
    // Until the whole request has arrived, the handler returns without answering, and a later call
    // finishes the job.
    if (!Sender.Request().Complete()) return;
    const std::string& path = Sender.Request().FileName();
    const std::string& method = Sender.Request().Method();
    std::string body;
    int code = 200;
    const char* type = kJsonType;
    // When the method differs from the allowed one, route sets a 405 with an Allow header naming
    // that method and returns false, so the handler is not called.
    const auto route = [&](const char* allowed) {
      if (method == allowed) return true;
      code = 405;
      body = "{\"error\":\"method not allowed\"}";
      Sender.Response().setHeader("Allow", allowed);
      return false;
    };
    if (path == "/health") {
      if (route("GET")) code = FOwner.Health(body);
    } else if (path == "/metrics") {
      if (route("GET")) {
        body = FOwner.Metrics();
        type = kMetricsType;
      }
    } else if (path == "/backup") {
      if (route("POST")) code = FOwner.Backup(body);
    } else if (path == "/audit") {
      if (route("GET")) {
        std::int64_t next = 0;
        code = FOwner.Audit(Sender.Request(), body, next);
        // Only a 200 carries JSON lines; any other code carries the plain-text error.
        type = code == 200 ? kJsonLinesType : kPlainType;
        // The header is sent only when the page reports a positive next value.
        if (next > 0) Sender.Response().setHeader("X-Audit-Next-After", std::to_string(next));
      }
    } else {
      code = 404;
      body = "{\"error\":\"not found\"}";
    }
    TRtcResponse& response = Sender.Response();
    response.setStatus(code, ReasonPhrase(code));
    response.setHeader("Content-Type", type);
    // no-store keeps caches from answering a later health or metrics request with stale figures.
    response.setHeader("Cache-Control", "no-store");
    Sender.WriteEx(body);
    Sender.Write();
  }

private:
  TAdminListener& FOwner;
};

TAdminListener::TAdminListener(TdmdmSrvr& dm)
    : FDm(dm), FServer(std::make_unique<TRtcHttpServer>()), FLink(std::make_unique<TLink>(*this)) {
  FServer->setRestartOnListenLost(true);
  // Request bodies are limited to kAdminMaxBody (64 KiB).
  FServer->setMaxBodySize(kAdminMaxBody);
  FServer->OnListenError = [](TRtcConnection&, const std::exception& e) {
    WriteLogLine("Admin listener: " + ExceptionClassName(e) + ">" + Utf16ToUtf8(ExceptionMessage(e)));
  };
  FServer->OnListenStart = [](TRtcConnection& Sender) {
    WriteLogLine("Admin listener on " + Sender.LocalAddr() + ":" + Sender.LocalPort() + ".");
  };
  // The link is attached only after the server's event handlers are set.
  FLink->setServer(FServer.get());
}

TAdminListener::~TAdminListener() {
  // The server is stopped and drained before the link is detached from it.
  Stop();
  FLink->setServer(nullptr);
}

bool TAdminListener::Start(const std::string& address, const std::string& port) {
  FServer->setServerAddr(address);
  FServer->setServerPort(port);
  return FServer->Listen(false);
}

void TAdminListener::Stop() {
  // StopListen is called only while the server still wants to listen, so a second Stop, such as
  // the destructor's, only drains.
  if (FServer->WantsToListen()) FServer->StopListen();
  FServer->Drain();
}

std::string TAdminListener::LocalPort() const { return FServer->LocalPort(); }

int TAdminListener::Health(std::string& body) {
  // Listening refers to the clients' server, not this admin listener.
  const bool listening = FDm.httpSERVER().isListening();
  const std::string database = CheckDatabase(FDm);
  const bool ok = listening && database == "ok";
  // A draining server still serves but asks the balancer for no new clients.
  const bool draining = FDm.Draining();
  body = std::string("{\"status\":") + (draining ? "\"draining\"" : ok ? "\"ok\"" : "\"fail\"") +
         ",\"listening\":" + (listening ? "true" : "false") + ",\"database\":" + JsonString(database) + "}";
  // The status is 200 only when the server is listening, the database check says "ok" and the
  // server is not draining. A draining server with a healthy database reports "draining" and 503.
  return ok && !draining ? 200 : 503;
}

int TAdminListener::Backup(std::string& body) {
  TBackupOutcome outcome;
  try {
    // An exception from the backup is turned into a failed outcome with its class and message.
    outcome = FDm.Backups().BackupNow();
  } catch (const std::exception& e) {
    outcome.ok = false;
    outcome.error = ExceptionClassName(e) + ": " + Utf16ToUtf8(ExceptionMessage(e));
  }
  if (outcome.ok) {
    body = "{\"file\":" + JsonString(outcome.file) + ",\"bytes\":" + std::to_string(outcome.bytes) + "}";
    return 200;
  }
  body = "{\"error\":" + JsonString(WithoutSecret(outcome.error, FDm.Settings().DbPassword)) + "}";
  // A busy outcome answers 503; any other failure answers 500.
  return outcome.busy ? 503 : 500;
}

int TAdminListener::Audit(const TRtcRequest& request, std::string& body, std::int64_t& next) {
  TAuditFilter filter;
  const std::string wrong =
      ReadAuditFilter([&](std::string_view name) { return request.QueryValue(name); }, filter);
  if (!wrong.empty()) {
    body = wrong + "\n";
    return 400;
  }
  try {
    TConnectionLease lease(FDm.ConnectionPool());
    if (!lease) {
      body = "no free pooled connection\n";
      return 503;
    }
    body = AuditPage(lease.Connection(), filter, next);
    // The read is committed before the lease ends, so the pooled connection goes back with its
    // transaction finished.
    lease.Connection().commit();
    return 200;
  } catch (const std::exception& e) {
    // Error text is masked of the database password before it is answered.
    body = WithoutSecret(ExceptionClassName(e) + ": " + Utf16ToUtf8(ExceptionMessage(e)), FDm.Settings().DbPassword) +
           "\n";
    return 500;
  }
}

std::string TAdminListener::Metrics() {
  std::string out;
  TMetricsText text(out);
  const TRtcHttpServer& clients = FDm.httpSERVER();
  const TRtcHttpStats& stats = clients.Stats();

  text.Family("vesk95_http_requests_total", "counter", "Requests answered on the clients' port, by status code.");
  // Only codes answered at least once get a sample, so codes never answered are absent rather than
  // zero.
  for (int code = TRtcHttpStats::kFirstStatus; code <= TRtcHttpStats::kLastStatus; ++code) {
    const std::uint64_t n = stats.Responses(code);
    if (n > 0) text.Sample("vesk95_http_requests_total", static_cast<double>(n), {{"code", std::to_string(code)}});
  }
  text.Single("vesk95_http_requests_unanswered_total", "counter",
              "Requests on the clients' port closed without an answer (no handler for them).",
              static_cast<double>(stats.Unanswered()));
  text.Single("vesk95_http_received_bytes_total", "counter", "Request bytes received on the clients' port.",
              static_cast<double>(stats.BytesIn()));
  text.Single("vesk95_http_sent_bytes_total", "counter", "Response bytes sent on the clients' port.",
              static_cast<double>(stats.BytesOut()));
  text.Single("vesk95_http_open_connections", "gauge", "Open client connections.",
              static_cast<double>(clients.TotalConnectionCount()));
  text.Single("vesk95_tls_handshakes_total", "counter", "TLS handshakes completed on the TLS port.",
              static_cast<double>(clients.TlsHandshakes()));
  text.Single("vesk95_tls_handshakes_failed_total", "counter",
              "TLS handshakes on the TLS port that failed or did not finish in time.",
              static_cast<double>(clients.TlsHandshakeFailures()));
  text.Single("vesk95_http_refused_connections_total", "counter",
              "Client connections closed at accept: their address is not allowed (VESK95_ALLOW).",
              static_cast<double>(clients.RefusedConnections()));
  text.Single("vesk95_sessions", "gauge", "Sessions in the session store.",
              static_cast<double>(FDm.svrMODULE().SessionStore().TotalSessionsCount()));

  TPoolCounts pool;
  // Without a pool, every pool figure comes from a default-built TPoolCounts.
  if (const auto p = FDm.ConnectionPool()) pool = p->counts();
  // Slots count as in use while lent out and also while being connected.
  text.Single("vesk95_pool_slots_in_use", "gauge", "Pooled database connections lent out or being connected.",
              pool.lent + pool.connecting);
  text.Single("vesk95_pool_slots_connecting", "gauge",
              "Pooled database connections being connected for a call (each waits for the database).",
              pool.connecting);
  text.Single("vesk95_pool_slots", "gauge", "Slots of the connection pool (0 while not serving).", pool.total);
  text.Single("vesk95_statement_cache_size", "gauge", "Prepared statements each pooled connection keeps.",
              FDm.Settings().StatementCache);
  const TStatementCounts statements = StatementCounts();
  text.Single("vesk95_statements_prepared_total", "counter", "Statements sent to the database for preparation.",
              static_cast<double>(statements.prepared));
  text.Single("vesk95_statements_reused_total", "counter",
              "Statements taken from a connection's kept ones instead of being prepared.",
              static_cast<double>(statements.reused));

  // The data module's own metrics are appended straight to out, between the pool and statement
  // figures and the backup figures.
  FDm.Metrics().Render(out);

  TBackups& backups = FDm.Backups();
  text.Single("vesk95_backups_done_total", "counter", "Backups that succeeded.", static_cast<double>(backups.Done()));
  text.Single("vesk95_backups_failed_total", "counter", "Backups that failed.", static_cast<double>(backups.Failed()));
  text.Single("vesk95_backup_last_success_timestamp_seconds", "gauge",
              "Unix time of the end of the last good backup (0: none yet).",
              static_cast<double>(backups.LastGoodTime()));

  // Memory, thread and file-descriptor figures of this process, read at each scrape.
  const TProcessFigures process = ReadProcessFigures();
  text.Single("vesk95_process_resident_memory_bytes", "gauge", "Resident memory of the server process.",
              static_cast<double>(process.residentBytes));
  text.Single("vesk95_process_threads", "gauge", "Threads of the server process.",
              static_cast<double>(process.threads));
  text.Single("vesk95_process_open_fds", "gauge", "Open file descriptors of the server process.",
              static_cast<double>(process.openFiles));
  return out;
}

}  // namespace vesk95
