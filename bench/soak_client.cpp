// Load client of bench/soak.sh: client threads, each with one keep-alive HTTP
// connection, calling remote functions of a running server on the demo
// database for a given time, then printing per function the calls, calls/s,
// median and 99th-percentile latency and errors (with the first error's text).
//
//   soak_client mixed URL CLIENTS SECONDS
//       every client cycles through Logon2, select, getid, UID (three inserts
//       and an update in TS_KHAC, unit SOAK-<client>), ExecProc (SP_XOA_TS of
//       an asset that does not exist) and runsql (deleting the client's
//       TS_KHAC rows again), so the database stays the same size
//   soak_client select-getid URL CONNECTIONS SECONDS
//       CONNECTIONS clients calling select and as many calling getid at once
//
// A call counts as an error when the answer is not status 200 with one value
// of the expected type. Threads share nothing but the start time and the
// stop flag; each keeps its own figures, merged at the end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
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
using Clock = std::chrono::steady_clock;

// One keep-alive connection; reconnects when the server closed it.
class TKeepAliveClient {
public:
  explicit TKeepAliveClient(const TCallUrl& url) : FUrl(url) {}

  // Posts the body and returns status and body; raises on network failures
  // that persist after one reconnect.
  std::pair<int, std::string> Post(const std::string& body) {
    // The first failed attempt drops the connection and buffer and tries once more on a fresh
    // connection; a second failure propagates to the caller, which counts it as an error.
    for (int attempt = 0;; ++attempt) {
      try {
        if (!FStream) Connect();
        // Version 11 is HTTP/1.1.
        http::request<http::string_body> req(http::verb::post, FUrl.path, 11);
        req.set(http::field::host, FUrl.host + ":" + FUrl.port);
        req.keep_alive(true);
        req.body() = body;
        req.prepare_payload();
        http::write(*FStream, req);
        http::response_parser<http::string_body> parser;
        // The parser's default body size limit is lifted so large dataset answers are read whole.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        // FBuffer persists between calls because bytes read past one response belong to the next.
        http::read(*FStream, FBuffer, parser);
        auto& res = parser.get();
        const int status = static_cast<int>(res.result_int());
        // When the server announces it will close, the stream is dropped so the next Post
        // reconnects.
        if (!res.keep_alive()) FStream.reset();
        return {status, std::move(res.body())};
      } catch (const beast::system_error&) {
        FStream.reset();
        // Buffered bytes of a broken exchange are discarded so they are not parsed as the next
        // response.
        FBuffer.clear();
        if (attempt > 0) throw;
      }
    }
  }

private:
  // Each client owns its io_context and stream, so threads never share network state.
  void Connect() {
    tcp::resolver resolver(FIo);
    FStream.emplace(FIo);
    FStream->connect(resolver.resolve(FUrl.host, FUrl.port));
    // Disables Nagle's algorithm so small requests go out without delay.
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

// Appends a pname/pvalue record to the call's qpara array, creating the array on the first
// parameter; parameters keep the order of the calls.
void AddParam(TRtcFunctionInfo& call, std::u16string_view pname, const std::u16string& text) {
  TRtcArray* list = call.isType(u"qpara") == rtc_Array ? call.asArray(u"qpara") : call.NewArray(u"qpara");
  TRtcRecord* item = list->NewRecord(list->Count());
  item->setAsText(u"pname", std::u16string(pname));
  item->setAsText(u"pvalue", text);
}

// Same as the text overload, but pvalue is stored as an integer.
void AddParam(TRtcFunctionInfo& call, std::u16string_view pname, int value) {
  TRtcArray* list = call.isType(u"qpara") == rtc_Array ? call.asArray(u"qpara") : call.NewArray(u"qpara");
  TRtcRecord* item = list->NewRecord(list->Count());
  item->setAsText(u"pname", std::u16string(pname));
  item->setAsInteger(u"pvalue", value);
}

std::string Encode(const TRtcFunctionInfo& call) { return EncodeValue(call); }

// The kinds of call, with the body each sends and the answer type it expects.
struct TCallKind {
  // name keys the figures map and is the function name printed in the table.
  std::string name;
  // The value type a correct answer must have; CheckAnswer compares against it.
  TRtcValueTypes expected;
  // The body of the n-th call of client c.
  std::string (*body)(int c, long n);
};

std::string Logon2Body(int, long) {
  auto call = NewCall(u"Logon2");
  call->setAsText(u"UName", u"admin");
  call->setAsText(u"MA_DV2", u"DV01");
  call->setAsText(u"UPass", u"admin123");
  return Encode(*call);
}

// Odd n asks for DV01 and even n for DV02, so consecutive cycles alternate units.
std::string SelectBody(int, long n) {
  auto call = NewCall(u"select");
  call->setAsText(u"table", u"select MA_DV2, TEN_DV2, TEN1, DIA_CHI from DMDV2 where MA_DV2 = :M");
  AddParam(*call, u"M", n % 2 ? u"DV01" : u"DV02");
  return Encode(*call);
}

std::string GetIdBody(int, long) {
  auto call = NewCall(u"getid");
  call->setAsText(u"seqname", u"GEN_TAISAN");
  return Encode(*call);
}

// The unit code is unique per client thread, so each client's inserts and deletes touch only its
// own rows.
std::u16string SoakUnit(int c) { return Utf8ToUtf16("SOAK-" + std::to_string(c)); }

// change_data is an array whose item 0 lists the actions and item 1 holds the rows; each insert
// uses one row, and the update uses two rows for key base, first with the inserted name, then with
// the new one.
std::string UidBody(int c, long n) {
  auto list = std::make_unique<TRtcArray>();
  TRtcArray* actions = list->NewArray(0);
  TRtcDataSet* rows = list->NewDataSet(1);
  rows->SetField(u"MA_DV2", ft_WideString, 20);
  rows->SetField(u"MA_TS0", ft_Integer);
  rows->SetField(u"TEN_TS", ft_WideString, 200);
  auto row = [&](int code, const std::u16string& name) {
    rows->Append();
    rows->setAsText(u"MA_DV2", SoakUnit(c));
    rows->setAsInteger(u"MA_TS0", code);
    rows->setAsText(u"TEN_TS", name);
  };
  // Keys step by three per cycle and wrap after 100000 cycles: n = 5 gives MA_TS0 15, 16 and 17,
  // always below 300000.
  const int base = static_cast<int>(n % 100000) * 3;
  for (int i = 0; i < 3; ++i) {
    actions->setAsInteger(actions->Count(), rds_Insert);
    row(base + i, u"Bàn làm việc");
  }
  actions->setAsInteger(actions->Count(), rds_Update);
  row(base, u"Bàn làm việc");
  row(base, u"Bàn làm việc gỗ");
  auto call = NewCall(u"UID");
  call->setAsText(u"table", u"TS_KHAC");
  call->SetObject(u"change_data", std::move(list));
  call->setAsText(u"KeyFields", u"MA_DV2,MA_TS0");
  return Encode(*call);
}

// MA_TS0 -1 is never written by UidBody, whose codes are all non-negative.
std::string ExecProcBody(int c, long) {
  auto call = NewCall(u"ExecProc");
  call->setAsText(u"procname", u"SP_XOA_TS");
  AddParam(*call, u"MA_DV2", SoakUnit(c));
  AddParam(*call, u"MA_TS0", -1);
  return Encode(*call);
}

// Deletes every row of this client's unit, undoing the cycle's inserts.
std::string RunSqlBody(int c, long) {
  auto call = NewCall(u"runsql");
  call->setAsText(u"table", u"delete from TS_KHAC where MA_DV2 = :M");
  AddParam(*call, u"M", SoakUnit(c));
  return Encode(*call);
}

// The answer type each kind must return: datasets for Logon2 and select, a large integer for
// getid, a boolean for the writing calls.
const TCallKind kLogon2{"Logon2", rtc_DataSet, Logon2Body};
const TCallKind kSelect{"select", rtc_DataSet, SelectBody};
const TCallKind kGetId{"getid", rtc_LargeInt, GetIdBody};
const TCallKind kUid{"UID", rtc_Boolean, UidBody};
const TCallKind kExecProc{"ExecProc", rtc_Boolean, ExecProcBody};
const TCallKind kRunSql{"runsql", rtc_Boolean, RunSqlBody};

struct TFigures {
  std::vector<double> micros;
  long errors = 0;
  std::string firstError;
};

// Returns an empty string for a good answer, otherwise the error text; an exception value from the
// server yields its message.
std::string CheckAnswer(int status, const std::string& body, TRtcValueTypes expected) {
  if (status != 200) return "HTTP status " + std::to_string(status);
  auto values = DecodeResponseBody(body);
  if (values.size() != 1) return std::to_string(values.size()) + " values in the answer";
  const TRtcValue& v = *values.front();
  if (v.isType() == rtc_Exception)
    return Utf16ToUtf8(static_cast<const TRtcExceptionValue*>(v.GetObject())->ErrorMessage());
  if (v.isType() != expected) return "unexpected answer type " + std::to_string(static_cast<int>(v.isType()));
  return {};
}

// Runs one client: the kinds in turn until stop; figures per kind name.
void RunClient(const TCallUrl& url, int id, const std::vector<const TCallKind*>& cycle, const std::atomic<bool>& stop,
               std::map<std::string, TFigures>& figures) {
  TKeepAliveClient client(url);
  // n counts calls over all kinds; the kind is n modulo the cycle length and the body gets the
  // cycle number: with six kinds, call 13 is select in cycle 2.
  for (long n = 0; !stop.load(std::memory_order_relaxed); ++n) {
    const TCallKind& kind = *cycle[static_cast<std::size_t>(n) % cycle.size()];
    const std::string body = kind.body(id, n / static_cast<long>(cycle.size()));
    // The map belongs to this thread alone, so no locking is needed; operator[] creates a kind's
    // figures on its first call.
    TFigures& f = figures[kind.name];
    // Timing starts after encoding, so latency covers the exchange and the answer check.
    const auto t0 = Clock::now();
    std::string error;
    try {
      auto [status, answer] = client.Post(body);
      error = CheckAnswer(status, answer, kind.expected);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Failed calls are timed too and count in calls and percentiles.
    f.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    // The post-increment compares the count before this error, so only the first error's text is
    // kept.
    if (!error.empty() && f.errors++ == 0) f.firstError = error;
  }
}

// nth_element reorders v only partly, putting the chosen element where a sort would; the index is
// p times the count, capped at the last: 200 samples give index 100 for p50 and 198 for p99.
double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
  return v[at];
}

// mixed runs CLIENTS threads with the full cycle; select-getid runs CLIENTS select threads
// followed by CLIENTS getid threads. The thread index serves as the client id.
int Run(const std::string& mode, const TCallUrl& url, int clients, int seconds) {
  std::vector<std::vector<const TCallKind*>> cycles;
  if (mode == "mixed") {
    for (int c = 0; c < clients; ++c) cycles.push_back({&kLogon2, &kSelect, &kGetId, &kUid, &kExecProc, &kRunSql});
  } else {
    for (int c = 0; c < clients; ++c) cycles.push_back({&kSelect});
    for (int c = 0; c < clients; ++c) cycles.push_back({&kGetId});
  }
  std::atomic<bool> stop{false};
  std::vector<std::map<std::string, TFigures>> perThread(cycles.size());
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (std::size_t t = 0; t < cycles.size(); ++t)
    threads.emplace_back(RunClient, std::cref(url), static_cast<int>(t), std::cref(cycles[t]), std::cref(stop),
                         std::ref(perThread[t]));
  // Sleeping until start + SECONDS counts thread start-up in the run; elapsed is taken after join,
  // so rates use the real duration.
  std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  std::map<std::string, TFigures> total;
  for (auto& m : perThread)
    for (auto& [name, f] : m) {
      TFigures& into = total[name];
      into.micros.insert(into.micros.end(), f.micros.begin(), f.micros.end());
      // Threads merge in index order, so the first error reported is that of the lowest-numbered
      // thread with errors of that kind.
      if (into.errors == 0 && f.errors > 0) into.firstError = f.firstError;
      into.errors += f.errors;
    }
  long calls = 0, errors = 0;
  std::printf("%-9s %9s %10s %9s %9s %7s\n", "function", "calls", "calls/s", "p50 ms", "p99 ms", "errors");
  for (auto& [name, f] : total) {
    calls += static_cast<long>(f.micros.size());
    errors += f.errors;
    // Latencies are kept in microseconds and printed in milliseconds.
    const double p50 = Percentile(f.micros, 0.50) / 1000, p99 = Percentile(f.micros, 0.99) / 1000;
    std::printf("%-9s %9zu %10.1f %9.2f %9.2f %7ld\n", name.c_str(), f.micros.size(),
                static_cast<double>(f.micros.size()) / elapsed, p50, p99, f.errors);
  }
  std::printf("all       %9ld %10.1f %9s %9s %7ld\n", calls, static_cast<double>(calls) / elapsed, "", "", errors);
  for (auto& [name, f] : total)
    if (f.errors) std::printf("first %s error: %s\n", name.c_str(), f.firstError.c_str());
  if (mode == "select-getid") {
    // Runs after the table, so entries operator[] may add do not show there; with no select calls
    // the ratio is 0.
    const double ratio = total["select"].micros.empty()
                             ? 0
                             : static_cast<double>(total["getid"].micros.size()) /
                                   static_cast<double>(total["select"].micros.size());
    std::printf("getid/select rate: %.2f (target >= 0.50)\n", ratio);
  }
  // Any error in any call makes the exit status 1.
  return errors ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "mixed") != 0 && std::strcmp(argv[1], "select-getid") != 0)) {
    std::fprintf(stderr, "usage: soak_client mixed|select-getid URL CLIENTS SECONDS\n");
    return 2;
  }
  const int clients = std::atoi(argv[3]), seconds = std::atoi(argv[4]);
  // A non-numeric argument reads as 0 and is rejected here.
  if (clients < 1 || clients > 256 || seconds < 1 || seconds > 24 * 3600) {
    std::fprintf(stderr, "CLIENTS must be 1..256 and SECONDS 1..86400\n");
    return 2;
  }
  try {
    return Run(argv[1], ParseCallUrl(argv[2]), clients, seconds);
  } catch (const std::exception& e) {
    // A bad URL or any other failure during the run exits with status 2, like a usage error.
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
