// TAdminListener: the operators' HTTP listener beside the clients' one. It is
// a second TRtcHttpServer with its own link, bound to its own address and
// port, and answers:
//   GET  /health   200 {"status":"ok","listening":true,"database":"ok"} when the
//                  clients' listener listens and a pooled connection runs
//                  "select 1 from rdb$database"; otherwise 503 with the reason
//                  in the same fields ("status":"fail"); 503 with
//                  "status":"draining" while the server drains before a
//                  stop (TdmdmSrvr::BeginDrain). A free open pooled
//                  connection is used first; while none is free and another
//                  slot is being connected, the check answers 503 at once
//                  rather than wait for the database.
//   GET  /metrics  the server's figures in the text exposition format 0.0.4.
//   POST /backup   a backup now, after any running one: 200 {"file":…,"bytes":…},
//                  500 {"error":…}, or 503 {"error":…} when four already wait.
//   GET  /audit    records of the audit trail as JSON lines, newest last,
//                  filtered by the query values from, to, user, client,
//                  function; at most limit (100, up to 1000) after the record
//                  number after; when the page is full, the header X-Audit-Next-After
//                  holds the value of after for the next page. 400 with the
//                  reason as text for a bad value; 500 when the table cannot
//                  be read.
// Another path is answered 404, another method on these paths 405.
//
// Threads: Start and Stop from the data module's Start and Stop (and its
// destructor); requests are answered on this listener's own worker threads,
// one request of a connection at a time. The data module owns the listener
// and outlives it. No lock of this file is held across a database round trip
// (the health check borrows a pooled connection like a remote function).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/http_server.h"

namespace vesk95 {

class TdmdmSrvr;

class TAdminListener {
public:
  explicit TAdminListener(TdmdmSrvr& dm);
  ~TAdminListener();  // Stop()
  TAdminListener(const TAdminListener&) = delete;
  TAdminListener& operator=(const TAdminListener&) = delete;

  // Listens on address and port ("0": a free port). A failure is logged
  // ("Admin listener: " and the reason) and gives false.
  bool Start(const std::string& address, const std::string& port);
  // Stops listening and waits until the open requests are answered.
  void Stop();
  // The port bound while listening, else empty.
  std::string LocalPort() const;

  // The bodies of the answers (for the listener's link; also usable directly).
  // Health gives the status code and sets body.
  int Health(std::string& body);
  std::string Metrics();
  int Backup(std::string& body);
  // Audit gives the status code, sets body and the next page's "after" (0: none).
  int Audit(const TRtcRequest& request, std::string& body, std::int64_t& next);

private:
  class TLink;
  TdmdmSrvr& FDm;
  std::unique_ptr<TRtcHttpServer> FServer;
  std::unique_ptr<TLink> FLink;
};

// The text as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);

}  // namespace vesk95
