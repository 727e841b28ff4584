// End-to-end tests of the admin listener: a data module serving the test
// database with an admin port, calls over real HTTP on loopback, /metrics
// scraped and read with Debian's parser of the text format (python3); and,
// with a relay in front of the Firebird server, what clients and operators see
// while the database stops answering new connections.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "base/log.h"
#include "fixtures/tcp_relay.h"
#include "service/remote_functions.h"
#include "tests/service/test_server.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using asio::ip::tcp;
using testing::ErrorMessage;
using testing::NewCall;
using testing::TestServer;

struct RawReply {
  int status = 0;  // 0: closed without an answer
  std::string headers;  // lower-cased header block
  std::string body;
};

// One request on its own connection, read to the end (the request asks the
// server to close).
RawReply Request(const std::string& port, const std::string& method, const std::string& path) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))));
  const std::string request = method + " " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  std::string all;
  char buffer[8192];
  boost::system::error_code ec;
  while (!ec) all.append(buffer, socket.read_some(asio::buffer(buffer), ec));
  RawReply reply;
  const auto end = all.find("\r\n\r\n");
  if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
  reply.status = std::stoi(all.substr(9, 3));
  reply.headers = all.substr(0, end);
  for (char& c : reply.headers)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  reply.body = all.substr(end + 4);
  return reply;
}

// The samples of a scrape as the format's parser reads them:
// "name{label="value",...}" (labels sorted) → value.
std::map<std::string, double> ParseMetrics(const std::string& text, const fs::path& folder) {
  const fs::path scrape = folder / "scrape.txt";
  const fs::path script = folder / "parse_metrics.py";
  std::ofstream(scrape, std::ios::binary) << text;
  std::ofstream(script) << "import sys\n"
                           "from prometheus_client.parser import text_string_to_metric_families\n"
                           "for family in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
                           "    for s in family.samples:\n"
                           "        labels = ','.join('%s=\"%s\"' % kv for kv in sorted(s.labels.items()))\n"
                           "        print('%s{%s} %r' % (s.name, labels, s.value))\n"
                           "print('END')\n";
  // Debian's interpreter, which the packaged parser belongs to.
  const std::string command = "/usr/bin/python3 " + script.string() + " " + scrape.string() + " 2>&1";
  std::map<std::string, double> samples;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return samples;
  }
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("END\n"), std::string::npos) << output;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const auto blank = line.rfind(' ');
    if (blank != std::string::npos && line != "END") samples[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
  }
  return samples;
}

// The sample's value; a missing sample fails the test and gives -1.
double Sample(const std::map<std::string, double>& samples, const std::string& key) {
  const auto it = samples.find(key);
  EXPECT_NE(it, samples.end()) << key;
  return it == samples.end() ? -1 : it->second;
}

std::unique_ptr<TestServer> StartWithAdmin(std::string adminPort = "0") {
  TServerSettings settings;
  settings.AdminPort = std::move(adminPort);
  return TestServer::Start("", {}, settings);
}

