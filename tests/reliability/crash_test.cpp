// Crash consistency of the real server program: clients write through UID
// change lists and a many-row stored procedure, the program is killed with
// SIGKILL while calls are in flight, and after a restart every acknowledged
// change must be there, no unacknowledged change list may show anything but a
// prefix of its changes, no procedure may show part of its work, and the
// engine's full validation must find the database file clean.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "call_errors.h"
#include "fixtures/test_database.h"
#include "platform/db/connection.h"
#include "platform/db/script.h"
#include "base/text.h"
#include "test_files.h"
#include "test_program.h"
#include "tools/call_values.h"
#include "tools/http_client.h"
#include "values/dataset.h"
#include "values/function_info.h"
#include "values/value.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Accepts;
using testing::ChildLeakOptions;
using testing::FreePort;
using testing::ReadAll;
using testing::Spawn;
using testing::WaitExit;
using testing::WaitFor;

constexpr int kClients = 4;
constexpr int kAcknowledgedBeforeKill = 40;
constexpr int kStocktakeItems = 150;  // rows written by one SP_KIEM_KE call, before its total row
constexpr int kMaxCallsPerClient = 2000;

// One change list over TS_KHAC for the unit: three inserts (MA_TS0 1..3), then
// an update of the first row's name. Applied in order, one commit per change.
std::unique_ptr<TRtcFunctionInfo> ChangeListCall(const std::u16string& unit) {
  auto list = std::make_unique<TRtcArray>();
  TRtcArray* actions = list->NewArray(0);
  TRtcDataSet* rows = list->NewDataSet(1);
  rows->SetField(u"MA_DV2", ft_WideString, 20);
  rows->SetField(u"MA_TS0", ft_Integer);
  rows->SetField(u"TEN_TS", ft_WideString, 200);
  auto row = [&](int code, const std::u16string& name) {
    rows->Append();
    rows->setAsText(u"MA_DV2", unit);
    rows->setAsInteger(u"MA_TS0", code);
    rows->setAsText(u"TEN_TS", name);
  };
  for (int code = 1; code <= 3; ++code) {
    actions->setAsInteger(actions->Count(), rds_Insert);
    row(code, u"hàng " + Utf8ToUtf16(std::to_string(code)));
  }
  actions->setAsInteger(actions->Count(), rds_Update);
  row(1, u"hàng 1");
  row(1, u"hàng 1 đã sửa");

  auto call = std::make_unique<TRtcFunctionInfo>();
  call->setFunctionName(u"UID");
  call->setAsText(u"table", u"TS_KHAC");
  call->SetObject(u"change_data", std::move(list));
  call->setAsText(u"KeyFields", u"MA_DV2,MA_TS0");
  return call;
}

std::unique_ptr<TRtcFunctionInfo> StocktakeCall(const std::u16string& unit) {
  auto call = std::make_unique<TRtcFunctionInfo>();
  call->setFunctionName(u"ExecProc");
  call->setAsText(u"procname", u"SP_KIEM_KE");
  TRtcArray* qpara = call->NewArray(u"qpara");
  TRtcRecord* name = qpara->NewRecord(0);
  name->setAsText(u"pname", u"MA_DV2");
  name->setAsText(u"pvalue", unit);
  TRtcRecord* count = qpara->NewRecord(1);
  count->setAsText(u"pname", u"SO_DONG");
  count->setAsInteger(u"pvalue", kStocktakeItems);
  return call;
}

// The one value of a 200 answer; raises ECallClientError for anything else.
std::unique_ptr<TRtcValue> CallServer(const TCallUrl& url, const TRtcFunctionInfo& call) {
  const THttpReply reply = SendHttp(url, {}, EncodeValue(call));
  if (reply.status != 200) throw ECallClientError("HTTP status " + std::to_string(reply.status));
  auto values = DecodeResponseBody(reply.body);
  if (values.size() != 1) throw ECallClientError("not one value in the answer");
  return std::move(values.front());
}

