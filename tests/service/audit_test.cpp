// End-to-end tests of the audit trail: a server with VESK95_AUDIT=on, connected
// as the application user VESK95_APP to a test database holding the audit
// table (scripts/audit.sql, then scripts/app-user.sql), called over HTTP; the
// records and the data are read back on a connection of the test's own.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <string>
#include <tuple>
#include <vector>

#include "base/text.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/db/script.h"
#include "service/audit.h"
#include "tests/service/test_server.h"
#include "tests/test_files.h"
#include "tools/http_client.h"

namespace vesk95 {
namespace {

using testing::AddQpara;
using testing::ErrorMessage;
using testing::NewCall;
using testing::QueryText;
using testing::TestServer;

namespace asio = boost::asio;

// Filled by Get; status stays 0 when the reply lacks an HTTP/1.1 status line or the blank line
// after the headers.
struct TReply {
  int status = 0;
  std::string headers;  // as sent
  std::string body;
  // The value of the header of that name (exact spelling), or empty.
  std::string header(const std::string& name) const {
    // Searching for CRLF before the name skips the status line and matches whole names only; for
    // "HTTP/1.1 200 OK\r\nX-Audit-Next-After: 17\r\n", at is the CRLF before X, from skips it, the
    // name and ": " (name length + 4), and the value is "17".
    const auto at = headers.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const auto from = at + name.size() + 4;
    return headers.substr(from, headers.find("\r\n", from) - from);
  }
};

// One GET on its own connection, read to the end.
TReply Get(const std::string& port, const std::string& target) {
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))});
  // Connection: close makes the server end the reply by closing, which read_some reports through
  // ec and which ends the loop below.
  asio::write(socket, asio::buffer("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  std::string all;
  char buffer[8192];
  boost::system::error_code ec;
  while (!ec) all.append(buffer, socket.read_some(asio::buffer(buffer), ec));
  TReply reply;
  const auto end = all.find("\r\n\r\n");
  if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
  reply.status = std::stoi(all.substr(9, 3));
  // Keeps the CRLF that ends the last header line, so header() finds the end of every value.
  reply.headers = all.substr(0, end + 2);
  reply.body = all.substr(end + 4);
  return reply;
}

// Short builders for the values passed to AddQpara.
TVariant Str(std::u16string s) { return TVariant::FromUString(std::move(s)); }
TVariant Int(std::int32_t v) { return TVariant::FromInt32(v); }

// A history table and trigger of the kind an operator adds: they read the
// actor from the transaction's context. A second trigger makes the audit
// insert fail for calls whose "what" or parameters hold AUDITFAIL.
constexpr const char* kOperatorScript = R"(
CREATE TABLE TS_KHAC_HIST (MA_DV2 VARCHAR(20), MA_TS0 INTEGER, KIND VARCHAR(10), ACTOR VARCHAR(128),
  UNIT VARCHAR(64), CLIENT VARCHAR(80), SESSION_ID VARCHAR(64), FN VARCHAR(32));
SET TERM ^;
CREATE TRIGGER TS_KHAC_HIST_AIUD FOR TS_KHAC AFTER INSERT OR UPDATE OR DELETE AS
BEGIN
  INSERT INTO TS_KHAC_HIST VALUES (COALESCE(NEW.MA_DV2, OLD.MA_DV2), COALESCE(NEW.MA_TS0, OLD.MA_TS0),
    CASE WHEN INSERTING THEN 'insert' WHEN UPDATING THEN 'update' ELSE 'delete' END,
    RDB$GET_CONTEXT('USER_TRANSACTION', 'VESK95_USER'), RDB$GET_CONTEXT('USER_TRANSACTION', 'VESK95_UNIT'),
    RDB$GET_CONTEXT('USER_TRANSACTION', 'VESK95_CLIENT'), RDB$GET_CONTEXT('USER_TRANSACTION', 'VESK95_SESSION'),
    RDB$GET_CONTEXT('USER_TRANSACTION', 'VESK95_FUNCTION'));
END^
CREATE TRIGGER AUDIT_FAILS_ON_PURPOSE FOR VESK95_AUDIT_LOG BEFORE INSERT AS
BEGIN
  IF (NEW.WHAT CONTAINING 'AUDITFAIL' OR NEW.PARAMS CONTAINING 'AUDITFAIL') THEN
    EXCEPTION VESK95_AUDIT_READ_ONLY 'audit write refused for the test';
END^
SET TERM ;^
COMMIT;
)";

