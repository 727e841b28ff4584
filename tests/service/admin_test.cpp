// End-to-end tests of the admin listener: a data module serving the test
// database with an admin port, calls over real HTTP on loopback, /metrics
// scraped and read with Debian's parser of the text format (python3).
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/log.h"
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