// The lines of a validation report that count errors. A process that dies
// with transactions open leaves pages they had allocated unlinked ("orphan")
// and may leave a pointer page's full/swept bits behind its data pages; the
// engine counts both as warnings, harmless and tidied by the next repair run.
// Everything else it reports is an error.
std::string ValidationErrors(const std::string& report) {
  std::string errors;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line == "Summary of validation errors") continue;
    if (line.find("Number of ") != std::string::npos && line.find(" warnings") != std::string::npos) continue;
    errors += line + "\n";
  }
  return errors;
}

struct TIssuedCall {
  std::u16string unit;  // "C…" for a change list, "P…" for a stocktake
  bool acknowledged = false;
};

class CrashTest : public ::testing::Test {
protected:
  void SetUp() override {
    database = testing::TestDatabase::Create();
    app = database->folder();
    fs::create_directories(app / "DATA");
    fs::rename(database->path(), DataFile());
    program = app / "vesk95-server";
    fs::copy_file(VESK95_SERVER_PROGRAM, program);
  }
  void TearDown() override { testing::KillChild(pid); }

  fs::path DataFile() const { return app / "DATA" / "MORVA.FDB"; }


  // Starts the program in desktop mode without a display and waits until it accepts connections.
  void StartServer() {
    url.port = FreePort();
    std::map<std::string, std::string> env = {{"VESK95_PORT", url.port}, {"LSAN_OPTIONS", ChildLeakOptions(app)}};
    env.insert(extraEnv.begin(), extraEnv.end());
    pid = Spawn({program.string()}, env, app / "server.out");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return Accepts(url.port); }, 60s)) << ReadAll(app / "server.out");
  }

  // Every TS_KHAC row of the units written here: unit → MA_TS0 → (TEN_TS, SO_LUONG).
  std::map<std::u16string, std::map<int, std::pair<std::u16string, int>>> Rows() {
    TRtcFunctionInfo call;
    call.setFunctionName(u"select");
    call.setAsText(u"table",
                   u"select MA_DV2, MA_TS0, TEN_TS, SO_LUONG from TS_KHAC "
                   u"where MA_DV2 starting with 'C-' or MA_DV2 starting with 'P-'");
    auto result = CallServer(url, call);
    std::map<std::u16string, std::map<int, std::pair<std::u16string, int>>> rows;
    TRtcDataSet* ds = result->asDataSet();
    EXPECT_NE(ds, nullptr) << ErrorText(*result);
    if (!ds) return rows;
    for (ds->First(); !ds->Eof(); ds->Next())
      rows[ds->asText(u"MA_DV2")][ds->asInteger(u"MA_TS0")] = {ds->asText(u"TEN_TS"), ds->asInteger(u"SO_LUONG")};
    return rows;
  }

  // Clients alternate change lists and stocktakes, each with names of its own,
  // until the program is killed with calls in flight; issued tells every call
  // and whether it was acknowledged. Returns once the program has ended.
  void RunClientsAndKill(std::vector<TIssuedCall>& issued) {
    std::mutex lock;
    std::condition_variable changed;
    int acknowledged = 0, inFlight = 0;
    std::vector<std::string> failures;
    bool killed = false;

    auto client = [&](int id) {
      for (int n = 0; n < kMaxCallsPerClient; ++n) {
        const bool changeList = (n + id) % 2 == 0;
        const std::u16string unit =
            Utf8ToUtf16((changeList ? "C-" : "P-") + std::to_string(id) + "-" + std::to_string(n));
        std::size_t index;
        {
          std::lock_guard<std::mutex> guard(lock);
          if (killed) return;
          index = issued.size();
          issued.push_back({unit});
          ++inFlight;
        }
        changed.notify_all();
        std::unique_ptr<TRtcValue> answer;
        try {
          answer = CallServer(url, changeList ? *ChangeListCall(unit) : *StocktakeCall(unit));
        } catch (const std::exception& e) {
          // After the kill, failing to connect or to read an answer is expected.
          {
            std::lock_guard<std::mutex> guard(lock);
            --inFlight;
            if (!killed) failures.push_back(Utf16ToUtf8(unit) + ": " + e.what());
          }
          changed.notify_all();
          return;
        }
        {
          std::lock_guard<std::mutex> guard(lock);
          --inFlight;
          if (answer->isType() == rtc_Boolean && answer->asBoolean()) {
            issued[index].acknowledged = true;
            ++acknowledged;
          } else {
            failures.push_back(Utf16ToUtf8(unit) + ": " + ErrorText(*answer));
          }
        }
        changed.notify_all();
      }
    };
    std::vector<std::thread> clients;
    for (int id = 0; id < kClients; ++id) clients.emplace_back(client, id);

    {
      std::unique_lock<std::mutex> guard(lock);
      const bool ready = changed.wait_for(guard, 180s, [&] {
        return (acknowledged >= kAcknowledgedBeforeKill && inFlight >= 2) || !failures.empty();
      });
      killed = true;
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
      if (!ready || !failures.empty()) {
        guard.unlock();
        for (auto& t : clients) t.join();
        FAIL() << "acknowledged " << acknowledged << " calls; first failure: "
               << (failures.empty() ? "none" : failures.front());
      }
    }
    for (auto& t : clients) t.join();
    const int status = WaitExit(pid, 30s);
    if (status != -1) pid = -1;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }

  std::unique_ptr<testing::TestDatabase> database;
  std::map<std::string, std::string> extraEnv;  // for the program, beside the port
  fs::path app, program;
  pid_t pid = -1;
  TCallUrl url;
};

