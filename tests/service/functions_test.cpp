// End-to-end tests of the nine remote functions: a data module serving a fresh
// test database through the embedded engine, called over HTTP on loopback
// with the native encoding, results and error values decoded as a client
// would. With VESK95_TEST_FBSERVER set, a representative subset runs again
// against the Firebird server.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "datasets/db_source.h"
#include "platform/db/statement.h"
#include "rpc/compression.h"
#include "rpc/result_sink.h"
#include "rpc/session.h"
#include "service/remote_functions.h"
#include "service/sequence_name.h"
#include "platform/db/script.h"
#include "tests/service/test_server.h"
#include "tests/test_files.h"
#include "values/value_test_support.h"

namespace vesk95 {
namespace {

using testing::AddQpara;
using testing::ErrorMessage;
using testing::NewCall;
using testing::QueryText;
using testing::TestServer;

// Short helpers for converting UTF-16 text and for building parameter values.
std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }
TVariant Str(std::u16string s) { return TVariant::FromUString(std::move(s)); }
TVariant Int(std::int32_t v) { return TVariant::FromInt32(v); }

// A test function that shows the caller's session value "Who".
TRtcFunction& WhoAmIFunction() {
  // Function-local static, so a single object serves the suite. TearDownTestSuite detaches it from
  // its group before the server is deleted.
  static TRtcFunction function;
  return function;
}

// A test function that answers how it reads its parameter P: as a value
// (what the ordinary accessors find) and as text.
TRtcFunction& ViewFunction() {
  static TRtcFunction function;
  return function;
}

// Result sets of a few tens of KiB already have their rows compressed while
// they are fetched.
constexpr std::size_t kSmallResultChunk = 16u << 10;

// Runs on the module before the test server starts. It adds ADMIN to the valid users, sets a 16
// KiB result chunk (16u << 10 = 16384 bytes), and puts whoami and view into the function group.
void PrepareServer(TdmdmSrvr& dm) {
  dm.ValidUsers().push_back(u"ADMIN");
  dm.svrMODULE().setResultChunkSize(kSmallResultChunk);
  TRtcFunction& whoami = WhoAmIFunction();
  whoami.setFunctionName(u"whoami");
  whoami.OnExecute = [](TRtcConnection& Sender, TRtcFunctionInfo&, TRtcValue& Result) {
    // CurrentSession is null when the call carries no session ID, and the answer is then the text
    // "(no session)".
    TRtcServerSession* session = CurrentSession(Sender);
    Result.setAsText(session ? session->asText(u"Who") : u"(no session)");
  };
  whoami.setGroup(&dm.fnGROUP());
  TRtcFunction& view = ViewFunction();
  view.setFunctionName(u"view");
  view.OnExecute = [](TRtcConnection&, TRtcFunctionInfo& Param, TRtcValue& Result) {
    TRtcRecord& seen = *Result.NewRecord();
    // The record carries both readings of P side by side, as a value through PlainView and as
    // text, so a test can compare each one.
    seen.SetObject(u"value", PlainView(Param.GetObject(u"P")));
    seen.setAsText(u"text", Param.asText(u"P"));
  };
  view.setGroup(&dm.fnGROUP());
}

class FunctionsTest : public ::testing::Test {
protected:
  // A single server serves every test in the suite, so the tests share one database. Each test
  // keeps to its own keys (U1, U2, EP1 and so on) or takes before-and-after counts so the tests do
  // not disturb each other.
  static void SetUpTestSuite() { server_ = TestServer::Start("", PrepareServer).release(); }
  static void TearDownTestSuite() {
    // The static functions leave the group before the server holding it is deleted.
    WhoAmIFunction().setGroup(nullptr);
    ViewFunction().setGroup(nullptr);
    delete server_;
    server_ = nullptr;
  }

  // query carries the URL query, for example "ID=..." to name a session or "ID=NEW" to open one.
  static std::unique_ptr<TRtcValue> Call(const TRtcFunctionInfo& call, const std::string& query = {}) {
    return server_->Call(call, query);
  }
  static std::unique_ptr<TRtcValue> Select(const std::u16string& sql) {
    auto call = NewCall(u"select");
    call->setAsText(u"table", sql);
    return Call(*call);
  }
  // Reads through a fresh direct database connection, not over HTTP, to see what the calls
  // actually stored.
  static std::string Scalar(const std::string& sql) { return QueryText(*server_->connect(), sql); }