TEST(AdminListenerTest, CountsCallsAndTrafficOfTheClientsPortOnly) {
  auto server = StartWithAdmin();
  const std::string admin = server->dm().AdminPort();
  const std::string clients = server->url().port;
  ASSERT_FALSE(admin.empty());
  ASSERT_NE(admin, clients);

  // The clients' port knows nothing of the admin paths: it closes unanswered.
  EXPECT_EQ(Request(clients, "GET", "/health").status, 0);
  EXPECT_EQ(Request(clients, "GET", "/metrics").status, 0);

  auto ok = NewCall(u"select");
  ok->setAsText(u"table", u"select 1 from rdb$database");
  EXPECT_EQ(ErrorMessage(server->Call(*ok).get()), "(no error)");
  auto badSql = NewCall(u"select");
  badSql->setAsText(u"table", u"select nothing from no_such_table");
  EXPECT_NE(ErrorMessage(server->Call(*badSql).get()), "(no error)");
  auto noParam = NewCall(u"runsql");
  EXPECT_EQ(ErrorMessage(server->Call(*noParam).get()), "Table parameter required");

  const RawReply health = Request(admin, "GET", "/health");
  EXPECT_EQ(health.status, 200) << health.body;
  EXPECT_EQ(health.body, R"({"status":"ok","listening":true,"database":"ok"})");
  EXPECT_NE(health.headers.find("content-type: application/json"), std::string::npos) << health.headers;

  const RawReply backup = Request(admin, "POST", "/backup");
  if (backup.status == 200) {
    EXPECT_NE(backup.body.find("\"file\":"), std::string::npos) << backup.body;
    EXPECT_NE(backup.body.find("\"bytes\":"), std::string::npos) << backup.body;
  } else {
    EXPECT_EQ(backup.status, 500) << backup.body;
    EXPECT_EQ(backup.body.rfind("{\"error\":\"", 0), 0u) << backup.body;
  }

  const RawReply scrape = Request(admin, "GET", "/metrics");
  ASSERT_EQ(scrape.status, 200);
  EXPECT_NE(scrape.headers.find("content-type: text/plain; version=0.0.4"), std::string::npos) << scrape.headers;
  const auto m = ParseMetrics(scrape.body, server->database().folder());

  EXPECT_EQ(Sample(m, R"(vesk95_function_calls_total{function="select",outcome="ok"})"), 1);
  EXPECT_EQ(Sample(m, R"(vesk95_function_calls_total{function="select",outcome="error"})"), 1);
  EXPECT_EQ(Sample(m, R"(vesk95_function_calls_total{function="runsql",outcome="error"})"), 1);
  EXPECT_EQ(Sample(m, R"(vesk95_function_calls_total{function="runsql",outcome="ok"})"), 0);
  EXPECT_EQ(Sample(m, R"(vesk95_function_calls_total{function="getid",outcome="ok"})"), 0);
  EXPECT_EQ(Sample(m, R"(vesk95_function_call_duration_seconds_count{function="select"})"), 2);
  EXPECT_EQ(Sample(m, R"(vesk95_function_call_duration_seconds_bucket{function="select",le="+Inf"})"), 2);
  EXPECT_GT(Sample(m, R"(vesk95_function_call_duration_seconds_sum{function="select"})"), 0);
  // Only the failing SQL is a database error; a missing parameter is not.
  EXPECT_EQ(Sample(m, "vesk95_database_errors_total{}"), 1);
  // The ok select was prepared; the setting is shown beside the counts.
  EXPECT_GE(Sample(m, "vesk95_statements_prepared_total{}"), 1);
  EXPECT_GE(Sample(m, "vesk95_statements_reused_total{}"), 0);
  EXPECT_EQ(Sample(m, "vesk95_statement_cache_size{}"), 32);
  // Three calls answered on the clients' port; the admin requests are not its traffic.
  EXPECT_EQ(Sample(m, R"(vesk95_http_requests_total{code="200"})"), 3);
  EXPECT_EQ(Sample(m, "vesk95_http_requests_unanswered_total{}"), 2);
  EXPECT_GT(Sample(m, "vesk95_http_received_bytes_total{}"), 0);
  EXPECT_GT(Sample(m, "vesk95_http_sent_bytes_total{}"), 0);
  EXPECT_EQ(Sample(m, "vesk95_pool_slots{}"), kPoolSize);
  EXPECT_EQ(Sample(m, "vesk95_pool_slots_in_use{}"), 0);
  EXPECT_GE(Sample(m, "vesk95_sessions{}"), 0);
  EXPECT_EQ(Sample(m, "vesk95_backups_done_total{}") + Sample(m, "vesk95_backups_failed_total{}"), 1);
  EXPECT_EQ(Sample(m, "vesk95_backups_done_total{}") == 1, backup.status == 200);
  EXPECT_GT(Sample(m, "vesk95_process_resident_memory_bytes{}"), 0);
  EXPECT_GT(Sample(m, "vesk95_process_threads{}"), 1);
  EXPECT_GT(Sample(m, "vesk95_process_open_fds{}"), 2);

  // Other paths and methods.
  const struct {
    const char* method;
    const char* path;
    int status;
  } refused[] = {{"GET", "/", 404}, {"GET", "/biolife", 404}, {"POST", "/metrics", 405},
                 {"POST", "/health", 405}, {"GET", "/backup", 405}};
  for (const auto& r : refused)
    EXPECT_EQ(Request(admin, r.method, r.path).status, r.status) << r.method << " " << r.path;

  // The clients' listener stopped: health fails and says why.
  server->dm().httpSERVER().StopListen();
  const RawReply down = Request(admin, "GET", "/health");
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.body, R"({"status":"fail","listening":false,"database":"ok"})");
}