// A connection of the test's own, with the server's database settings but the user SYSDBA, already
// connected when returned.
std::unique_ptr<TDbConnection> OwnerConnection(TdmdmSrvr& dm) {
  TDbConnectionSettings owner = dm.DatabaseSettings();
  owner.userName = "SYSDBA";
  auto db = std::make_unique<TDbConnection>(owner);
  db->connect();
  return db;
}

// audit.sql runs before the operator script, whose trigger uses the VESK95_AUDIT_LOG table and the
// VESK95_AUDIT_READ_ONLY exception.
void PrepareAudit(TdmdmSrvr& dm) {
  auto db = OwnerConnection(dm);
  ExecuteSqlScript(*db, testing::ReadAll(testing::ScriptsFolder() / "audit.sql"));
  ExecuteSqlScript(*db, kOperatorScript);
  ExecuteSqlScript(*db, testing::ReadAll(testing::ScriptsFolder() / "app-user.sql"));
}

TServerSettings AuditSettings() {
  TServerSettings settings;
  settings.DbUser = "VESK95_APP";
  settings.Audit = TAuditMode::On;
  // The admin listener takes a free port, read back through AdminPort() by the paging test.
  settings.AdminPort = "0";
  return settings;
}

// One server serves the whole suite, so records from every test accumulate in one table; each test
// marks its data with values of its own, such as AU1, AUDITFAIL, AUF or AUP-PAGE, and reads back
// only records containing them.
class AuditTest : public ::testing::Test {
protected:
  // Released into a raw pointer, which TearDownTestSuite deletes.
  static void SetUpTestSuite() { server_ = TestServer::Start("", PrepareAudit, AuditSettings()).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // query carries the session, as "ID=" followed by its identifier.
  static std::unique_ptr<TRtcValue> Call(const TRtcFunctionInfo& call, const std::string& query = {}) {
    return server_->Call(call, query);
  }
  static std::string Scalar(const std::string& sql) { return QueryText(*server_->connect(), sql); }

  // The records whose parameters or "what" contain marker, oldest first, as
  // "FUNCTION|WHAT|PARAMS|ROWS|OUTCOME|USER|UNIT|WHO|SESSION|CLIENT" lines.
  static std::vector<std::string> Records(const std::string& marker) {
    auto db = server_->connect();
    TDbQuery query(db.get());
    // coalesce turns null columns into empty fields, so an ExecProc record without a row count
    // shows "||" between PARAMS and OUTCOME; ordering by ID gives oldest first.
    query.setSQL(std::string_view(
        "select FUNCTION_NAME || '|' || coalesce(WHAT, '') || '|' || coalesce(PARAMS, '') || '|' || "
        "coalesce(cast(ROWS_AFFECTED as varchar(20)), '') || '|' || OUTCOME || '|' || coalesce(USER_NAME, '') || '|' || "
        "coalesce(UNIT_CODE, '') || '|' || coalesce(WHO, '') || '|' || coalesce(SESSION_ID, '') || '|' || "
        "coalesce(CLIENT_ADDR, '') from VESK95_AUDIT_LOG where PARAMS containing :M or WHAT containing :M "
        "order by ID"));
    // The marker is bound as a parameter, so double quotes in it, as in "\"AUF\"", are matched
    // literally.
    query.paramByName(u"M").setAsString(Utf8ToUtf16(marker));
    std::vector<std::string> lines;
    for (query.open(); !query.eof(); query.next()) lines.push_back(Utf16ToUtf8(query.field(0).asWideString()));
    query.close();
    return lines;
  }
  static std::string ErrorOf(const std::string& marker) {
    // Unlike Records, the marker is placed inside an SQL string literal, so it must contain no
    // single quote; the newest matching record's error is returned.
    return Scalar("select first 1 ERROR_TEXT from VESK95_AUDIT_LOG where PARAMS containing '" + marker +
                  "' or WHAT containing '" + marker + "' order by ID desc");
  }

  static TestServer* server_;
};
TestServer* AuditTest::server_ = nullptr;

std::unique_ptr<TRtcFunctionInfo> Logon2(std::u16string user, std::u16string unit, std::u16string password) {
  auto call = NewCall(u"Logon2");
  call->setAsText(u"UName", user);
  call->setAsText(u"MA_DV2", unit);
  call->setAsText(u"UPass", password);
  return call;
}

// A change list over TS_KHAC (MA_DV2, MA_TS0, TEN_TS) keyed by MA_DV2, MA_TS0.
std::unique_ptr<TRtcFunctionInfo> Uid(const std::vector<std::tuple<TRtcDataSetAction, std::u16string, int>>& changes) {
  // Element 0 holds the action codes, element 1 the rows they apply to, in the same order.
  auto list = std::make_unique<TRtcArray>();
  TRtcArray* actions = list->NewArray(0);
  TRtcDataSet* rows = list->NewDataSet(1);
  rows->SetField(u"MA_DV2", ft_WideString, 20);
  rows->SetField(u"MA_TS0", ft_Integer);
  rows->SetField(u"TEN_TS", ft_WideString, 200);
  auto row = [&](const std::u16string& unit, int code, const std::u16string& name) {
    rows->Append();
    rows->setAsText(u"MA_DV2", unit);
    rows->setAsInteger(u"MA_TS0", code);
    rows->setAsText(u"TEN_TS", name);
  };
  // Each action adds one row, an update two (old "a", then new "b" with the same key); insert 1,
  // insert 2, update 1, delete 2 gives four actions and five rows.
  for (const auto& [action, unit, code] : changes) {
    actions->setAsInteger(actions->Count(), action);
    row(unit, code, u"a");
    if (action == rds_Update) row(unit, code, u"b");
  }
  auto call = NewCall(u"UID");
  call->setAsText(u"table", u"TS_KHAC");
  call->SetObject(u"change_data", std::move(list));
  // These key values are what the audit records as each change's parameters, as the expected
  // {"MA_DV2":...,"MA_TS0":...} texts show.
  call->setAsText(u"KeyFields", u"MA_DV2,MA_TS0");
  return call;
}

TEST_F(AuditTest, EachFunctionRecordsActorWhatParametersRowsAndOutcome) {
  // A Logon2 session: its unit and user are the actor of the calls made in it.
  const THttpReply opened = server_->Post(*Logon2(u" admin ", u"DV01", u"Mk@2024"), "ID=NEW");
  ASSERT_EQ(opened.status, 200);
  const std::string id = opened.cookie("ID");
  ASSERT_FALSE(id.empty());
  // USER|UNIT|WHO|SESSION|CLIENT as Records prints them; WHO stays empty for this Logon2 session.
  const std::string actor = "ADMIN|DV01||" + id + "|127.0.0.1";

  auto uid = Uid({{rds_Insert, u"AU1", 1}, {rds_Insert, u"AU1", 2}, {rds_Update, u"AU1", 1}, {rds_Delete, u"AU1", 2}});
  ASSERT_EQ(Call(*uid, "ID=" + id)->isType(), rtc_Boolean);
  auto runsql = NewCall(u"runsql");
  runsql->setAsText(u"table", u"update TS_KHAC set SO_LUONG = :N where MA_DV2 = :U");
  AddQpara(*runsql, u"qpara", {{u"N", Int(7)}, {u"U", Str(u"AU1")}});
  ASSERT_EQ(Call(*runsql, "ID=" + id)->isType(), rtc_Boolean);
  auto proc = NewCall(u"ExecProc");
  proc->setAsText(u"procname", u"SP_THEM_DV2");
  // The double quotes in this name come back escaped as \" inside the recorded JSON.
  AddQpara(*proc, u"qpara", {{u"MA_DV2", Str(u"AU2")}, {u"TEN_DV2", Str(u"Phòng \"Kế toán\"")}});
  ASSERT_EQ(Call(*proc, "ID=" + id)->isType(), rtc_Boolean);
  // Reads are not recorded with VESK95_AUDIT=on.
  auto select = NewCall(u"select");
  select->setAsText(u"table", u"select * from TS_KHAC where MA_DV2 = 'AU1'");
  ASSERT_EQ(Call(*select, "ID=" + id)->isType(), rtc_DataSet);

  EXPECT_EQ(Records("AU1"),
            (std::vector<std::string>{
                "UID|TS_KHAC insert|{\"MA_DV2\":\"AU1\",\"MA_TS0\":\"1\"}|1|ok|" + actor,
                "UID|TS_KHAC insert|{\"MA_DV2\":\"AU1\",\"MA_TS0\":\"2\"}|1|ok|" + actor,
                "UID|TS_KHAC update|{\"MA_DV2\":\"AU1\",\"MA_TS0\":\"1\"}|1|ok|" + actor,
                "UID|TS_KHAC delete|{\"MA_DV2\":\"AU1\",\"MA_TS0\":\"2\"}|1|ok|" + actor,
                "runsql|update TS_KHAC set SO_LUONG = :N where MA_DV2 = :U|{\"N\":\"7\",\"U\":\"AU1\"}|1|ok|" + actor,
            }));
  EXPECT_EQ(Records("AU2"), (std::vector<std::string>{"ExecProc|SP_THEM_DV2|{\"MA_DV2\":\"AU2\",\"TEN_DV2\":"
                                                      "\"Phòng \\\"Kế toán\\\"\"}||ok|" + actor}));
  EXPECT_EQ(Scalar("select count(*) from VESK95_AUDIT_LOG where FUNCTION_NAME = 'select'"), "0");

  // The operator's trigger saw the actor in each change's transaction.
  EXPECT_EQ(Scalar("select list(KIND || '/' || ACTOR || '/' || UNIT || '/' || FN, ' ') from "
                   "(select * from TS_KHAC_HIST where MA_DV2 = 'AU1' order by MA_TS0, KIND, FN)"),
            "insert/ADMIN/DV01/UID update/ADMIN/DV01/UID update/ADMIN/DV01/runsql delete/ADMIN/DV01/UID "
            "insert/ADMIN/DV01/UID");
  // The history's CLIENT has a port after the address, unlike the audit's CLIENT_ADDR of plain
  // 127.0.0.1.
  EXPECT_EQ(Scalar("select count(*) from TS_KHAC_HIST where MA_DV2 = 'AU1' and SESSION_ID = '" + id +
                   "' and CLIENT starting with '127.0.0.1:'"),
            "5");

  // Logons, good and bad, by the name tried; never the password.
  auto bad = Logon2(u"admin", u"DV01", u"WrongSecret9");
  EXPECT_EQ(ErrorMessage(Call(*bad).get()), "Mật khẩu không đúng");
  // The failed logon is recorded under the name tried, with the same parameters and no password.
  EXPECT_EQ(Scalar("select list(OUTCOME || ':' || USER_NAME || ':' || PARAMS, ' ') from (select * from "
                   "VESK95_AUDIT_LOG where FUNCTION_NAME = 'Logon2' order by ID)"),
            "ok:ADMIN:{\"UName\":\"ADMIN\",\"MA_DV2\":\"DV01\"} failed:ADMIN:{\"UName\":\"ADMIN\",\"MA_DV2\":\"DV01\"}");
  EXPECT_EQ(ErrorOf("\"UName\":\"ADMIN\""), "Mật khẩu không đúng");
  EXPECT_EQ(Scalar("select count(*) from VESK95_AUDIT_LOG where PARAMS containing 'Mk@2024' or PARAMS containing "
                   "'WrongSecret9' or ERROR_TEXT containing 'WrongSecret9'"),
            "0");
  auto logon = NewCall(u"Logon");
  logon->setAsText(u"Who", u"stranger");
  logon->setAsText(u"Action", u"ON");
  // Logon answers 0 here and is recorded as refused, under the actor of the session named in the
  // query.
  ASSERT_EQ(Call(*logon, "ID=" + id)->asInteger(), 0);
  EXPECT_EQ(Records("STRANGER"),
            (std::vector<std::string>{"Logon||{\"Who\":\"STRANGER\",\"Action\":\"ON\"}||refused|" + actor}));
}

// The AUDITFAIL trigger refuses each of these records, and the change must go with it for runsql,
// UID and ExecProc alike.
TEST_F(AuditTest, AChangeWhoseRecordCannotBeWrittenIsNotCommitted) {
  auto runsql = NewCall(u"runsql");
  runsql->setAsText(u"table", u"insert into TS_KHAC (MA_DV2, MA_TS0) values ('AUDITFAIL-R', 1)");
  EXPECT_NE(ErrorMessage(Call(*runsql).get()).find("audit write refused"), std::string::npos);

  const std::string uidError =
      ErrorMessage(Call(*Uid({{rds_Insert, u"AUDITFAIL-U", 1}})).get());
  EXPECT_EQ(uidError.rfind("Không thể thêm được: \"TS_KHAC\" trên Server. ", 0), 0u) << uidError;

  auto proc = NewCall(u"ExecProc");
  proc->setAsText(u"procname", u"SP_THEM_DV2");
  AddQpara(*proc, u"qpara", {{u"MA_DV2", Str(u"AUDITFAIL-P")}, {u"TEN_DV2", Str(u"x")}});
  EXPECT_EQ(ErrorMessage(Call(*proc).get()).rfind("Lỗi: ", 0), 0u);

  // Neither the rows, nor the operator's history, nor the procedure's DMDV2 row may remain.
  EXPECT_EQ(Scalar("select count(*) from TS_KHAC where MA_DV2 starting with 'AUDITFAIL'"), "0");
  EXPECT_EQ(Scalar("select count(*) from TS_KHAC_HIST where MA_DV2 starting with 'AUDITFAIL'"), "0");
  EXPECT_EQ(Scalar("select count(*) from DMDV2 where MA_DV2 starting with 'AUDITFAIL'"), "0");
}

TEST_F(AuditTest, AFailedChangeLeavesItsDataOutAndOneFailureRecord) {
  // DV01/12 exists: the second insert fails, the first stays with its record.
  const std::string message = ErrorMessage(
      Call(*Uid({{rds_Insert, u"AUF", 1}, {rds_Insert, u"DV01", 12}, {rds_Insert, u"AUF", 3}})).get());
  ASSERT_EQ(message.rfind("Không thể thêm được", 0), 0u) << message;
  // AUF/3, after the failing insert, is never applied, so only 1 is listed.
  EXPECT_EQ(Scalar("select list(MA_TS0) from TS_KHAC where MA_DV2 = 'AUF'"), "1");
  // The quotes in the marker keep AUF-NONE, used below, out of this count.
  const std::vector<std::string> records = Records("\"AUF\"");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].rfind("UID|TS_KHAC insert|{\"MA_DV2\":\"AUF\",\"MA_TS0\":\"1\"}|1|ok|", 0), 0u);
  EXPECT_EQ(Records("\"DV01\",\"MA_TS0\":\"12\"").size(), 1u);
  // The failed record has an empty row count, and its error text, checked next, equals the message
  // the client got.
  EXPECT_EQ(Records("\"DV01\",\"MA_TS0\":\"12\"")[0].rfind("UID|TS_KHAC insert|{\"MA_DV2\":\"DV01\",\"MA_TS0\":\"12\"}||failed|", 0), 0u);
  EXPECT_EQ(ErrorOf("\"DV01\",\"MA_TS0\":\"12\""), message);

  // An update of no row, and a parameter failure, are failures too.
  EXPECT_EQ(ErrorMessage(Call(*Uid({{rds_Update, u"AUF-NONE", 5}})).get()), "Không thấy dữ liệu trên máy chủ.");
  EXPECT_EQ(Records("AUF-NONE").size(), 1u);
  EXPECT_NE(Records("AUF-NONE")[0].find("||failed|"), std::string::npos);
  auto bad = NewCall(u"runsql");
  bad->setAsText(u"table", u"insert into NO_SUCH_TABLE_AUF values (1)");
  EXPECT_FALSE(ErrorMessage(Call(*bad).get()).empty());
  EXPECT_EQ(Records("NO_SUCH_TABLE_AUF").size(), 1u);
}