  static TestServer* server_;
};
TestServer* FunctionsTest::server_ = nullptr;

// ---- select, runsql ----------------------------------------------------------

TEST_F(FunctionsTest, SelectReturnsAllFieldsAndRowsWithBoundParameters) {
  auto call = NewCall(u"select");
  call->setAsText(u"table", u"select MA_DV2, TEN_DV2, DIA_CHI from DMDV2 where MA_DV2 = :P order by MA_DV2");
  // The parameter list may name parameters the statement lacks: NOT_A_PARAM is ignored rather than
  // failing the call.
  AddQpara(*call, u"qpara", {{u"P", Str(u"DV02")}, {u"NOT_A_PARAM", Int(5)}});
  auto result = Call(*call);
  ASSERT_EQ(result->isType(), rtc_DataSet) << ErrorMessage(result.get());
  TRtcDataSet& ds = *result->asDataSet();
  ASSERT_EQ(ds.FieldCount(), 3);
  EXPECT_EQ(ds.FieldName(0), u"MA_DV2");
  EXPECT_EQ(ds.FieldName(2), u"DIA_CHI");
  ASSERT_EQ(ds.RowCount(), 1);
  ds.First();
  EXPECT_EQ(ds.asText(u"TEN_DV2"), u"Trường THPT Lê Lợi");
  // A null column arrives as null, not as empty text.
  EXPECT_TRUE(ds.isNull(u"DIA_CHI"));
}

TEST_F(FunctionsTest, SelectParameterListForms) {
  struct Case {
    const char* what;
    bool giveList;  // a list with one unrelated element
    bool giveRecord;
    std::u16string expected;
  };
  // ":X is null" holds when X is bound to nothing: unnamed parameters are null.
  const std::u16string sql = u"select count(*) from DMDV2 where cast(:X as integer) is null";
  // Both cases expect the full count of 2, which shows X was left unbound both times. A list
  // naming only Y binds nothing to X, and a record named qpara binds nothing even though it names
  // X, since with X = 1 the count would be 0.
  for (const Case& c : {Case{"list naming another parameter", true, false, u"2"},
                        Case{"a record instead of a list", false, true, u"2"}}) {
    auto call = NewCall(u"select");
    call->setAsText(u"table", sql);
    if (c.giveList) AddQpara(*call, u"qpara", {{u"Y", Int(1)}});
    if (c.giveRecord) call->NewRecord(u"qpara")->setAsInteger(u"X", 1);
    auto result = Call(*call);
    ASSERT_EQ(result->isType(), rtc_DataSet) << c.what << ": " << ErrorMessage(result.get());
    result->asDataSet()->First();
    // The count(*) column is read by index because its name is chosen by the engine.
    EXPECT_EQ(result->asDataSet()->asText(result->asDataSet()->FieldName(0)), c.expected) << c.what;
  }
}

// A result with no rows still carries its two field definitions.
TEST_F(FunctionsTest, SelectWithoutRowsKeepsFieldDefinitions) {
  auto result = Select(u"select MA_DV2, USERID from USERS where 1 = 0");
  ASSERT_EQ(result->isType(), rtc_DataSet) << ErrorMessage(result.get());
  EXPECT_EQ(result->asDataSet()->FieldCount(), 2);
  EXPECT_EQ(result->asDataSet()->RowCount(), 0);
}

// select and runsql share their checks. A missing table parameter and an integer one give the same
// message, and an SQL error passes on the engine's text, which names the table.
TEST_F(FunctionsTest, SelectAndRunSqlFailures) {
  for (const char16_t* fn : {u"select", u"runsql"}) {
    auto noTable = NewCall(fn);
    EXPECT_EQ(ErrorMessage(Call(*noTable).get()), "Table parameter required") << U8(fn);
    auto numberTable = NewCall(fn);
    numberTable->setAsInteger(u"table", 5);
    EXPECT_EQ(ErrorMessage(Call(*numberTable).get()), "Table parameter required") << U8(fn);
    auto badSql = NewCall(fn);
    badSql->setAsText(u"table", u"select * from NO_SUCH_TABLE_SR");
    const std::string message = ErrorMessage(Call(*badSql).get());
    EXPECT_NE(message.find("NO_SUCH_TABLE_SR"), std::string::npos) << U8(fn) << ": " << message;
  }
}

// runsql answers true both for an update that changed a row and for a delete that matched none.
TEST_F(FunctionsTest, RunSqlChangesDataAndReturnsTrueAlsoForNoRows) {
  auto call = NewCall(u"runsql");
  call->setAsText(u"table", u"update DMDV2 set DIA_CHI = :A where MA_DV2 = :M");
  AddQpara(*call, u"qpara", {{u"A", Str(u"Số 1 Lê Duẩn")}, {u"M", Str(u"DV02")}});
  auto result = Call(*call);
  ASSERT_EQ(result->isType(), rtc_Boolean) << ErrorMessage(result.get());
  EXPECT_TRUE(result->asBoolean());
  EXPECT_EQ(Scalar("select DIA_CHI from DMDV2 where MA_DV2 = 'DV02'"), "Số 1 Lê Duẩn");

  auto none = NewCall(u"runsql");
  none->setAsText(u"table", u"delete from DMDV2 where MA_DV2 = 'NOBODY'");
  auto noRows = Call(*none);
  ASSERT_EQ(noRows->isType(), rtc_Boolean) << ErrorMessage(noRows.get());
  EXPECT_TRUE(noRows->asBoolean());
}

// ---- multi_select ------------------------------------------------------------

std::vector<std::u16string> FieldNames(TRtcRecord& rec) {
  // Field names in record order, used to see which "dsN" results exist.
  std::vector<std::u16string> names;
  for (int i = 0; i < rec.Count(); ++i) names.push_back(rec.FieldName(i));
  return names;
}

// Each result is named after its statement's number: sql1, sql2 and sql5 give ds1, ds2 and ds5, so
// the numbering may skip. The row counts 1, 3 and 2 come from the test database.
TEST_F(FunctionsTest, MultiSelectReturnsOneDataSetPerGivenStatement) {
  auto call = NewCall(u"multi_select");
  call->setAsText(u"sql1", u"select * from DMDV2 where MA_DV2 = :M");
  AddQpara(*call, u"qpara1", {{u"M", Str(u"DV01")}});
  call->setAsText(u"sql2", u"select USERNAME from USERS order by USERNAME");
  call->setAsText(u"sql5", u"select MA_TS0 from TS_DAT where MA_DV2 = :M");
  AddQpara(*call, u"qpara5", {{u"M", Str(u"DV01")}});
  auto result = Call(*call);
  ASSERT_EQ(result->isType(), rtc_Record) << ErrorMessage(result.get());
  TRtcRecord& rec = *result->asRecord();
  EXPECT_EQ(FieldNames(rec), (std::vector<std::u16string>{u"ds1", u"ds2", u"ds5"}));
  EXPECT_EQ(rec.asDataSet(u"ds1")->RowCount(), 1);
  EXPECT_EQ(rec.asDataSet(u"ds2")->RowCount(), 3);
  EXPECT_EQ(rec.asDataSet(u"ds5")->RowCount(), 2);
}

// The failing sql2 is skipped, not fatal: the record holds ds1 and ds3, and exactly one error line
// naming the bad column is logged.
TEST_F(FunctionsTest, MultiSelectGoesOnWithoutAFailingSecondStatement) {
  auto call = NewCall(u"multi_select");
  call->setAsText(u"sql1", u"select * from DMDV2");
  call->setAsText(u"sql2", u"select MS2_NO_COLUMN from DMDV2");
  call->setAsText(u"sql3", u"select * from USERS");
  // The suite server's log keeps growing across tests, so error lines are compared as a
  // before-and-after difference.
  const int errors = server_->CountLogLines("; Error:");
  auto result = Call(*call);
  ASSERT_EQ(result->isType(), rtc_Record) << ErrorMessage(result.get());
  EXPECT_EQ(FieldNames(*result->asRecord()), (std::vector<std::u16string>{u"ds1", u"ds3"}));
  EXPECT_EQ(server_->CountLogLines("; Error:"), errors + 1);
  EXPECT_EQ(server_->CountLogLines("MS2_NO_COLUMN"), 1);
}

// sql1 and sql2 are each required; with either missing the call fails before anything runs.
TEST_F(FunctionsTest, MultiSelectFailures) {
  auto noSql1 = NewCall(u"multi_select");
  noSql1->setAsText(u"sql2", u"select 1 from RDB$DATABASE");
  EXPECT_EQ(ErrorMessage(Call(*noSql1).get()), "sql1 parameter required");

  auto noSql2 = NewCall(u"multi_select");
  noSql2->setAsText(u"sql1", u"select 1 from RDB$DATABASE");
  EXPECT_EQ(ErrorMessage(Call(*noSql2).get()), "sql2 parameter required");

  // The first statement does not open: its dataset cannot be filled.
  auto badFirst = NewCall(u"multi_select");
  badFirst->setAsText(u"sql1", u"select * from NO_SUCH_TABLE_MS1");
  badFirst->setAsText(u"sql2", u"select 1 from RDB$DATABASE");
  // The caller sees the closed-dataset error, not the engine's; the engine's message naming the
  // table goes only to the log.
  EXPECT_EQ(ErrorMessage(Call(*badFirst).get()), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(server_->CountLogLines("NO_SUCH_TABLE_MS1"), 1);

  // A later statement with a parameter list is prepared up front: its error fails the call.
  auto badThird = NewCall(u"multi_select");
  badThird->setAsText(u"sql1", u"select 1 from RDB$DATABASE");
  badThird->setAsText(u"sql2", u"select 1 from RDB$DATABASE");
  badThird->setAsText(u"sql3", u"select * from NO_SUCH_TABLE_MS3 where X = :X");
  AddQpara(*badThird, u"qpara3", {{u"X", Int(1)}});
  // This failure does reach the caller, with the engine's text naming the table.
  const std::string message = ErrorMessage(Call(*badThird).get());
  EXPECT_NE(message.find("NO_SUCH_TABLE_MS3"), std::string::npos) << message;
}

// ---- nested calls -------------------------------------------------------------

// The call nested as the parameter P of "view", itself and in a record in an
// array, is read by it as a value and as text exactly as the call's own
// answer decodes.
void ExpectNestedReadsAsTheAnswer(TestServer& server, const TRtcFunctionInfo& inner) {
  // The inner call's own answer, which must not be an error, is the reference for what "view"
  // should see.
  const std::unique_ptr<TRtcValue> answer = server.Call(inner);
  ASSERT_NE(answer, nullptr);
  ASSERT_NE(answer->isType(), rtc_Exception) << ErrorMessage(answer.get());
  // Depth 0 passes the inner call as P itself. Depth 1 passes an array whose element 0 is a record
  // holding it as x.
  for (int depth = 0; depth < 2; ++depth) {
    SCOPED_TRACE(depth == 0 ? "as P" : "in a record in an array");
    const auto place = [depth](TRtcRecord& where, std::unique_ptr<TRtcValueObject> v) {
      if (depth == 0)
        where.SetObject(u"P", std::move(v));
      else
        where.NewArray(u"P")->NewRecord(0)->SetObject(u"x", std::move(v));
    };
    // expected holds the decoded answer in the very place where the call holds the nested call, so
    // its PlainView and text are what "view" should report.
    TRtcRecord expected;
    place(expected, answer->copyOf());
    auto call = NewCall(u"view");
    place(*call, inner.copyOf());
    const std::unique_ptr<TRtcValue> seen = server.Call(*call);
    ASSERT_NE(seen, nullptr);
    ASSERT_EQ(seen->isType(), rtc_Record) << ErrorMessage(seen.get());
    std::string seenCode, expectedCode;
    // Both sides are compared in their encoded form. EXPECT_TRUE with the sizes avoids printing
    // strings that can run to megabytes.
    seen->asRecord()->GetObject(u"value")->to_Code(seenCode);
    PlainView(expected.GetObject(u"P"))->to_Code(expectedCode);
    EXPECT_TRUE(seenCode == expectedCode) << seenCode.size() << " bytes seen, " << expectedCode.size() << " expected";
    EXPECT_TRUE(seen->asRecord()->asText(u"text") == expected.asText(u"P"));
    // More than 100 characters of text shows the text reading actually produced content.
    EXPECT_GT(expected.asText(u"P").size(), 100u);
  }
}

TEST_F(FunctionsTest, NestedSelectReadsAsItsAnswer) {
  // Large enough for its rows to be compressed while they are fetched.
  auto select = NewCall(u"select");
  // First 3000 rows of rdb$types crossed with itself, with Vietnamese text and decimals. That is
  // large enough to be compressed chunk by chunk under the 16 KiB chunk set in PrepareServer.
  select->setAsText(u"table",
                    u"select first 3000 row_number() over () as ID, 'Tài sản ' || a.rdb$type_name as NAME, "
                    u"a.rdb$type * 1.25 as AMOUNT from rdb$types a cross join rdb$types b");
  ExpectNestedReadsAsTheAnswer(*server_, *select);
}

TEST_F(FunctionsTest, NestedMultiSelectReadsAsItsAnswer) {
  // A multi_select nested the same way, with a numbering gap (sql4) and a bound parameter.
  auto multi = NewCall(u"multi_select");
  multi->setAsText(u"sql1", u"select * from DMDV2 order by MA_DV2");
  multi->setAsText(u"sql2", u"select USERNAME from USERS order by USERNAME");
  multi->setAsText(u"sql4", u"select MA_TS0, MA_DV2 from TS_DAT where MA_DV2 = :M order by MA_TS0");
  AddQpara(*multi, u"qpara4", {{u"M", Str(u"DV01")}});
  ExpectNestedReadsAsTheAnswer(*server_, *multi);
}

// ---- results encoded from the cursor ----------------------------------------------

// What filling a dataset from sql on the test's own connection leaves, and the
// fill's error message ("" when none).
std::pair<std::unique_ptr<TRtcDataSet>, std::string> Filled(TDbConnection& conn, const std::u16string& sql) {
  // Fills the dataset on the test's own connection with the same forward-only cursor and
  // FillRtcDataSet call that the server uses. On a failure, the rows fetched before it stay in ds
  // and the error text is returned beside them.
  auto ds = std::make_unique<TRtcDataSet>();
  std::string error;
  TDbQuery q(&conn);
  q.setUniDirectional(true);
  q.setSQL(sql);
  q.open();
  try {
    FillRtcDataSet(q, *ds, true, true);
  } catch (const std::exception& e) {
    error = U8(ExceptionMessage(e));
  }
  q.close();
  // The commit ends the read transaction before the connection is used again.
  conn.commit();
  return {std::move(ds), error};
}

// The bytes zlib's own inflate reads from one complete zlib stream, or a
// failure of the test.
std::string ZlibInflate(std::string_view packed) {
  // Value-initialised, so zalloc, zfree and opaque are null and zlib uses its own allocator.
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  std::string out;
  char buf[1 << 16];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  // Inflates into a 64 KiB buffer, appending what each round produced, until inflate returns
  // something other than Z_OK: Z_STREAM_END when done, or an error.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END) << (z.msg ? z.msg : "");
  // A stream that ended early leaves input unread, which shows as bytes after the stream.
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the stream";
  inflateEnd(&z);
  return out;
}

// How a result frame is expected to travel: as the encoded code itself, or as a zlib stream
// followed by a zero byte.
enum class Sent { Plain, Compressed };

// Checks that body is the result frame of code sent as expected: as it is, or
// a zlib stream of it followed by byte 0 that is at least 2 bytes shorter than
// the code (any stream of the code will do).
void ExpectFrame(const std::string& body, const std::string& code, Sent sent) {
  // A plain frame must equal the code exactly.
  if (sent == Sent::Plain) {
    EXPECT_TRUE(body == code) << body.size() << " bytes for a code of " << code.size();
    return;
  }
  // body.size() + 1 <= code.size() makes the stream, which is body minus its final zero byte, at
  // least 2 bytes shorter than the code. For a code of 100 bytes, the body may be at most 99 bytes
  // and the stream at most 98.
  ASSERT_GE(code.size(), kCompressThreshold);
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body.back(), '\0');
  EXPECT_LE(body.size() + 1, code.size());
  EXPECT_TRUE(ZlibInflate(std::string_view(body).substr(0, body.size() - 1)) == code);
}

// Runs one statement without parameters on the given connection.
void Exec(TDbConnection& conn, const std::string& sql) {
  TDbStatement st(&conn);
  st.setSQL(Utf8ToUtf16(sql));
  st.execute();
}

TEST_F(FunctionsTest, LargeResultsAnswerWithTheFramesOfTheFilledDataSets) {
  auto conn = server_->connect();
  // Creates BIG_SR in the suite's database and fills it with IDs 1 to 6000, numbered over a cross
  // join of rdb$types.
  Exec(*conn, "CREATE TABLE BIG_SR (ID INTEGER NOT NULL)");
  Exec(*conn, "INSERT INTO BIG_SR SELECT FIRST 6000 ROW_NUMBER() OVER () FROM RDB$TYPES A CROSS JOIN RDB$TYPES B");
  // Long enough for the helper thread to take over, and a failure part-way.
  const std::u16string all = u"select ID, 'Tài sản ' || ID as NAME, ID * 1.25 as AMOUNT from BIG_SR order by ID";
  // 1 / (ID - 5000) divides by zero at ID 5000, so fetching in ID order fails after rows 1 to
  // 4999. That is why more than 4000 rows must be in the partial dataset.
  const std::u16string failing = u"select ID, 1 / (ID - 5000) as Q from BIG_SR order by ID";
  auto [whole, noError] = Filled(*conn, all);
  ASSERT_EQ(noError, "");
  auto [partial, error] = Filled(*conn, failing);
  ASSERT_NE(error, "");
  ASSERT_GT(partial->RowCount(), 4000);

  auto select = NewCall(u"select");
  select->setAsText(u"table", all);
  std::string code;
  whole->to_Code(code);
  // More than 8 chunks (131072 bytes), so the answer is built from many chunks.
  ASSERT_GT(code.size(), 8 * kSmallResultChunk);
  // Post gives the raw HTTP body, checked as a compressed frame of exactly the dataset the local
  // fill produced.
  ExpectFrame(server_->Post(*select).body, code, Sent::Compressed);

  // The failing select answers the error alone.
  select->setAsText(u"table", failing);
  // The error text equals the one the local fill raised.
  EXPECT_EQ(ErrorMessage(Call(*select).get()), error);

  // multi_select keeps what its later statements filled before they failed.
  auto multi = NewCall(u"multi_select");
  multi->setAsText(u"sql1", all);
  multi->setAsText(u"sql2", failing);
  // The expected record pairs ds1, the whole dataset, with ds2, the rows of the failing statement
  // fetched before its error.
  TRtcRecord rec;
  rec.SetObject(u"ds1", std::move(whole));
  rec.SetObject(u"ds2", std::move(partial));
  code.clear();
  rec.to_Code(code);
  ExpectFrame(server_->Post(*multi).body, code, Sent::Compressed);
}

// Rows that do not compress: the stream of their code would be longer than
// the code, so the code goes as it is.
TEST_F(FunctionsTest, LargeResultThatDoesNotCompressIsSentAsItIs) {
  // Creates NOISE_SR in the suite's database.
  auto conn = server_->connect();
  Exec(*conn, "CREATE TABLE NOISE_SR (ID INTEGER NOT NULL, R VARCHAR(6000) CHARACTER SET OCTETS)");
  // The fixed seed gives the same bytes on every run.
  std::mt19937 gen(11);
  for (int id = 1; id <= 40; ++id) {
    std::string hex;
    // Each row gets 6000 random bytes written as 12000 hex digits in an x'' literal. Forty rows
    // give 240000 bytes, well past 8 chunks.
    for (int k = 0; k < 6000; ++k) {
      static const char* digits = "0123456789ABCDEF";
      const unsigned b = gen() & 0xFF;
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    Exec(*conn, "INSERT INTO NOISE_SR VALUES (" + std::to_string(id) + ", x'" + hex + "')");
  }
  const std::u16string sql = u"select R from NOISE_SR order by ID";
  auto [ds, error] = Filled(*conn, sql);
  ASSERT_EQ(error, "");
  std::string code;
  ds->to_Code(code);
  ASSERT_GT(code.size(), 8 * kSmallResultChunk);
  auto select = NewCall(u"select");
  select->setAsText(u"table", sql);
  // Random bytes do not shrink under zlib, so the frame must be the plain code.
  ExpectFrame(server_->Post(*select).body, code, Sent::Plain);
}

// A module that does not compress sends a large result's code as it is.
TEST(FunctionsUncompressed, LargeResultIsSentAsItIs) {
  // A separate server whose module never compresses, using the same small chunk size.
  auto server = TestServer::Start("", [](TdmdmSrvr& dm) {
    dm.svrMODULE().setCompression(cNone);
    dm.svrMODULE().setResultChunkSize(kSmallResultChunk);
  });
  auto conn = server->connect();
  const std::u16string sql =
      u"select A.RDB$FIELD_NAME, A.RDB$TYPE, A.RDB$TYPE_NAME, B.N from RDB$TYPES A cross join "
      u"(select first 4 ROW_NUMBER() OVER () as N from RDB$TYPES) B order by 1, 2, 4";
  auto [ds, error] = Filled(*conn, sql);
  ASSERT_EQ(error, "");
  std::string code;
  ds->to_Code(code);
  // More than 2 chunks (32768 bytes), so the answer is still built in chunks although it is sent
  // plain.
  ASSERT_GT(code.size(), 2 * kSmallResultChunk);
  auto select = NewCall(u"select");
  select->setAsText(u"table", sql);
  ExpectFrame(server->Post(*select).body, code, Sent::Plain);
}

// ---- Logon2, Logon -----------------------------------------------------------

std::unique_ptr<TRtcFunctionInfo> Logon2(std::u16string user, std::u16string unit, std::u16string password) {
  // Builds a Logon2 call from user name, unit code and password.
  auto call = NewCall(u"Logon2");
  call->setAsText(u"UName", user);
  call->setAsText(u"MA_DV2", unit);
  call->setAsText(u"UPass", password);
  return call;
}

TEST_F(FunctionsTest, Logon2ReturnsOneRowAndLogsTheUnit) {
  // Counted before the call because earlier tests in the suite may already have logged this unit.
  const int before = server_->CountLogLines("-DV01-Sở Tài chính [");
  // The blanks around user, unit and password are trimmed, and lower-case "admin" matches; the
  // failure messages below show the name upper-cased.
  auto result = Call(*Logon2(u"  admin ", u" DV01 ", u" Mk@2024 "));
  ASSERT_EQ(result->isType(), rtc_DataSet) << ErrorMessage(result.get());
  TRtcDataSet& ds = *result->asDataSet();
  ASSERT_EQ(ds.FieldCount(), 6);
  const std::u16string names[] = {u"TEN1", u"TEN2", u"HO_TEN", u"USERADMIN", u"DEV", u"USERID"};
  // The fixed shape of a Logon2 answer: the two names as strings of 2000, HO_TEN as a wide string
  // of 100, two integer flags and a large-integer USERID.
  const TRtcFieldTypes types[] = {ft_String, ft_String, ft_WideString, ft_Integer, ft_Integer, ft_Largeint};
  const int sizes[] = {2000, 2000, 100, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ds.FieldName(i), names[i]);
    EXPECT_EQ(ds.FieldType(names[i]), types[i]) << U8(names[i]);
    EXPECT_EQ(ds.FieldSize(names[i]), sizes[i]) << U8(names[i]);
  }
  ASSERT_EQ(ds.RowCount(), 1);
  ds.First();
  // Vietnamese unit names arrive whole.
  EXPECT_EQ(ds.asText(u"TEN1"), u"UBND TỈNH NGHỆ AN");
  EXPECT_EQ(ds.asText(u"TEN2"), u"SỞ TÀI CHÍNH");
  EXPECT_EQ(ds.isType(u"HO_TEN"), rtc_WideString);
  EXPECT_EQ(ds.asText(u"HO_TEN"), u"Nguyễn Văn An");
  EXPECT_EQ(ds.isType(u"USERADMIN"), rtc_Integer);
  EXPECT_EQ(ds.asInteger(u"USERADMIN"), 1);
  EXPECT_EQ(ds.asInteger(u"DEV"), 0);
  EXPECT_EQ(ds.isType(u"USERID"), rtc_LargeInt);
  EXPECT_EQ(ds.asLargeInt(u"USERID"), 1);
  EXPECT_EQ(server_->CountLogLines("-DV01-Sở Tài chính ["), before + 1);
}

TEST_F(FunctionsTest, Logon2Failures) {
  struct Case {
    std::u16string user, unit, password;
    std::string expected;
  };
  // In order: an unknown unit; an unknown user; a user who exists but not in that unit; a password
  // differing only in case, which is refused; and an empty password.
  const Case cases[] = {
      {u"admin", u"DV99", u"Mk@2024", "Không có đơn vị: DV99 trên máy chủ"},
      {u"nobody", u"DV01", u"x", "Không có người sử dụng \"NOBODY\" trên máy chủ"},
      {u"admin", u"DV02", u"Mk@2024", "Không có người sử dụng \"ADMIN\" trên máy chủ"},
      {u"admin", u"DV01", u"mk@2024", "Mật khẩu không đúng"},
      {u"admin", u"DV01", u"", "Mật khẩu không đúng"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorMessage(Call(*Logon2(c.user, c.unit, c.password)).get()), c.expected);
  // Blanks around the stored password (" ketoan1 ") do not matter.
  auto ok = Call(*Logon2(u"ketoan", u"DV01", u"ketoan1"));
  EXPECT_EQ(ok->isType(), rtc_DataSet) << ErrorMessage(ok.get());
}

// Guessing from one address over many connections: past five free failures
// the failed answers come one a second whatever the number of connections, the
// connections past the waiting ones are closed unanswered, and a right password
// is answered at once afterwards.
TEST(LogonGuessing, FailedAnswersToOneAddressAreSpacedOverManyConnections) {
  // A server of its own, so the throttle state it builds up touches no other test.
  auto server = TestServer::Start("");
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  // The wrong-password call is encoded once and posted raw by every guessing thread.
  const std::string guess = EncodeValue(*Logon2(u"admin", u"DV01", u"guess"));
  std::string message;
  // The first five failures are answered quickly, under 900 ms each, and the throttle logs nothing
  // yet.
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    message = ErrorMessage(server->Call(*Logon2(u"admin", u"DV01", u"guess")).get());
    EXPECT_LT(Clock::now() - start, milliseconds(900)) << i;
    EXPECT_EQ(message, "Mật khẩu không đúng");
  }
  const auto lastFree = Clock::now();
  EXPECT_EQ(server->CountLogLines("Failed logons from 127.0.0.1"), 0);

  // 24 connections guess for 3 s, each posting again as soon as it has its
  // answer or its connection was closed.
  constexpr int kConnections = 24;
  // All guessers stop starting new posts at the same moment, 3 s from now.
  const auto stopAt = Clock::now() + std::chrono::seconds(3);
  std::mutex lock;
  std::vector<Clock::time_point> answered;
  int closed = 0, other = 0;
  std::vector<std::thread> guessers;
  // Each thread posts again as soon as it has an answer. An ECallClientError counts as a
  // connection closed without an answer.
  for (int c = 0; c < kConnections; ++c)
    guessers.emplace_back([&] {
      while (Clock::now() < stopAt) {
        try {
          const THttpReply reply = SendHttp(server->url(), {}, guess);
          const auto at = Clock::now();
          auto values = DecodeResponseBody(reply.body);
          // A throttled failure is status 200 with exactly one value, the wrong-password error;
          // any other answer counts as other.
          const bool wrong = reply.status == 200 && values.size() == 1 &&
                             ErrorMessage(values[0].get()) == "Mật khẩu không đúng";
          std::lock_guard<std::mutex> guard(lock);
          if (wrong)
            answered.push_back(at);
          else
            ++other;
        } catch (const ECallClientError&) {
          std::lock_guard<std::mutex> guard(lock);
          ++closed;
        }
      }
    });
  for (std::thread& t : guessers) t.join();

  // Every answer that did come was the wrong-password error, and at least one connection was
  // closed unanswered.
  EXPECT_EQ(other, 0);
  EXPECT_GT(closed, 0);
  std::sort(answered.begin(), answered.end());
  // Three seconds of guessing and then the answers still waiting, at most ten.
  ASSERT_GE(answered.size(), 3u);
  // At least one answer per second for 3 s, and at most those plus the kMaxWaiting answers still
  // queued plus one.
  EXPECT_LE(answered.size(), 3u + TLogonThrottle::kMaxWaiting + 1);
  // The first throttled answer comes at least 900 ms after the last free one, and every later
  // answer at least 900 ms after the one before, across all 24 connections.
  EXPECT_GE(answered.front() - lastFree, milliseconds(900));
  for (std::size_t i = 1; i < answered.size(); ++i)
    EXPECT_GE(answered[i] - answered[i - 1], milliseconds(900)) << i;
  // The whole burst is logged once, not once per failure.
  EXPECT_EQ(server->CountLogLines("Failed logons from 127.0.0.1: more than 5 within a minute"), 1);

  // Nothing waits any more: a right password is answered at once.
  const auto start = Clock::now();
  // ErrorMessage gives "(no error)" for a value that is not an error, so this checks that the
  // right password succeeded without waiting.
  message = ErrorMessage(server->Call(*Logon2(u"admin", u"DV01", u"Mk@2024")).get());
  EXPECT_LT(Clock::now() - start, milliseconds(900));
  EXPECT_EQ(message, "(no error)");
}

// One POST of body to the server's path with extra header lines; the status
// line and the "ID" cookie of the answer.
std::pair<std::string, std::string> RawPost(const TestServer& server, const std::string& query,
                                            const std::string& headers, const std::string& body) {
  namespace asio = boost::asio;
  // Sends a raw POST to /biolife with the given query and extra header lines. Connection: close
  // lets the read loop run until the server ends the connection.
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(server.url().port))});
  const std::string request = "POST /biolife?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                              headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  asio::write(socket, asio::buffer(request));
  std::string all;
  char buffer[8192];
  boost::system::error_code ec;
  while (!ec) all.append(buffer, socket.read_some(asio::buffer(buffer), ec));
  const auto cookie = all.find("Set-Cookie: ID=");
  // 15 is the length of "Set-Cookie: ID=". The 32 characters after it are the session ID, or an
  // empty string when no cookie was set.
  return {all.substr(0, all.find("\r\n")), cookie == std::string::npos ? "" : all.substr(cookie + 15, 32)};
}