TEST_F(CrashTest, AKilledServerKeepsEveryAcknowledgedChangeAndNoHalfOfAnyCall) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  std::vector<TIssuedCall> issued;
  ASSERT_NO_FATAL_FAILURE(RunClientsAndKill(issued));

  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto rows = Rows();
  for (const TIssuedCall& call : issued) {
    const std::string what = Utf16ToUtf8(call.unit) + (call.acknowledged ? " (acknowledged)" : " (in flight)");
    const auto found = rows.find(call.unit);
    const std::map<int, std::pair<std::u16string, int>> none;
    const auto& unitRows = found == rows.end() ? none : found->second;
    if (call.unit[0] == u'C') {
      // Changes commit one by one, in order: a prefix of the list is there.
      int prefix = 0;
      while (unitRows.count(prefix + 1)) ++prefix;
      EXPECT_EQ(static_cast<std::size_t>(prefix), unitRows.size()) << what << ": not a prefix of the list";
      const bool updated = prefix > 0 && unitRows.at(1).first == u"hàng 1 đã sửa";
      if (call.acknowledged) {
        EXPECT_EQ(prefix, 3) << what;
        EXPECT_TRUE(updated) << what;
      } else {
        EXPECT_TRUE(!updated || prefix == 3) << what << ": update without the inserts before it";
      }
    } else {
      // One transaction: all of the stocktake or nothing of it.
      const bool whole = unitRows.size() == kStocktakeItems + 1 && unitRows.count(0) &&
                         unitRows.at(0).second == kStocktakeItems;
      EXPECT_TRUE(whole || (unitRows.empty() && !call.acknowledged))
          << what << ": " << unitRows.size() << " of " << kStocktakeItems + 1 << " rows";
    }
    rows.erase(call.unit);
  }
  EXPECT_TRUE(rows.empty()) << "rows of a unit never written: " << Utf16ToUtf8(rows.begin()->first);

  // The restarted server writes again.
  auto again = CallServer(url, *StocktakeCall(u"P-after"));
  EXPECT_TRUE(again->isType() == rtc_Boolean && again->asBoolean()) << ErrorText(*again);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const int stopped = WaitExit(pid, 60s);
  if (stopped != -1) pid = -1;
  ASSERT_TRUE(WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0) << stopped << ReadAll(app / "server.out");

  // Full validation, read-only.
  const std::string gfix = VESK95_GFIX_PROGRAM;
  ASSERT_FALSE(gfix.empty()) << "gfix (firebird3.0-utils) was not found when the tests were configured";
  const pid_t check = Spawn({gfix, "-v", "-full", "-n", "-user", "SYSDBA", DataFile().string()}, {},
                            app / "gfix.out");
  ASSERT_GT(check, 0);
  const int checked = WaitExit(check, 120s);
  const std::string report = ReadAll(app / "gfix.out");
  EXPECT_TRUE(WIFEXITED(checked) && WEXITSTATUS(checked) == 0) << checked << "\n" << report;
  EXPECT_EQ(ValidationErrors(report), "") << report;
}