TEST_F(AuditTest, TheApplicationUserCannotChangeOrDeleteRecords) {
  for (const char16_t* sql : {u"update VESK95_AUDIT_LOG set OUTCOME = 'ok'", u"delete from VESK95_AUDIT_LOG"}) {
    auto call = NewCall(u"runsql");
    call->setAsText(u"table", sql);
    // The application user has no right to update or delete audit records.
    EXPECT_NE(ErrorMessage(Call(*call).get()).find("no permission"), std::string::npos) << Utf16ToUtf8(sql);
  }
  // Not even the owner: the trigger refuses.
  auto owner = server_->connect();
  // On the test's own connection the same statements are stopped by the trigger's
  // VESK95_AUDIT_READ_ONLY exception instead.
  for (const char* sql : {"update VESK95_AUDIT_LOG set OUTCOME = 'ok'", "delete from VESK95_AUDIT_LOG"}) {
    try {
      ExecuteSqlScript(*owner, std::string(sql) + ";");
      ADD_FAILURE() << sql << " was allowed";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("VESK95_AUDIT_READ_ONLY"), std::string::npos) << e.what();
    }
  }
  // The records from earlier tests are still there.
  EXPECT_NE(Scalar("select count(*) from VESK95_AUDIT_LOG"), "0");
}