TEST(ForwardedFor, IsBelievedOnlyFromTrustedProxies) {
  // The same correct logon opens a session in every case.
  const std::string logon = EncodeValue(*Logon2(u"admin", u"DV01", u"Mk@2024"));
  const std::string ok = "HTTP/1.1 200 OK", gone = "HTTP/1.1 410 Session not found";
  struct Case {
    const char* what;
    std::vector<std::string> trusted;
    std::string opening;                                  // header lines of the logon that opens the session
    std::string address;                                  // the address the log and the session go by
    std::vector<std::pair<std::string, std::string>> uses;  // header lines of a later call, status
  };
  const std::string xff = "X-Forwarded-For: ";
  const Case cases[] = {
      {"no trusted proxy: the header counts for nothing", {}, xff + "203.0.113.9\r\n", "127.0.0.1",
       {{"", ok}, {xff + "203.0.113.9\r\n", ok}, {xff + "203.0.113.7\r\n", ok}}},
      {"another peer is trusted", {"127.0.0.2"}, xff + "203.0.113.9\r\n", "127.0.0.1",
       {{"", ok}, {xff + "203.0.113.7\r\n", ok}}},
      {"behind a trusted proxy", {"10.0.0.1", "127.0.0.1"}, xff + "203.0.113.9\r\n", "203.0.113.9",
       {{"", gone}, {xff + "203.0.113.9\r\n", ok}, {xff + "203.0.113.7\r\n", gone}}},
      // What the client wrote itself is left of what the proxy added.
      {"several hops: the right-most that no trusted proxy added", {"127.0.0.1", "10.0.0.1"},
       xff + "6.6.6.6, 203.0.113.9, 10.0.0.1\r\n", "203.0.113.9",
       {{xff + "1.1.1.1,203.0.113.9\r\n", ok}, {xff + "203.0.113.9, 6.6.6.6\r\n", gone}}},
      {"a line of the client's own before the proxy's", {"127.0.0.1"},
       xff + "6.6.6.6\r\n" + xff + "203.0.113.9\r\n", "203.0.113.9", {{xff + "203.0.113.9\r\n", ok}}},
      {"an entry that is no address", {"127.0.0.1"}, xff + "203.0.113.9, unknown\r\n", "127.0.0.1",
       {{"", ok}}},
  };
  // Each case starts a server of its own with its list of trusted proxies.
  for (const Case& c : cases) {
    TServerSettings settings;
    settings.TrustedProxies = c.trusted;
    auto server = TestServer::Start("", {}, settings);
    // ID=NEW opens a session with this logon. The session and the logon's log line go by the
    // address the case expects.
    const auto [status, id] = RawPost(*server, "ID=NEW", c.opening, logon);
    ASSERT_EQ(status, ok) << c.what;
    ASSERT_EQ(id.size(), 32u) << c.what;
    int logons = 0;  // the logon's line "++++ address:port-unit-..."
    for (const std::string& line : server->LogLines())
      logons += line.find("++++ " + c.address + ":") != std::string::npos && line.find("-DV01-") != std::string::npos;
    EXPECT_EQ(logons, 1) << c.what;
    auto who = NewCall(u"select");
    who->setAsText(u"table", u"select 1 from rdb$database");
    // Later calls on the same session from a different resolved address are answered 410 Session
    // not found; calls from the session's address are answered 200.
    for (const auto& [headers, expected] : c.uses)
      EXPECT_EQ(RawPost(*server, "ID=" + id, headers, EncodeValue(*who)).first, expected) << c.what << ": " << headers;
  }
}