// A database the pool cannot open: 503 with the database's reason, and no
// password in it. Embedded (no database file beside the program) and, with
// VESK95_TEST_FBSERVER set, through the Firebird server (a server.txt naming
// a file that does not exist).
// VESK95_STATEMENT_CACHE reaches the pooled connections: with statements kept,
// the same call again reuses its statement; with none kept, every call prepares.
TEST(AdminListenerTest, StatementCacheSettingReachesThePooledConnections) {
  for (const int kept : {32, 0}) {
    SCOPED_TRACE(kept);
    TServerSettings settings;
    settings.AdminPort = "0";
    settings.StatementCache = kept;
    auto server = TestServer::Start("", {}, settings);
    const std::string admin = server->dm().AdminPort();
    auto select = NewCall(u"select");
    select->setAsText(u"table", u"select MA_DV2 from DMDV2 order by MA_DV2");
    // Scraped raw between the calls, parsed afterwards: the calls follow each
    // other closely, well within a kept statement's age limit.
    EXPECT_EQ(ErrorMessage(server->Call(*select).get()), "(no error)");
    const RawReply first = Request(admin, "GET", "/metrics");
    EXPECT_EQ(ErrorMessage(server->Call(*select).get()), "(no error)");
    const RawReply second = Request(admin, "GET", "/metrics");
    const auto before = ParseMetrics(first.body, server->database().folder());
    const auto after = ParseMetrics(second.body, server->database().folder());
    const double prepared = Sample(after, "vesk95_statements_prepared_total{}") -
                            Sample(before, "vesk95_statements_prepared_total{}");
    const double reused =
        Sample(after, "vesk95_statements_reused_total{}") - Sample(before, "vesk95_statements_reused_total{}");
    if (kept > 0) {
      EXPECT_EQ(prepared, 0);
      EXPECT_GE(reused, 1);
    } else {
      EXPECT_GE(prepared, 1);
      EXPECT_EQ(reused, 0);
    }
    EXPECT_EQ(Sample(after, "vesk95_statement_cache_size{}"), kept);
  }
}