TEST_F(AuditTest, AdminListenerPagesAndFiltersTheRecords) {
  // Three updates of a unit code; each is expected to leave a runsql record, the oldest with
  // SO_LUONG = 1.
  for (int n = 1; n <= 3; ++n) {
    auto call = NewCall(u"runsql");
    call->setAsText(u"table", u"update TS_KHAC set SO_LUONG = " + Utf8ToUtf16(std::to_string(n)) +
                                  u" where MA_DV2 = 'AUP-PAGE'");
    ASSERT_EQ(Call(*call)->isType(), rtc_Boolean);
  }
  const std::string port = server_->dm().AdminPort();
  auto get = [&](const std::string& query) { return Get(port, "/audit?" + query); };

  // Pages of two, newest last, continued by the identifier the header gives.
  const std::string filter = "function=runsql&client=127.0.0.1&from=2000-01-01&to=2999-12-31T23:59:59.999Z";
  TReply page = get(filter + "&limit=2");
  std::string lines;
  int pages = 0;
  // Follows X-Audit-Next-After until a page comes without it; the cap of 100 pages ends a chain
  // that never stops.
  for (; page.status == 200 && pages < 100; ++pages) {
    lines += page.body;
    const std::string next = page.header("X-Audit-Next-After");
    if (next.empty()) break;
    page = get(filter + "&limit=2&after=" + next);
  }
  // A refused page ends the loop with its status, which fails here.
  ASSERT_EQ(page.status, 200) << page.body;
  // Each runsql record's text ends with 'AUP-PAGE' followed by the closing quote of its JSON
  // string.
  const auto first = lines.find("AUP-PAGE'\"");
  ASSERT_NE(first, std::string::npos) << lines;
  EXPECT_LT(lines.find("SO_LUONG = 1 "), lines.find("SO_LUONG = 2 "));
  EXPECT_LT(lines.find("SO_LUONG = 2 "), lines.find("SO_LUONG = 3 "));
  EXPECT_EQ(lines.find("\"function\":\"UID\""), std::string::npos);
  EXPECT_NE(lines.find("\"outcome\":\"ok\""), std::string::npos);
  EXPECT_NE(lines.find("\"at\":\"20"), std::string::npos);

  // A filter value is a value, never SQL; a bad one is refused by name.
  EXPECT_EQ(get("user=" + EncodeQueryValue("x' or '1'='1")).body, "");
  EXPECT_EQ(get("from=yesterday").status, 400);
  EXPECT_NE(get("from=yesterday").body.find("from must be a UTC time"), std::string::npos);
  // A limit of 0 and a negative after are refused, just like a bad time.
  EXPECT_EQ(get("limit=0").status, 400);
  EXPECT_EQ(get("after=-1").status, 400);
}