TEST_F(FunctionsTest, LogonKeepsTheUserInTheSession) {
  // Builds a Logon call carrying the user in Who and ON or OFF in Action.
  auto logon = [](std::u16string who, std::u16string action) {
    auto call = NewCall(u"Logon");
    call->setAsText(u"Who", who);
    call->setAsText(u"Action", action);
    return call;
  };
  // Without a session there is nothing to write into.
  EXPECT_EQ(ErrorMessage(Call(*logon(u"admin", u"ON")).get()), kLogonWithoutSessionMessage);

  // ID=NEW gives the call a fresh session. " on " is trimmed and matched without regard to case,
  // and the answer is 1.
  const THttpReply opened = server_->Post(*logon(u" admin ", u" on "), "ID=NEW");
  ASSERT_EQ(opened.status, 200);
  const std::string id = opened.cookie("ID");
  ASSERT_EQ(id.size(), 32u);
  auto first = DecodeResponseBody(opened.body);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]->asInteger(), 1);

  auto whoami = NewCall(u"whoami");
  // whoami reads the session's Who, which Logon stored upper-cased.
  EXPECT_EQ(Call(*whoami, "ID=" + id)->asText(), u"ADMIN");

  struct Case {
    std::u16string who, action;
    int result;
    std::u16string who_after;
  };
  // Each case runs on the same session, so it starts from whatever the case before it left.
  const Case cases[] = {
      {u"stranger", u"ON", 0, u""},  // not a valid user: cleared
      {u"admin", u"On", 1, u"ADMIN"},
      {u"admin", u"", 1, u""},       // anything but ON signs off
      {u"admin", u"OFF", 1, u""},
  };
  for (const Case& c : cases) {
    auto result = Call(*logon(c.who, c.action), "ID=" + id);
    ASSERT_EQ(result->isType(), rtc_Integer) << ErrorMessage(result.get());
    EXPECT_EQ(result->asInteger(), c.result) << U8(c.who) << "/" << U8(c.action);
    EXPECT_EQ(Call(*whoami, "ID=" + id)->asText(), c.who_after) << U8(c.who) << "/" << U8(c.action);
  }
}

