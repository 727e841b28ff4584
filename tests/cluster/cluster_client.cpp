// Clients of tests/cluster/cluster_test.sh: client threads, each with one
// keep-alive connection to the balancer and one session at a time, calling
// select, getid and UID (one inserted row of TS_KHAC per call, unit CL-<client>,
// MA_TS0 counting up across the client's sessions) for a given time.
//
//   cluster_client URL CLIENTS SECONDS OUTDIR
//
// The clients stop after SECONDS or at SIGTERM or SIGINT, whichever comes first.
//
// A session is opened with ID=NEW and Logon2. Every answer names the server
// that gave it (the balancer's header X-Server, "app" and the server's tag):
// a call of a session answered by a server whose tag is not the session's is
// "misrouted". A 410 answer ends the session: the client opens a new one and
// goes on with its next call. Any other failure (no answer, another status, an
// error value) is an error; the outcome of such an insert is unknown, so only
// inserts answered with true count as acknowledged.
//
// Writes OUTDIR/events.tsv (time, client, event, detail: "open ID SERVER",
// "410 TAG SERVER", "error FUNCTION TEXT", "misrouted TAG SERVER") and
// OUTDIR/inserts.tsv (unit, MA_TS0 of every acknowledged insert); prints the
// totals. Threads share nothing but the stop flag; each keeps its own lists,
// written at the end.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/text.h"
#include "tools/call_values.h"
#include "tools/http_client.h"
#include "values/dataset.h"
#include "values/function_info.h"
#include "values/value.h"

namespace {

using namespace vesk95;
namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct TAnswer {
  int status = 0;
  std::string body, cookieId, server;
};

// One keep-alive connection; a new one when the balancer closed it.
class TConnection {
public:
  explicit TConnection(const TCallUrl& url) : FUrl(url) {}

  // Raises on a network failure (after one new connection when a kept one
  // turned out closed before anything came back).
  TAnswer Post(const std::string& id, const std::string& body) {
    for (int attempt = 0;; ++attempt) {
      const bool fresh = !FStream;
      try {
        if (!FStream) Connect();
        http::request<http::string_body> req(http::verb::post, FUrl.path + "?ID=" + id, 11);
        req.set(http::field::host, FUrl.host + ":" + FUrl.port);
        req.keep_alive(true);
        req.body() = body;
        req.prepare_payload();
        http::write(*FStream, req);
        http::response_parser<http::string_body> parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        http::read(*FStream, FBuffer, parser);
        auto& res = parser.get();
        TAnswer answer;
        answer.status = static_cast<int>(res.result_int());
        answer.server = std::string(res["X-Server"]);
        for (const auto& field : res) {
          if (field.name() != http::field::set_cookie) continue;
          const std::string value(field.value());
          if (value.rfind("ID=", 0) == 0) answer.cookieId = value.substr(3);
        }
        if (!res.keep_alive()) FStream.reset();
        answer.body = std::move(res.body());
        return answer;
      } catch (const beast::system_error&) {
        FStream.reset();
        FBuffer.clear();
        if (fresh || attempt > 0) throw;
      }
    }
  }

private:
  void Connect() {
    tcp::resolver resolver(FIo);
    FStream.emplace(FIo);
    FStream->connect(resolver.resolve(FUrl.host, FUrl.port));
    FStream->socket().set_option(tcp::no_delay(true));
  }