// Without PrepareAudit the database has no audit table, so starting with audit on must throw an
// error naming VESK95_AUDIT.
TEST(AuditStart, RefusesToServeWithoutAWritableAuditTable) {
  try {
    // Any server returned here is destroyed at once.
    TestServer::Start("", {}, AuditSettings());
    ADD_FAILURE() << "the server started";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("VESK95_AUDIT"), std::string::npos) << e.what();
  }
}

TEST(AuditValues, LargeValuesAreRecordedBySizeAndDigestAndTimesReadBack) {
  TAuditParams params;
  params.AddText(u"small", u"x");
  // One character past kAuditValueLimit; the expected 4097 bytes is that length in UTF-8, where
  // 'a' takes one byte.
  params.AddText(u"large", std::u16string(kAuditValueLimit + 1, u'a'));
  const std::string text = params.Text();
  EXPECT_EQ(text.rfind("{\"small\":\"x\",\"large\":{\"bytes\":4097,\"sha256\":\"", 0), 0u) << text;
  // The only variable part is the digest, 64 hex characters of SHA-256.
  EXPECT_EQ(text.size(), std::string("{\"small\":\"x\",\"large\":{\"bytes\":4097,\"sha256\":\"\"}}").size() + 64);

  TDateTime t = 0;
  // A time read back keeps its milliseconds and the Z suffix.
  ASSERT_TRUE(ParseAuditTime("2026-12-13T21:04:05.123Z", t));
  EXPECT_EQ(AuditTimeText(t), "2026-12-13T21:04:05.123Z");
  // A date alone, here a leap day, reads as midnight UTC.
  ASSERT_TRUE(ParseAuditTime("2024-02-29", t));
  EXPECT_EQ(AuditTimeText(t), "2024-02-29T00:00:00.000Z");
  // Refused: month 13, February 30, hour 24, a two-digit fraction, another date order and trailing
  // text.
  for (const char* bad : {"2026-13-01", "2026-02-30", "2026-12-13T24:00", "2026-12-13T10:00:00.12", "13/12/2026", "2026-12-13x"})
    EXPECT_FALSE(ParseAuditTime(bad, t)) << bad;
}

}  // namespace
}  // namespace vesk95