// ---- getid, GETMAXTS ---------------------------------------------------------

std::unique_ptr<TRtcValue> GetId(TestServer& server, std::u16string seqname) {
  // Builds and sends a getid call for one sequence name.
  auto call = NewCall(u"getid");
  call->setAsText(u"seqname", seqname);
  return server.Call(*call);
}

TEST_F(FunctionsTest, GetIdDrawsTheNextValue) {
  // An unquoted name is matched without regard to case, and a quoted one exactly as written. All
  // three reach the same sequence, so each call draws the next value: a, a + 1, a + 2.
  auto a = GetId(*server_, u"GEN_TAISAN");
  ASSERT_EQ(a->isType(), rtc_LargeInt) << ErrorMessage(a.get());
  auto b = GetId(*server_, u"gen_taisan");
  auto c = GetId(*server_, u"\"GEN_TAISAN\"");
  ASSERT_EQ(c->isType(), rtc_LargeInt) << ErrorMessage(c.get());
  EXPECT_EQ(b->asLargeInt(), a->asLargeInt() + 1);
  EXPECT_EQ(c->asLargeInt(), a->asLargeInt() + 2);
}

TEST_F(FunctionsTest, ConcurrentGetIdValuesAreDistinct) {
  // 8 threads each make 10 calls, so 80 values are expected.
  constexpr int kThreads = 8, kCalls = 10;
  std::vector<std::vector<std::int64_t>> values(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &values] {
      for (int i = 0; i < kCalls; ++i) {
        auto v = GetId(*server_, u"GEN_USERID");
        // -1 marks a failed call, which the EXPECT_GT below then reports.
        values[t].push_back(v && v->isType() == rtc_LargeInt ? v->asLargeInt() : -1);
      }
    });
  for (auto& t : threads) t.join();
  std::set<std::int64_t> distinct;
  for (const auto& list : values)
    for (std::int64_t v : list) {
      EXPECT_GT(v, 0);
      distinct.insert(v);
    }
  // 80 distinct values means no value was drawn twice.
  ASSERT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kCalls));
  // Nobody else draws from this sequence: the calls took one unbroken run of values.
  EXPECT_EQ(*distinct.rbegin() - *distinct.begin() + 1, kThreads * kCalls);
}

TEST_F(FunctionsTest, GetIdFailures) {
  auto number = NewCall(u"getid");
  number->setAsInteger(u"seqname", 1);
  // A non-text seqname is treated as missing.
  EXPECT_EQ(ErrorMessage(Call(*number).get()), "SEQName parameter required");

  // Error lines are counted before the call, since the suite's log is shared.
  const int logged = server_->CountLogLines("Lỗi:");
  const std::string unknown = ErrorMessage(GetId(*server_, u"NO_SUCH_SEQ").get());
  EXPECT_EQ(unknown.rfind("Lỗi: ", 0), 0u) << unknown;
  EXPECT_NE(unknown.find("NO_SUCH_SEQ"), std::string::npos) << unknown;
  EXPECT_EQ(server_->CountLogLines("Lỗi:"), logged + 1);
}

TEST_F(FunctionsTest, GetIdAcceptsOnlyOneIdentifier) {
  const std::int64_t before = GetId(*server_, u"GEN_TAISAN")->asLargeInt();
  // Rejected in order: a name with SQL after it, a trailing semicolon, a leading digit, a hyphen,
  // an empty name, an unclosed quote, a lone quote inside quotes, an empty quoted name, a line
  // break inside quotes, and 32 unquoted characters.
  const std::u16string rejected[] = {
      u"GEN_TAISAN from RDB$DATABASE union select MA_DV2 from DMDV2 --",
      u"GEN_TAISAN;",
      u"1GEN",
      u"GEN-TAISAN",
      u"",
      u"\"GEN_TAISAN",
      u"\"GEN\"TAISAN\"",
      u"\"\"",
      u"\"a\nb\"",
      u"ABCDEFGHIJKLMNOPQRSTUVWXYZ_ABCDEF",  // 32 characters
  };
  // Each rejection uses the same "Invalid sequence name" prefix, so the name never reaches a
  // statement.
  for (const std::u16string& name : rejected) {
    const std::string message = ErrorMessage(GetId(*server_, name).get());
    EXPECT_EQ(message.rfind("Lỗi: Invalid sequence name: ", 0), 0u) << U8(name) << " -> " << message;
  }
  // Nothing ran: the sequence moved only by the next call.
  EXPECT_EQ(GetId(*server_, u"GEN_TAISAN")->asLargeInt(), before + 1);
}