TEST(AdminListenerTest, HealthFailsWhileTheDatabaseIsUnreachable) {
  for (const bool viaServer : {false, true}) {
    const std::string host = testing::TestServerHost();
    if (viaServer && host.empty()) continue;
    SCOPED_TRACE(viaServer ? "Firebird server" : "embedded");
    const fs::path folder = fs::temp_directory_path() / ("vesk95-admin-" + std::to_string(::getpid()) +
                                                        (viaServer ? "-server" : "-embedded"));
    fs::remove_all(folder);
    fs::create_directories(folder);
    TServerSettings settings;
    settings.Port = "0";
    settings.AdminPort = "0";
    settings.DbPassword = viaServer ? testing::TestServerPassword() : "Secret-Pw-9";
    if (viaServer)
      std::ofstream(folder / "server.txt") << "SERVERIP:" << host << "\r\nSERVERPATH:" << (folder / "absent").string()
                                           << "/\r\n";
    SetLogProgramPath(folder / "vesk95-server");
    EnableLogging();
    {
      TdmdmSrvr dm([](const std::string&, const std::string&) {}, folder / "vesk95-server", settings);
      dm.Start();
      ASSERT_TRUE(dm.httpSERVER().isListening());
      const RawReply health = Request(dm.AdminPort(), "GET", "/health");
      EXPECT_EQ(health.status, 503) << health.body;
      EXPECT_EQ(health.body.rfind(R"({"status":"fail","listening":true,"database":"EDatabaseError: )", 0), 0u)
          << health.body;
      EXPECT_NE(health.body.find("MORVA.FDB"), std::string::npos) << health.body;
      EXPECT_EQ(health.body.find(settings.DbPassword), std::string::npos) << health.body;
    }
    DisableLogging();
    fs::remove_all(folder);
  }
}

// How long f takes.
template <typename F>
std::chrono::milliseconds Timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// The Firebird server behind a relay on 127.0.0.2:3050 (server.txt names
// 127.0.0.2) that stops forwarding new connections. Only the call that must
// open a new pooled connection waits, one connect time-out; calls on open
// connections, give-backs, /health and /metrics answer at once; when the relay
// forwards again the server serves without a restart.
TEST(AdminListenerTest, ADatabaseThatStopsAnsweringDelaysOnlyTheCallThatConnects) {
  const std::string host = testing::TestServerHost();
  if (host.empty()) GTEST_SKIP() << "VESK95_TEST_FBSERVER is not set";
  testing::TcpRelay relay("127.0.0.2", 3050, host, 3050);
  TServerSettings settings;
  settings.AdminPort = "0";
  settings.DbConnectTimeout = 2;
  const auto timeout = std::chrono::seconds(settings.DbConnectTimeout);
  const auto prompt = std::chrono::milliseconds(100);
  auto server = TestServer::Start(host, {}, settings, "127.0.0.2");
  TdmdmSrvr& dm = server->dm();
  const std::string admin = dm.AdminPort();
  auto select = NewCall(u"select");
  select->setAsText(u"table", u"select 1 from rdb$database");

  // Slots 0 and 1 open, with the statements below prepared on them (the
  // bound is on waiting, not on preparing); then both lent: the next call
  // must connect slot 2.
  TConnectionLease a = LeaseConnection(dm);
  ASSERT_TRUE(a);
  EXPECT_EQ(testing::QueryText(a.Connection(), "select 2 from rdb$database"), "2");
  EXPECT_EQ(ErrorMessage(server->Call(*select).get()), "(no error)");
  EXPECT_EQ(Request(admin, "GET", "/health").status, 200);
  TConnectionLease b = LeaseConnection(dm);
  ASSERT_TRUE(b);
  EXPECT_EQ(b.ConnID(), 1);
  relay.Hang();

  std::string waitingError;
  std::chrono::milliseconds waited{0};
  std::thread waiting([&] { waited = Timed([&] { waitingError = ErrorMessage(server->Call(*select).get()); }); });
  const auto connecting = [&] { return dm.ConnectionPool()->counts().connecting == 1; };
  for (int i = 0; i < 2000 && !connecting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(connecting());

  std::chrono::milliseconds slowest{0};
  std::string each;
  auto check = [&](auto&& f) {
    const auto took = Timed(f);
    slowest = std::max(slowest, took);
    each += " " + std::to_string(took.count());
  };
  RawReply busy, metrics, healthy;
  std::string onOpenSlot;
  check([&] { busy = Request(admin, "GET", "/health"); });  // no free open slot, one connecting
  check([&] { metrics = Request(admin, "GET", "/metrics"); });
  check([&] { b.giveBack(); });
  check([&] { onOpenSlot = ErrorMessage(server->Call(*select).get()); });  // slot 1, open
  check([&] { healthy = Request(admin, "GET", "/health"); });
  check([&] { EXPECT_EQ(testing::QueryText(a.Connection(), "select 2 from rdb$database"), "2"); });
  EXPECT_LT(slowest, prompt);
  std::cout << "[ timing   ] answers while a connect hangs (ms):" << each << "\n";

  EXPECT_EQ(busy.status, 503) << busy.body;
  EXPECT_NE(busy.body.find("1 being connected to the database"), std::string::npos) << busy.body;
  EXPECT_EQ(metrics.status, 200);
  const auto m = ParseMetrics(metrics.body, server->database().folder());
  EXPECT_EQ(Sample(m, "vesk95_pool_slots_connecting{}"), 1);
  EXPECT_EQ(Sample(m, "vesk95_pool_slots_in_use{}"), 3);
  EXPECT_EQ(onOpenSlot, "(no error)");
  EXPECT_EQ(healthy.status, 200) << healthy.body;

  waiting.join();
  std::cout << "[ timing   ] the call that connects failed after " << waited.count() << " ms\n";
  EXPECT_GE(waited, timeout - std::chrono::milliseconds(100));
  EXPECT_LT(waited, 2 * timeout);  // one try
  EXPECT_NE(waitingError, "(no error)");
  EXPECT_NE(waitingError, kNoFreeConnectionMessage);
  EXPECT_EQ(server->CountLogLines("Error:" + waitingError), 1) << waitingError;

  // Forwarding again: with slots 0 and 1 lent, the call connects slot 2 and is answered.
  relay.Forward();
  b = LeaseConnection(dm);
  ASSERT_EQ(b.ConnID(), 1);
  EXPECT_EQ(ErrorMessage(server->Call(*select).get()), "(no error)");
  EXPECT_EQ(dm.ConnectionPool()->counts().filled, 3);
  EXPECT_EQ(Request(admin, "GET", "/health").status, 200);
}

// A failure that came from the database counts once in
// vesk95_database_errors_total, whatever class the function raised it as and
// however many layers it passed; other failures do not count.
TEST(AdminListenerTest, DatabaseErrorsAreCountedByCause) {
  auto server = StartWithAdmin();
  const std::string admin = server->dm().AdminPort();
  const auto databaseErrors = [&] {
    const RawReply scrape = Request(admin, "GET", "/metrics");
    EXPECT_EQ(scrape.status, 200);
    return Sample(ParseMetrics(scrape.body, server->database().folder()), "vesk95_database_errors_total{}");
  };
  const auto call = [](std::u16string_view name, std::initializer_list<std::pair<std::u16string, std::u16string>> texts) {
    auto c = NewCall(name);
    for (const auto& [field, text] : texts) c->setAsText(field, text);
    return c;
  };
  const auto raisingProc = [&] {
    auto c = call(u"ExecProc", {{u"procname", u"SP_XOA_TS"}});
    testing::AddQpara(*c, u"qpara",
                      {{u"MA_DV2", TVariant::FromUString(u"AE1")}, {u"MA_TS0", TVariant::FromInt32(5)}});
    return c;
  };
  // select's table is a nested runsql that fails: the outer select never runs.
  const auto nestedFailure = [&] {
    auto c = NewCall(u"select");
    c->SetObject(u"table", call(u"runsql", {{u"table", u"update NO_SUCH_TABLE_AE set X = 1"}}));
    return c;
  };

  const struct {
    const char* what;
    std::unique_ptr<TRtcFunctionInfo> call;
    std::string messageStart;  // of the error the client gets; empty: no error
    int counted;
  } cases[] = {
      {"select, the engine's error as it is", call(u"select", {{u"table", u"select X from NO_SUCH_TABLE_AE"}}),
       "Dynamic SQL Error", 1},
      {"runsql, re-raised as a plain error", call(u"runsql", {{u"table", u"delete from NO_SUCH_TABLE_AE"}}),
       "Dynamic SQL Error", 1},
      {"ExecProc, the procedure's exception reworded", raisingProc(), "Lỗi: ", 1},
      {"getid, an unknown sequence reworded", call(u"getid", {{u"seqname", u"NO_SUCH_SEQ_AE"}}), "Lỗi: ", 1},
      {"a nested call's failure", nestedFailure(), "Dynamic SQL Error", 1},
      {"getid, a name refused before the database", call(u"getid", {{u"seqname", u"A;B"}}),
       "Lỗi: Invalid sequence name", 0},
      {"runsql without its statement", call(u"runsql", {}), "Table parameter required", 0},
      {"multi_select, a failing later statement left out",
       call(u"multi_select", {{u"sql1", u"select 1 from rdb$database"}, {u"sql2", u"select X from NO_SUCH_TABLE_AE"}}),
       "", 0},
  };
  double before = databaseErrors();
  EXPECT_EQ(before, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = ErrorMessage(server->Call(*c.call).get());
    if (c.messageStart.empty())
      EXPECT_EQ(message, "(no error)");
    else
      EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << message;
    const double now = databaseErrors();
    EXPECT_EQ(now - before, c.counted);
    before = now;
  }
}

TEST(AdminListenerTest, AnAdminPortInUseLeavesTheClientsListenerServing) {
  asio::io_context ioc;
  tcp::acceptor taken(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto server = StartWithAdmin(std::to_string(taken.local_endpoint().port()));
  EXPECT_TRUE(server->dm().httpSERVER().isListening());
  EXPECT_EQ(server->dm().AdminPort(), "");
  EXPECT_EQ(server->CountLogLines("Admin listener: ERtcSocketError>Error binding to port"), 1);
  auto ok = NewCall(u"select");
  ok->setAsText(u"table", u"select 1 from rdb$database");
  EXPECT_EQ(ErrorMessage(server->Call(*ok).get()), "(no error)");
}

}  // namespace
}  // namespace vesk95