// With the audit trail on, the same kill leaves every committed change with
// its record, and no record of a change that did not commit: a change list's
// changes and a stocktake each commit together with their records.
TEST_F(CrashTest, AKilledAuditedServerLeavesNoChangeWithoutItsRecordAndNoRecordWithoutItsChange) {
  {
    TDbConnectionSettings settings = database->settings();
    settings.database = DataFile().string();
    TDbConnection owner(settings);
    owner.connect();
    ExecuteSqlScript(owner, ReadAll(testing::ScriptsFolder() / "audit.sql"));
  }
  extraEnv = {{"VESK95_AUDIT", "on"}};
  ASSERT_NO_FATAL_FAILURE(StartServer());
  std::vector<TIssuedCall> issued;
  ASSERT_NO_FATAL_FAILURE(RunClientsAndKill(issued));
  ASSERT_NO_FATAL_FAILURE(StartServer());

  // What the committed rows say was changed, as the records tell a change.
  std::multiset<std::string> changes;
  const auto key = [](const std::u16string& unit, const std::string& rest) {
    return "{\"MA_DV2\":\"" + Utf16ToUtf8(unit) + "\"" + rest + "}";
  };
  for (const auto& [unit, unitRows] : Rows()) {
    if (unit[0] == u'P') {
      changes.insert("SP_KIEM_KE|" + key(unit, ",\"SO_DONG\":\"" + std::to_string(kStocktakeItems) + "\""));
      continue;
    }
    for (const auto& [code, row] : unitRows)
      changes.insert("TS_KHAC insert|" + key(unit, ",\"MA_TS0\":\"" + std::to_string(code) + "\""));
    if (unitRows.count(1) && unitRows.at(1).first == u"hàng 1 đã sửa")
      changes.insert("TS_KHAC update|" + key(unit, ",\"MA_TS0\":\"1\""));
  }
  TRtcFunctionInfo call;
  call.setFunctionName(u"select");
  call.setAsText(u"table", u"select WHAT || '|' || PARAMS as R, OUTCOME from VESK95_AUDIT_LOG");
  auto result = CallServer(url, call);
  TRtcDataSet* ds = result->asDataSet();
  ASSERT_NE(ds, nullptr) << ErrorText(*result);
  std::multiset<std::string> records;
  for (ds->First(); !ds->Eof(); ds->Next()) {
    EXPECT_EQ(Utf16ToUtf8(ds->asText(u"OUTCOME")), "ok") << Utf16ToUtf8(ds->asText(u"R"));
    records.insert(Utf16ToUtf8(ds->asText(u"R")));
  }
  EXPECT_GE(records.size(), static_cast<std::size_t>(kAcknowledgedBeforeKill));
  std::vector<std::string> unrecorded, unchanged;
  std::set_difference(changes.begin(), changes.end(), records.begin(), records.end(), std::back_inserter(unrecorded));
  std::set_difference(records.begin(), records.end(), changes.begin(), changes.end(), std::back_inserter(unchanged));
  EXPECT_TRUE(unrecorded.empty()) << unrecorded.size() << " committed changes without a record, e.g. "
                                  << unrecorded.front();
  EXPECT_TRUE(unchanged.empty()) << unchanged.size() << " records of changes not committed, e.g. "
                                 << unchanged.front();
}

}  // namespace
}  // namespace vesk95