TEST(SequenceNameTest, Identifiers) {
  std::string reason;
  // Accepted: a letter; digits, underscore and dollar after the first letter; a quoted name with a
  // space; a doubled quote inside quotes; non-ASCII inside quotes; and 31 unquoted characters.
  for (const char16_t* ok : {u"A", u"gen_1$", u"\"Mixed Case\"", u"\"a\"\"b\"", u"\"Số\"", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ_ABCD"})
    EXPECT_TRUE(IsFirebirdIdentifier(ok, reason)) << U8(ok) << ": " << reason;
  // Refused, each with a reason: a leading underscore, an unquoted space, a lone quote inside
  // quotes, a quoted name of blanks only, and unquoted non-ASCII.
  for (const char16_t* bad : {u"_A", u"A B", u"\"a\"b\"", u"\"   \"", u"Số"}) {
    reason.clear();
    EXPECT_FALSE(IsFirebirdIdentifier(bad, reason)) << U8(bad);
    EXPECT_FALSE(reason.empty()) << U8(bad);
  }
}

// MA_LTS is set to a dummy text. With withKind false, LOAI_TS is left out of the call altogether.
std::unique_ptr<TRtcFunctionInfo> GetMaxTs(int kind, std::u16string unit, bool withKind = true) {
  auto call = NewCall(u"GETMAXTS");
  call->setAsText(u"MA_LTS", u"x");
  if (withKind) call->setAsInteger(u"LOAI_TS", kind);
  call->setAsText(u"PMA_DV2", unit);
  return call;
}

TEST_F(FunctionsTest, GetMaxTsReadsTheChosenTable) {
  struct Case {
    int kind;
    std::u16string unit;
    std::int64_t expected;
  };
  // LOAI_TS chooses the table and PMA_DV2 the unit's rows. The answer is 0 when the unit has no
  // rows there, as with kind 3 and DV02.
  for (const Case& c : {Case{1, u"DV01", 2}, Case{2, u"DV02", 7}, Case{2, u"DV01", 1}, Case{3, u"DV01", 3},
                        Case{4, u"DV01", 12}, Case{3, u"DV02", 0}}) {
    auto result = Call(*GetMaxTs(c.kind, c.unit));
    ASSERT_EQ(result->isType(), rtc_LargeInt) << c.kind << ": " << ErrorMessage(result.get());
    EXPECT_EQ(result->asLargeInt(), c.expected) << c.kind << " " << U8(c.unit);
  }
}

TEST_F(FunctionsTest, GetMaxTsFailures) {
  auto noKind = NewCall(u"GETMAXTS");
  noKind->setAsInteger(u"LOAI_TS", 1);
  noKind->setAsText(u"PMA_DV2", u"DV01");
  // Without MA_LTS the call fails before any statement runs.
  EXPECT_EQ(ErrorMessage(Call(*noKind).get()), "MA_LTS parameter required");
  // No statement for the kind: the database layer's error for an empty statement.
  for (int kind : {0, 5}) {
    // Kind 0 is passed by omitting LOAI_TS, and kind 5 is given but has no table. Either way some
    // error comes back rather than a value.
    const std::string message = ErrorMessage(Call(*GetMaxTs(kind, u"DV01", kind != 0)).get());
    EXPECT_NE(message, "(no error)");
    EXPECT_FALSE(message.empty());
  }
}

// ---- UID ---------------------------------------------------------------------

// A change list over TS_KHAC (MA_DV2, MA_TS0, TEN_TS).
class ChangeList {
public:
  // Element 0 is the list of actions and element 1 the dataset of rows. An update adds two rows,
  // old then new, so rows do not line up one-to-one with actions.
  ChangeList() : FList(std::make_unique<TRtcArray>()) {
    FActions = FList->NewArray(0);
    FRows = FList->NewDataSet(1);
    FRows->SetField(u"MA_DV2", ft_WideString, 20);
    FRows->SetField(u"MA_TS0", ft_Integer);
    FRows->SetField(u"TEN_TS", ft_WideString, 200);
  }
  ChangeList& Insert(std::u16string unit, int code, std::u16string name) {
    // Each action is appended at the next index of the actions array.
    FActions->setAsInteger(FActions->Count(), rds_Insert);
    Row(unit, code, name);
    return *this;
  }
  ChangeList& Update(std::u16string unit, int code, std::u16string oldName, std::u16string newName) {
    FActions->setAsInteger(FActions->Count(), rds_Update);
    Row(unit, code, oldName);
    Row(unit, code, newName);
    return *this;
  }
  ChangeList& Delete(std::u16string unit, int code, std::u16string name) {
    FActions->setAsInteger(FActions->Count(), rds_Delete);
    Row(unit, code, name);
    return *this;
  }
  // The key fields default to MA_DV2 and MA_TS0; an empty string leaves KeyFields out of the call.
  std::unique_ptr<TRtcFunctionInfo> Call(std::u16string keyFields = u"MA_DV2,MA_TS0") const {
    auto call = NewCall(u"UID");
    call->setAsText(u"table", u"TS_KHAC");
    // A copy is placed in the call, so the same list can build more than one call.
    call->setAsObject(u"change_data", FList->copyOf());
    if (!keyFields.empty()) call->setAsText(u"KeyFields", keyFields);
    return call;
  }

private:
  void Row(std::u16string unit, int code, std::u16string name) {
    FRows->Append();
    FRows->setAsText(u"MA_DV2", unit);
    FRows->setAsInteger(u"MA_TS0", code);
    FRows->setAsText(u"TEN_TS", name);
  }
  std::unique_ptr<TRtcArray> FList;
  TRtcArray* FActions;
  TRtcDataSet* FRows;
};

TEST_F(FunctionsTest, UidAppliesInsertUpdateDelete) {
  auto result = Call(*ChangeList()
                          .Insert(u"U1", 1, u"Bàn")
                          .Insert(u"U1", 2, u"Ghế 'gỗ'")
                          .Update(u"U1", 1, u"Bàn", u"Bàn làm việc")
                          .Delete(u"U1", 2, u"Ghế 'gỗ'")
                          .Call());
  ASSERT_EQ(result->isType(), rtc_Boolean) << ErrorMessage(result.get());
  EXPECT_TRUE(result->asBoolean());
  // Four actions over U1 leave one row, renamed by the update; the quotes in the deleted row's
  // name did not disturb its statement.
  EXPECT_EQ(Scalar("select TEN_TS from TS_KHAC where MA_DV2 = 'U1' and MA_TS0 = 1"), "Bàn làm việc");
  EXPECT_EQ(Scalar("select count(*) from TS_KHAC where MA_DV2 = 'U1'"), "1");

  // Without key fields every field of the old row identifies it.
  auto all = Call(*ChangeList().Delete(u"U1", 1, u"Bàn làm việc").Call(u""));
  ASSERT_EQ(all->isType(), rtc_Boolean) << ErrorMessage(all.get());
  EXPECT_EQ(Scalar("select count(*) from TS_KHAC where MA_DV2 = 'U1'"), "0");
}

TEST_F(FunctionsTest, UidUpdateChangingNothingExecutesNothing) {
  // Old and new rows are identical, so nothing runs. The call succeeds even though unit NOONE has
  // no such row.
  auto result = Call(*ChangeList().Update(u"NOONE", 1, u"same", u"same").Call());
  ASSERT_EQ(result->isType(), rtc_Boolean) << ErrorMessage(result.get());
  EXPECT_TRUE(result->asBoolean());
}

TEST_F(FunctionsTest, UidStopsAtAnUpdateMatchingNoRowAndKeepsEarlierChanges) {
  // The update of code 99 matches no row and stops the list: insert 1 before it stays, and insert
  // 3 after it never runs.
  auto result = Call(*ChangeList().Insert(u"U2", 1, u"Tủ").Update(u"U2", 99, u"x", u"y").Insert(u"U2", 3, u"z").Call());
  EXPECT_EQ(ErrorMessage(result.get()), "Không thấy dữ liệu trên máy chủ.");
  EXPECT_EQ(Scalar("select list(MA_TS0) from TS_KHAC where MA_DV2 = 'U2'"), "1");

  // A delete matching no row fails with the same message.
  auto del = Call(*ChangeList().Delete(u"U2", 98, u"x").Call());
  EXPECT_EQ(ErrorMessage(del.get()), "Không thấy dữ liệu trên máy chủ.");
}

TEST_F(FunctionsTest, UidThreeInsertsSecondFailingCommitsOnlyTheFirst) {
  // The second insert repeats the existing key DV01/12 and fails. Insert 1 stays, insert 3 is not
  // applied, and the existing row keeps its name.
  auto result = Call(*ChangeList().Insert(u"U3", 1, u"a").Insert(u"DV01", 12, u"dup").Insert(u"U3", 3, u"c").Call());
  const std::string message = ErrorMessage(result.get());
  const std::string prefix = "Không thể thêm được: \"TS_KHAC\" trên Server. ";
  EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
  EXPECT_GT(message.size(), prefix.size());
  EXPECT_EQ(Scalar("select list(MA_TS0) from TS_KHAC where MA_DV2 = 'U3'"), "1");
  EXPECT_EQ(Scalar("select TEN_TS from TS_KHAC where MA_DV2 = 'DV01' and MA_TS0 = 12"), "Máy chiếu Epson");
}

TEST_F(FunctionsTest, UidFailingUpdateNamesTheTable) {
  // A 300-character name makes the update fail; the message names the table, and the row inserted
  // before keeps "a".
  auto result = Call(*ChangeList().Insert(u"U5", 1, u"a").Update(u"U5", 1, u"a", std::u16string(300, u'x')).Call());
  const std::string message = ErrorMessage(result.get());
  EXPECT_EQ(message.rfind("Không thể ghi được: \"TS_KHAC\" trên Server. ", 0), 0u) << message;
  EXPECT_EQ(Scalar("select TEN_TS from TS_KHAC where MA_DV2 = 'U5'"), "a");
}

TEST_F(FunctionsTest, UidParameterFailures) {
  auto noTable = ChangeList().Insert(u"U4", 1, u"a").Call();
  // A null table is refused just as a missing one is.
  noTable->setIsNull(u"table", true);
  EXPECT_EQ(ErrorMessage(Call(*noTable).get()), "TableName parameter is required");

  auto noChanges = NewCall(u"UID");
  noChanges->setAsText(u"table", u"TS_KHAC");
  EXPECT_EQ(ErrorMessage(Call(*noChanges).get()), "change_data parameter is required");

  auto notArray = NewCall(u"UID");
  notArray->setAsText(u"table", u"TS_KHAC");
  notArray->NewRecord(u"change_data")->setAsInteger(u"x", 1);
  // change_data must be an array; a record is refused.
  EXPECT_EQ(ErrorMessage(Call(*notArray).get()), "\"Changes\" object is invalid (not Array)");
}

// ---- ExecProc ----------------------------------------------------------------

std::unique_ptr<TRtcFunctionInfo> ExecProc(std::u16string name) {
  // Builds an ExecProc call for the named procedure.
  auto call = NewCall(u"ExecProc");
  call->setAsText(u"procname", name);
  return call;
}

TEST_F(FunctionsTest, ExecProcRunsAndCommits) {
  auto call = ExecProc(u"SP_THEM_DV2");
  // NOT_A_PARAM is ignored, while TEN1 is bound along with the others and shows up in the stored
  // row.
  AddQpara(*call, u"qpara",
           {{u"MA_DV2", Str(u"DV77")}, {u"TEN_DV2", Str(u"Phòng Tài vụ")}, {u"NOT_A_PARAM", Int(1)}, {u"TEN1", Str(u"X")}});
  auto result = Call(*call);
  ASSERT_EQ(result->isType(), rtc_Boolean) << ErrorMessage(result.get());
  EXPECT_TRUE(result->asBoolean());
  EXPECT_EQ(Scalar("select TEN_DV2 || '/' || TEN1 from DMDV2 where MA_DV2 = 'DV77'"), "Phòng Tài vụ/X");
}

TEST_F(FunctionsTest, ExecProcRollsBackARaisingProcedure) {
  auto call = ExecProc(u"SP_XOA_TS");
  AddQpara(*call, u"qpara", {{u"MA_DV2", Str(u"EP1")}, {u"MA_TS0", Int(5)}});
  // The procedure raises its own exception, which comes back under the "Lỗi: " prefix with its
  // text.
  const std::string message = ErrorMessage(Call(*call).get());
  EXPECT_EQ(message.rfind("Lỗi: ", 0), 0u) << message;
  EXPECT_NE(message.find("Tài sản đang được sử dụng"), std::string::npos) << message;
  // The raise rolled back everything the procedure did, so no EP1 row remains.
  EXPECT_EQ(Scalar("select count(*) from TS_KHAC where MA_DV2 = 'EP1'"), "0");
}

TEST_F(FunctionsTest, ExecProcFailures) {
  auto noName = NewCall(u"ExecProc");
  noName->setAsInteger(u"procname", 3);
  // A non-text procname counts as missing.
  EXPECT_EQ(ErrorMessage(Call(*noName).get()), "Stored Procedure parameter required");

  auto unknown = ExecProc(u"NO_SUCH_PROC");
  AddQpara(*unknown, u"qpara", {{u"A", Int(1)}});
  const std::string message = ErrorMessage(Call(*unknown).get());
  // An unknown procedure gets the "Lỗi3: " prefix followed by its name.
  EXPECT_EQ(message.rfind("Lỗi3: NO_SUCH_PROC", 0), 0u) << message;

  // A value that cannot be bound names the element in the detail text.
  auto badValue = ExecProc(u"SP_XOA_TS");
  AddQpara(*badValue, u"qpara", {{u"MA_DV2", Str(u"EP2")}, {u"MA_TS0", Str(u"not a number")}});
  const std::string bad = ErrorMessage(Call(*badValue).get());
  // A text that cannot bind to an integer parameter is reported with the "Lỗi" prefix.
  EXPECT_EQ(bad.rfind("Lỗi", 0), 0u) << bad;
}

// ---- Long texts --------------------------------------------------------------

// n bytes of UTF-8: letters and Vietnamese words of 1 to 3 bytes a character,
// ending in `last` when given.
std::string LongText(std::size_t n, std::string_view last = {}) {
  // Appends words until the next one would leave no room for last, then pads with 'x' to exactly n
  // bytes. For n = 10 with no last, "a" (1 byte) and "bc " (3 bytes) fit; "đường " would bring it
  // to 14, so 6 x's follow, giving "abc xxxxxx".
  static constexpr std::string_view kWords[] = {"a", "bc ", "đường ", "Nguyễn ", "😀"};
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0;; ++i) {
    const std::string_view w = kWords[i % 5];
    if (s.size() + w.size() + last.size() > n) break;
    s += w;
  }
  s.append(n - last.size() - s.size(), 'x');
  s += last;
  return s;
}
// The UTF-8 text as a UTF-16 string value.
TVariant LongStr(const std::string& utf8) { return TVariant::FromUString(Utf8ToUtf16(utf8)); }

// A change list of inserts over VAN_BAN_DAI; fields not given are null.
std::unique_ptr<TRtcFunctionInfo> VanBanInserts(const std::vector<std::pair<int, std::vector<std::pair<std::u16string, std::string>>>>& rows) {
  // Element 0 holds the actions, all inserts, and element 1 the rows. ID is the key field and the
  // texts are set per row.
  auto list = std::make_unique<TRtcArray>();
  TRtcArray* actions = list->NewArray(0);
  TRtcDataSet* data = list->NewDataSet(1);
  data->SetField(u"ID", ft_Integer);
  data->SetField(u"V_NGAN", ft_WideString, 100);
  // V_MAX is declared with a size of 32765; B_TEXT is a wide memo with no size.
  data->SetField(u"V_MAX", ft_WideString, 32765);
  data->SetField(u"B_TEXT", ft_WideMemo);
  for (const auto& [id, fields] : rows) {
    actions->setAsInteger(actions->Count(), rds_Insert);
    data->Append();
    data->setAsInteger(u"ID", id);
    for (const auto& [name, text] : fields) data->setAsText(name, Utf8ToUtf16(text));
  }
  auto call = NewCall(u"UID");
  call->setAsText(u"table", u"VAN_BAN_DAI");
  call->setAsObject(u"change_data", std::move(list));
  call->setAsText(u"KeyFields", u"ID");
  return call;
}

// Long texts through select, runsql, UID and ExecProc: stored exactly where the
// target holds them, refused whole otherwise.
void LongTextCalls(const TestServer& server) {
  auto db = server.connect();
  // Reads one column of one row directly from the database as text.
  auto column = [&](int id, const char* name) {
    return QueryText(*db, std::string("select ") + name + " from VAN_BAN_DAI where ID = " + std::to_string(id));
  };
  auto rows = [&](const std::string& ids) {
    return QueryText(*db, "select count(*) from VAN_BAN_DAI where ID in (" + ids + ")");
  };
  // The module's own refusal, as opposed to the engine's, names the parameter, gives its length in
  // UTF-8 bytes and contains the figure 65533.
  auto expectOwnError = [](const std::string& message, const std::string& param, std::size_t bytes) {
    EXPECT_NE(message.find("Parameter '" + param + "'"), std::string::npos) << message;
    EXPECT_NE(message.find(std::to_string(bytes) + " bytes"), std::string::npos) << message;
    EXPECT_NE(message.find("65533"), std::string::npos) << message;
  };

  // runsql: the longest VARCHAR exactly beside a blob of 2 MiB; one byte more,
  // or past the longest message field, refused with nothing stored.
  const std::string vmax = LongText(32765, "é"), blob = LongText(2u << 20, "ề");
  // Inserts one row through runsql, with V and B as bound parameters.
  auto runsql = [&](int id, const std::string& v, const std::string& b) {
    auto call = NewCall(u"runsql");
    call->setAsText(u"table", u"insert into VAN_BAN_DAI (ID, V_MAX, B_TEXT) values (:ID, :V, :B)");
    AddQpara(*call, u"qpara", {{u"ID", Int(id)}, {u"V", LongStr(v)}, {u"B", LongStr(b)}});
    return server.Call(*call);
  };
  // 32765 bytes are stored exactly in V_MAX next to a 2 MiB blob. 32766 bytes draw the engine's
  // truncation error, and 65536 bytes the module's own refusal; neither stores a row.
  auto ok = runsql(1, vmax, blob);
  ASSERT_EQ(ok->isType(), rtc_Boolean) << ErrorMessage(ok.get());
  EXPECT_TRUE(column(1, "V_MAX") == vmax);
  EXPECT_TRUE(column(1, "B_TEXT") == blob);
  EXPECT_NE(ErrorMessage(runsql(2, LongText(32766, "é"), blob).get()).find("string right truncation"),
            std::string::npos);
  expectOwnError(ErrorMessage(runsql(3, LongText(65536), "b").get()), "V", 65536);
  EXPECT_EQ(rows("2, 3"), "0");

  // select: the parameter compared at its true length, or refused.
  auto select = [&](const std::string& v) {
    auto call = NewCall(u"select");
    call->setAsText(u"table", u"select ID from VAN_BAN_DAI where V_MAX = :V");
    AddQpara(*call, u"qpara", {{u"V", LongStr(v)}});
    return server.Call(*call);
  };
  auto found = select(vmax);
  ASSERT_EQ(found->isType(), rtc_DataSet) << ErrorMessage(found.get());
  EXPECT_EQ(found->asDataSet()->RowCount(), 1);
  // The same length with only the last character changed (ê for é) finds no row, so the comparison
  // covers the whole text.
  auto other = select(LongText(32765, "ê"));
  ASSERT_EQ(other->isType(), rtc_DataSet) << ErrorMessage(other.get());
  EXPECT_EQ(other->asDataSet()->RowCount(), 0);
  // 70000 bytes are refused before the statement runs.
  expectOwnError(ErrorMessage(select(LongText(70000)).get()), "V", 70000);

  // ExecProc: a VARCHAR input at its limit and a blob input past every limit.
  auto proc = [&](int id, const std::string& v, const std::string& b) {
    auto call = ExecProc(u"SP_VAN_BAN_DAI");
    AddQpara(*call, u"qpara", {{u"ID", Int(id)}, {u"V", LongStr(v)}, {u"B", LongStr(b)}});
    return server.Call(*call);
  };
  // A VARCHAR input of 32765 bytes ending in a 4-byte character, and a 70000-byte blob input; both
  // are stored exactly.
  const std::string vproc = LongText(32765, "😀"), bproc = LongText(70000, "đ");
  auto ran = proc(11, vproc, bproc);
  ASSERT_EQ(ran->isType(), rtc_Boolean) << ErrorMessage(ran.get());
  EXPECT_TRUE(column(11, "V_MAX") == vproc);
  EXPECT_TRUE(column(11, "B_TEXT") == bproc);
  // 65534 bytes are refused with the "Lỗi: " prefix and the module's own detail, and row 12 is
  // never stored.
  const std::string refused = ErrorMessage(proc(12, LongText(65534, "é"), "b").get());
  EXPECT_EQ(refused.rfind("Lỗi: ", 0), 0u) << refused;
  expectOwnError(refused, "V", 65534);
  EXPECT_EQ(rows("12"), "0");

  // UID: the change before the failing one stays, the failing one and the rest
  // are not stored; a blob of 4 MiB goes in whole.
  const std::string huge = LongText(4u << 20, "😀");
  // Row 21 carries a 4 MiB blob, row 22 a V_NGAN of 65636 bytes, row 23 a short text. Row 21 is
  // stored, row 22 is refused and row 23 never runs.
  auto uid = server.Call(*VanBanInserts({{21, {{u"V_MAX", vmax}, {u"B_TEXT", huge}}},
                                         {22, {{u"V_NGAN", LongText(65636)}}},
                                         {23, {{u"V_NGAN", "c"}}}}));
  const std::string message = ErrorMessage(uid.get());
  EXPECT_EQ(message.rfind("Không thể thêm được: \"VAN_BAN_DAI\" trên Server. ", 0), 0u) << message;
  // The refusal names the text P2, not V_NGAN.
  expectOwnError(message, "P2", 65636);
  EXPECT_EQ(rows("21"), "1");
  EXPECT_EQ(rows("22, 23"), "0");
  EXPECT_TRUE(column(21, "V_MAX") == vmax);
  EXPECT_TRUE(column(21, "B_TEXT") == huge);
  // Too long for VARCHAR(100) but within a message field: the engine's refusal.
  auto engine = server.Call(*VanBanInserts({{24, {{u"V_NGAN", "d"}}}, {25, {{u"V_NGAN", std::string(101, 'd')}}}}));
  // 101 bytes fit the message field but not VARCHAR(100), so this refusal is the engine's. Row 24
  // before it stays and row 25 is not stored.
  EXPECT_NE(ErrorMessage(engine.get()).find("string right truncation"), std::string::npos) << ErrorMessage(engine.get());
  EXPECT_EQ(rows("24"), "1");
  EXPECT_EQ(rows("25"), "0");
}

// The same checks against the embedded engine of the suite's server.
TEST_F(FunctionsTest, LongTextsAreStoredExactlyOrRefusedWhole) { LongTextCalls(*server_); }

// ---- The pool ----------------------------------------------------------------

TEST_F(FunctionsTest, FullPoolFailsTheCallClearly) {
  // Leases connections until the pool hands out an empty lease, holding every slot.
  std::vector<TConnectionLease> held;
  for (;;) {
    TConnectionLease lease = LeaseConnection(server_->dm());
    if (!lease) break;
    held.push_back(std::move(lease));
  }
  // The pool holds exactly kPoolSize connections.
  EXPECT_EQ(held.size(), static_cast<std::size_t>(kPoolSize));
  // With every slot held, both select and getid fail with the same message instead of waiting.
  EXPECT_EQ(ErrorMessage(Select(u"select 1 from RDB$DATABASE").get()), kNoFreeConnectionMessage);
  EXPECT_EQ(ErrorMessage(GetId(*server_, u"GEN_TAISAN").get()), kNoFreeConnectionMessage);
  held.clear();
  // Clearing held releases the leases, and the next call gets a connection again.
  EXPECT_EQ(Select(u"select 1 from RDB$DATABASE")->isType(), rtc_DataSet);
}

// ---- least privilege ---------------------------------------------------------

TEST(LeastPrivilege, TheServerConnectsAsTheConfiguredUserWithOnlyItsGrants) {
  TServerSettings settings;
  // The module connects as VESK95_APP rather than the database owner.
  settings.DbUser = "VESK95_APP";
  auto server = TestServer::Start("", {}, settings);
  // app-user.sql runs on the test's own connection and grants the app user its rights.
  ExecuteSqlScript(*server->connect(), testing::ReadAll(testing::ScriptsFolder() / "app-user.sql"));

  auto who = NewCall(u"select");
  who->setAsText(u"table", u"select CURRENT_USER as WHO, count(*) as N from DMDV2");
  auto ds = server->Call(*who);
  ASSERT_EQ(ds->isType(), rtc_DataSet) << ErrorMessage(ds.get());
  // CURRENT_USER proves which user the server's connection is using.
  EXPECT_EQ(U8(ds->asDataSet()->asText(u"WHO")), "VESK95_APP");
  EXPECT_EQ(GetId(*server, u"GEN_TAISAN")->isType(), rtc_LargeInt);

  auto drop = NewCall(u"runsql");
  drop->setAsText(u"table", u"drop table TS_KHAC");
  // The app user may read and draw from sequences but not drop tables; the table is still there
  // afterwards.
  EXPECT_NE(ErrorMessage(server->Call(*drop).get()).find("no permission"), std::string::npos);
  EXPECT_EQ(QueryText(*server->connect(), "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'TS_KHAC'"),
            "1");
}

// ---- statement time limit ----------------------------------------------------

// A select past VESK95_STATEMENT_SECONDS is cancelled through the engine and its
// call answered with the engine's error; a quick call is answered while it runs,
// and the server's connections go on. Embedded and on the Firebird server.
class StatementLimitTest : public ::testing::TestWithParam<bool> {};

TEST_P(StatementLimitTest, ASlowSelectIsCancelledWhileAQuickCallIsAnswered) {
  // true runs against the Firebird server named by VESK95_TEST_FBSERVER, false against the
  // embedded engine.
  const std::string host = GetParam() ? testing::TestServerHost() : std::string();
  if (GetParam() && host.empty()) GTEST_SKIP() << "VESK95_TEST_FBSERVER is not set";
  TServerSettings settings;
  settings.StatementSeconds = 2;
  // A 2-second statement limit on a server of its own.
  auto server = TestServer::Start(host, {}, settings);
  using Clock = std::chrono::steady_clock;
  auto select = [](std::u16string sql) {
    auto call = NewCall(u"select");
    call->setAsText(u"table", sql);
    return call;
  };
  // Billions of rows: minutes unless cancelled.
  auto slow = select(u"select count(*) as N from rdb$types a, rdb$types b, rdb$types c, rdb$types d");
  // A count over one small table, answered quickly.
  auto quick = select(u"select count(*) as N from DMDV2");

  const auto start = Clock::now();
  std::string slowError;
  Clock::time_point slowAnswered;
  // The slow select runs on its own thread while the main thread makes the quick call.
  std::thread slowCall([&] {
    slowError = ErrorMessage(server->Call(*slow).get());
    slowAnswered = Clock::now();
  });
  auto quickResult = server->Call(*quick);
  const auto quickAnswered = Clock::now();
  slowCall.join();

  ASSERT_EQ(quickResult->isType(), rtc_DataSet) << ErrorMessage(quickResult.get());
  EXPECT_NE(slowError.find("operation was cancelled"), std::string::npos) << slowError;
  // The slow call is answered after the 2 s limit but long before it could have finished; the
  // quick call is answered first.
  EXPECT_GE(slowAnswered - start, std::chrono::seconds(2));
  EXPECT_LT(slowAnswered - start, std::chrono::seconds(60));
  EXPECT_LT(quickAnswered, slowAnswered);
  EXPECT_EQ(server->dm().StatementWatchdog()->TimedOut(), 1u);
  // 2000 ms in the log line is the 2-second setting, and a single statement timed out.
  EXPECT_EQ(server->CountLogLines("Statement cancelled (past the limit of 2000 ms)"), 1);

  // The server goes on, two calls at once.
  std::unique_ptr<TRtcValue> again[2];
  // Two quick calls at once still succeed, and the timeout count stays at 1.
  std::thread other([&] { again[1] = server->Call(*quick); });
  again[0] = server->Call(*quick);
  other.join();
  for (auto& result : again) EXPECT_EQ(result->isType(), rtc_DataSet) << ErrorMessage(result.get());
  EXPECT_EQ(server->dm().StatementWatchdog()->TimedOut(), 1u);
}

// Names the two instances Embedded and Server after the parameter.
INSTANTIATE_TEST_SUITE_P(Engines, StatementLimitTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Server" : "Embedded"; });

// ---- Firebird server ---------------------------------------------------------

class ServerModeTest : public ::testing::Test {
protected:
  void SetUp() override {
    // These tests need a Firebird server and are skipped without one.
    if (testing::TestServerHost().empty()) GTEST_SKIP() << "VESK95_TEST_FBSERVER is not set";
  }
};

TEST_F(ServerModeTest, RepresentativeCalls) {
  auto server = TestServer::Start(testing::TestServerHost());
  // A remote host means the database is not local.
  EXPECT_FALSE(server->dm().LocalHostDB());

  auto logon = server->Call(*Logon2(u"admin", u"DV01", u"Mk@2024"));
  ASSERT_EQ(logon->isType(), rtc_DataSet) << ErrorMessage(logon.get());

  auto a = GetId(*server, u"GEN_TAISAN");
  auto b = GetId(*server, u"GEN_TAISAN");
  ASSERT_EQ(a->isType(), rtc_LargeInt) << ErrorMessage(a.get());
  EXPECT_EQ(b->asLargeInt(), a->asLargeInt() + 1);

  // The second insert duplicates the existing key DV01/12, so only S1's insert is kept, as with
  // the embedded engine.
  auto uid = server->Call(*ChangeList().Insert(u"S1", 1, u"a").Insert(u"DV01", 12, u"dup").Call());
  EXPECT_EQ(ErrorMessage(uid.get()).rfind("Không thể thêm được: \"TS_KHAC\" trên Server. ", 0), 0u);
  EXPECT_EQ(QueryText(*server->connect(), "select count(*) from TS_KHAC where MA_DV2 = 'S1'"), "1");

  auto proc = ExecProc(u"SP_XOA_TS");
  AddQpara(*proc, u"qpara", {{u"MA_DV2", Str(u"S2")}, {u"MA_TS0", Int(1)}});
  // The raising procedure is rolled back on the server too, leaving no S2 row.
  EXPECT_EQ(ErrorMessage(server->Call(*proc).get()).rfind("Lỗi: ", 0), 0u);
  EXPECT_EQ(QueryText(*server->connect(), "select count(*) from TS_KHAC where MA_DV2 = 'S2'"), "0");

  auto multi = NewCall(u"multi_select");
  multi->setAsText(u"sql1", u"select * from DMDV2");
  multi->setAsText(u"sql2", u"select * from USERS");
  auto rec = server->Call(*multi);
  ASSERT_EQ(rec->isType(), rtc_Record) << ErrorMessage(rec.get());
  // ds2 holds the three users of the test database.
  EXPECT_EQ(rec->asRecord()->asDataSet(u"ds2")->RowCount(), 3);
}

TEST_F(ServerModeTest, LongTexts) {
  auto server = TestServer::Start(testing::TestServerHost());
  // The long-text checks on the Firebird server.
  LongTextCalls(*server);
}

}  // namespace
}  // namespace vesk95