  TCallUrl FUrl;
  asio::io_context FIo;
  std::optional<beast::tcp_stream> FStream;
  beast::flat_buffer FBuffer;
};

std::unique_ptr<TRtcFunctionInfo> NewCall(std::u16string_view name) {
  auto call = std::make_unique<TRtcFunctionInfo>();
  call->setFunctionName(std::u16string(name));
  return call;
}

std::string Logon2Body() {
  auto call = NewCall(u"Logon2");
  call->setAsText(u"UName", u"admin");
  call->setAsText(u"MA_DV2", u"DV01");
  call->setAsText(u"UPass", u"admin123");
  return EncodeValue(*call);
}

std::string SelectBody() {
  auto call = NewCall(u"select");
  call->setAsText(u"table", u"select MA_DV2, TEN_DV2 from DMDV2 where MA_DV2 = 'DV01'");
  return EncodeValue(*call);
}

std::string GetIdBody() {
  auto call = NewCall(u"getid");
  call->setAsText(u"seqname", u"GEN_TAISAN");
  return EncodeValue(*call);
}

std::string Unit(int client) { return "CL-" + std::to_string(client); }

std::string UidBody(int client, int key) {
  auto list = std::make_unique<TRtcArray>();
  TRtcArray* actions = list->NewArray(0);
  TRtcDataSet* rows = list->NewDataSet(1);
  rows->SetField(u"MA_DV2", ft_WideString, 20);
  rows->SetField(u"MA_TS0", ft_Integer);
  rows->SetField(u"TEN_TS", ft_WideString, 200);
  actions->setAsInteger(0, rds_Insert);
  rows->Append();
  rows->setAsText(u"MA_DV2", Utf8ToUtf16(Unit(client)));
  rows->setAsInteger(u"MA_TS0", key);
  rows->setAsText(u"TEN_TS", u"Bàn làm việc");
  auto call = NewCall(u"UID");
  call->setAsText(u"table", u"TS_KHAC");
  call->SetObject(u"change_data", std::move(list));
  call->setAsText(u"KeyFields", u"MA_DV2,MA_TS0");
  return EncodeValue(*call);
}

// Empty when the answer is one value of the expected type.
std::string Problem(const TAnswer& answer, TRtcValueTypes expected) {
  if (answer.status != 200) return "HTTP status " + std::to_string(answer.status);
  auto values = DecodeResponseBody(answer.body);
  if (values.size() != 1) return std::to_string(values.size()) + " values in the answer";
  const TRtcValue& v = *values.front();
  if (v.isType() == rtc_Exception)
    return Utf16ToUtf8(static_cast<const TRtcExceptionValue*>(v.GetObject())->ErrorMessage());
  if (v.isType() != expected) return "answer of type " + std::to_string(static_cast<int>(v.isType()));
  if (expected == rtc_Boolean && !v.asBoolean()) return "false";
  return {};
}

double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The tag a server name "appXY" stands for.
std::string TagOf(const std::string& server) { return server.size() > 3 ? server.substr(3) : server; }

struct TClientRecord {
  long calls = 0, gone = 0, errors = 0, misrouted = 0;
  std::vector<std::string> events;
  std::vector<int> inserted;
};

void RunClient(const TCallUrl& url, int client, const std::atomic<bool>& stop, TClientRecord& rec) {
  TConnection conn(url);
  char line[512];
  auto event = [&](const char* what, const std::string& detail) {
    std::snprintf(line, sizeof line, "%.3f\t%d\t%s\t%s", Now(), client, what, detail.c_str());
    rec.events.emplace_back(line);
  };
  std::string id;  // the session; empty: open one first
  int key = 0;
  for (long n = 0; !stop.load(std::memory_order_relaxed);) {
    const bool opening = id.empty();
    const int kind = opening ? -1 : static_cast<int>(n % 3);
    const char* function = opening ? "Logon2" : kind == 0 ? "select" : kind == 1 ? "getid" : "UID";
    const int thisKey = key;
    const std::string body = opening ? Logon2Body() : kind == 0 ? SelectBody() : kind == 1 ? GetIdBody()
                                                                                          : UidBody(client, thisKey);
    const TRtcValueTypes expected = kind == 1 ? rtc_LargeInt : kind == 2 ? rtc_Boolean : rtc_DataSet;
    if (kind == 2) ++key;  // a key is never sent twice, whatever the outcome
    ++rec.calls;
    TAnswer answer;
    try {
      answer = conn.Post(opening ? "NEW" : id, body);
    } catch (const std::exception& e) {
      ++rec.errors;
      event("error", std::string(function) + " " + e.what());
      continue;
    }
    if (!opening && answer.status == 410) {
      ++rec.gone;
      event("410", id.substr(0, 2) + " " + answer.server);
      id.clear();
      continue;
    }
    const std::string problem = Problem(answer, expected);
    if (!problem.empty()) {
      ++rec.errors;
      event("error", std::string(function) + " " + problem + " from " + answer.server);
      continue;
    }
    if (opening) {
      id = answer.cookieId;
      event("open", id + " " + answer.server);
      if (id.size() != 32 || TagOf(answer.server) != id.substr(0, 2)) {
        ++rec.misrouted;
        event("misrouted", id.substr(0, 2) + " " + answer.server);
      }
      continue;
    }
    if (TagOf(answer.server) != id.substr(0, 2)) {
      ++rec.misrouted;
      event("misrouted", id.substr(0, 2) + " " + answer.server);
    }
    if (kind == 2) rec.inserted.push_back(thisKey);
    ++n;
  }
}

int Run(const TCallUrl& url, int clients, int seconds, const std::string& out) {
  // Taken by the wait below, in no other thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::atomic<bool> stop{false};
  std::vector<TClientRecord> records(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back(RunClient, std::cref(url), c, std::cref(stop), std::ref(records[static_cast<std::size_t>(c)]));
  const timespec limit{seconds, 0};
  while (sigtimedwait(&stopSignals, nullptr, &limit) < 0 && errno == EINTR) {
  }
  stop = true;
  for (auto& t : threads) t.join();

  std::ofstream events(out + "/events.tsv"), inserts(out + "/inserts.tsv");
  TClientRecord total;
  for (int c = 0; c < clients; ++c) {
    const TClientRecord& r = records[static_cast<std::size_t>(c)];
    for (const auto& e : r.events) events << e << '\n';
    for (int k : r.inserted) inserts << Unit(c) << '\t' << k << '\n';
    total.calls += r.calls;
    total.gone += r.gone;
    total.errors += r.errors;
    total.misrouted += r.misrouted;
    total.inserted.insert(total.inserted.end(), r.inserted.begin(), r.inserted.end());
  }
  std::printf("calls %ld, 410s %ld, errors %ld, misrouted %ld, acknowledged inserts %zu\n", total.calls,
              total.gone, total.errors, total.misrouted, total.inserted.size());
  return events && inserts ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: cluster_client URL CLIENTS SECONDS OUTDIR\n");
    return 2;
  }
  const int clients = std::atoi(argv[2]), seconds = std::atoi(argv[3]);
  if (clients < 1 || clients > 256 || seconds < 1 || seconds > 3600) {
    std::fprintf(stderr, "CLIENTS must be 1..256 and SECONDS 1..3600\n");
    return 2;
  }
  try {
    return Run(ParseCallUrl(argv[1]), clients, seconds, argv[4]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
