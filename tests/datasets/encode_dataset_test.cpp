// EncodeDataSet against what it replaces: FillRtcDataSet followed by to_Code,
// byte for byte, for in-memory sources (every field type, kinds, blobs,
// failures) and for real Firebird queries (every column type of the test
// schema, seeded random tables, failures part-way, the two-thread path).
#include <gtest/gtest.h>

#include <future>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "datasets/db_source.h"
#include "datasets/encode_dataset.h"
#include "datasets/fill_dataset.h"
#include "datasets/mem_source.h"
#include "fixtures/test_database.h"
#include "platform/db/query.h"
#include "platform/db/statement.h"
#include "values/dataset.h"

namespace vesk95 {
namespace {

using namespace testing_mem;

// A code and the failure that ended it ("" when none).
struct Outcome {
  std::string code;
  std::string error;
  // The defaulted equality compares code and error together, so a test fails if either the bytes
  // or the failure text differ.
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  // Only the first 300 bytes are printed, along with the full size, so a failure message stays
  // short.
  return os << "error '" << o.error << "', " << o.code.size() << " bytes: " << o.code.substr(0, 300);
}

// The exception's class name is joined to its message, so two failures with the same text but
// different types still compare unequal.
std::string Describe(const std::exception& e) { return ExceptionClassName(e) + ": " + Utf16ToUtf8(ExceptionMessage(e)); }

template <class Source>
Outcome FillThenEncode(Source& source) {
  Outcome o;
  TRtcDataSet ds;
  try {
    FillRtcDataSet(source, ds, true, true);
  } catch (const std::exception& e) {
    o.error = Describe(e);
  }
  ds.to_Code(o.code);
  return o;
}

Outcome Encode(IDataSetSource& source) {
  Outcome o;
  TDataSetCode code;
  try {
    EncodeDataSet(source, code);
  } catch (const std::exception& e) {
    o.error = Describe(e);
  }
  // Take runs after the catch, so the code written before a failure is kept for the comparison.
  o.code = code.Take();
  return o;
}

Outcome Encode(TDbQuery& query, const TEncodeOptions& options) {
  Outcome o;
  TDataSetCode code;
  try {
    EncodeDataSet(query, code, options);
  } catch (const std::exception& e) {
    o.error = Describe(e);
  }
  o.code = code.Take();
  return o;
}

// ---- In-memory sources --------------------------------------------------------

TVariant Unsupported() {
  // This variant has kind Other, which the fill rejects with an "Unsupported Variant type."
  // conversion error. It is used to break a row part-way.
  TVariant v;
  v.kind = TVarKind::Other;
  return v;
}

// Puts an eight-byte header before body: a count of 1 in two little-endian bytes, type in two
// little-endian bytes, then the body length in four little-endian bytes. For example, "img" with
// the default type gives the bytes 01 00 00 01 03 00 00 00 followed by "img".
std::string GraphicBlob(const std::string& body, unsigned type = 0x100) {
  std::string h = {1, 0, static_cast<char>(type & 0xFF), static_cast<char>(type >> 8)};
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return h + body;
}

TEST(EncodeDataSet, InMemorySourcesGiveTheFillsCode) {
  struct Case {
    const char* what;
    std::vector<MemColumn> columns;
    std::vector<std::vector<std::optional<TVariant>>> rows;
    bool failBlobReads = false;
  };
  std::vector<Case> cases;
  {
    // Every field type, with a full row, a row of nulls at the ends and an all-null row.
    Case c{"every field type", {}, {}};
    std::vector<std::optional<TVariant>> full, ends, none;
    for (int t = 0; t <= LastFieldTypeOrdinal; ++t) {
      const bool blob = t == ftBlob || t == ftWideMemo || t == ftGraphic;
      // The columns are named, typed, sized and flagged from the ordinal. The size is 10 + t,
      // every third type is required, and the three blob types are read as blobs.
      c.columns.push_back({u"F" + RtcIntToText(t), t, fkData, 10 + t, t % 3 == 0, blob});
      full.push_back(blob ? Bytes("blob") : Int(t));
      // The middle row keeps values only for ordinals 5 to 40, so its nulls fall at both ends of
      // the row.
      ends.push_back(t < 5 || t > 40 ? Null() : full.back());
      none.push_back(Null());
    }
    c.rows = {full, ends, none};
    cases.push_back(c);
  }
  cases.push_back({"unknown type takes its first value's type",
                   {{u"U", ft_Unknown}, {u"I", ftInteger}},
                   {{Null(), Int(1)}, {Bytes("x"), Int(2)}, {Int(3), Null()}}});
  // "a" repeats "A" up to letter case and B is calculated, so the encoder must copy both the
  // fill's name merging and its filter by field kind.
  cases.push_back({"repeated names and other kinds",
                   {{u"A", ftInteger}, {u"B", ftCurrency, fkCalculated}, {u"a", ftString}, {u"C", ftDate}},
                   {{Int(1), Int(2), Int(3), Int(4)}, {Null(), Int(5), Null(), Null()}}});
  // The header is dropped in some places and kept in others: T carries a different type in row 1,
  // B is a plain blob, and row 2 has a blob shorter than a header and an empty one.
  cases.push_back({"graphic headers",
                   {{u"G", ftGraphic, fkData, 0, false, true, true},
                    {u"T", ftTypedBinary, fkData, 0, false, true, true},
                    {u"B", ftBlob, fkData, 0, false, true, true}},
                   {{Bytes(GraphicBlob("img")), Bytes(GraphicBlob("bin", 0x101)), Bytes(GraphicBlob("raw"))},
                    {Bytes("short"), Bytes(GraphicBlob("12345678")), Bytes("")}}});
  cases.push_back({"no rows", {{u"A", ftInteger}, {u"B", ftWideString, fkData, 20, true}}, {}});
  cases.push_back({"no fields", {}, {{}, {}}});
  // Type 52 lies past the known ordinals, so the fill throws after defining A. The code of that
  // partial definition must match.
  cases.push_back({"field type above the known ones", {{u"A", ftInteger}, {u"X", 52}, {u"B", ftInteger}}, {{Int(1)}}});
  // The unsupported value is in row 2, column C, after null and 5 were written, so the encoder
  // must stop at the same cell with the same partial row.
  cases.push_back({"unsupported variant part-way",
                   {{u"A", ftInteger}, {u"B", ftSmallint}, {u"C", ftInteger}},
                   {{Int(1), Int(2), Int(3)}, {Null(), Int(5), Unsupported()}, {Int(7), Int(8), Int(9)}}});
  // The last flag makes blob reads fail in both sources. The outcome then compares the error and
  // the code written up to it.
  cases.push_back({"blob read failure",
                   {{u"A", ftInteger}, {u"B", ftBlob, fkData, 0, false, true}},
                   {{Int(1), Bytes("tiny")}, {Int(2), Bytes("longer than eight bytes")}},
                   true});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This is a factory because each path uses up its own source. With one shared source, the
    // second path would start at eof.
    auto source = [&] {
      auto s = std::make_unique<MemSource>(c.columns);
      for (const auto& r : c.rows) s->addRow(r);
      s->failBlobReads = c.failBlobReads;
      return s;
    };
    auto forFill = source();
    auto forEncode = source();
    const Outcome expected = FillThenEncode(*forFill);
    EXPECT_EQ(Encode(*forEncode), expected);
    // A count of zero means every blob stream the encoder opened was released, and the failing
    // cases are included in that.
    EXPECT_EQ(forEncode->aliveBlobs, 0);
  }
}

// ---- Real queries ----------------------------------------------------------------

class EncodeFromQuery : public ::testing::Test {
protected:
  // Builds the shared database, two helper sets and the RND table of 600 seeded random rows. All
  // of it is used by every test in the suite and torn down only when the suite ends.
  static void SetUpTestSuite() {
    db_ = testing::TestDatabase::Create();
    // Constructed with 2, this is the set the two-thread ways hand their rows to.
    helpers_ = std::make_unique<TEncodeHelpers>(2);
    // A set whose one helper stays busy until the suite ends.
    busy_ = std::make_unique<TEncodeHelpers>(1);
    // The set's only helper runs a task that waits on release_'s shared future. Encoding with
    // busy_ therefore always finds the helper taken and must go on without it.
    ASSERT_TRUE(busy_->TryStart([done = release_.get_future().share()] { done.wait(); }));
    auto conn = db_->connect();
    Exec(*conn,
         "CREATE TABLE RND (ID INTEGER NOT NULL, V VARCHAR(30), C CHAR(8), N VARCHAR(12) CHARACTER SET NONE, "
         "O CHAR(4) CHARACTER SET OCTETS, VO VARCHAR(6) CHARACTER SET OCTETS, S SMALLINT, I INTEGER, B BIGINT, "
         "D DOUBLE PRECISION, F FLOAT, N1 NUMERIC(4,1), N2 NUMERIC(9,3), N3 NUMERIC(18,2), N4 NUMERIC(18,6), "
         "DT DATE, TM TIME, TS TIMESTAMP, BO BOOLEAN, BT BLOB SUB_TYPE TEXT, BB BLOB SUB_TYPE BINARY)");
    // The fixed seed keeps the table the same on every run, so a failure on a given row can be
    // reproduced.
    std::mt19937 rng(20240611);
    for (int id = 1; id <= 600; ++id) Exec(*conn, RandomRow(rng, id));
  }
  static void TearDownTestSuite() {
    // release_ is set before busy_ is reset, so its blocked task returns before the set is torn
    // down.
    release_.set_value();
    busy_.reset();
    helpers_.reset();
    db_.reset();
  }
  // Each test gets a new connection, so a query left open by one test cannot affect the next.
  void SetUp() override { conn_ = db_->connect(); }

  static void Exec(TDbConnection& conn, const std::string& sql) {
    TDbStatement st(&conn);
    st.setSQL(Utf8ToUtf16(sql));
    st.execute();
  }

  // One row of random values as an insert; about one value in five is null.
  static std::string RandomRow(std::mt19937& rng, int id) {
    // pick(n) gives 0 to n - 1 as rng() % n, so pick(5) == 0 makes about one value in five null.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto orNull = [&](std::string v) { return pick(5) == 0 ? std::string("NULL") : v; };
    auto text = [&](int maxLen) {
      static const char* pieces[] = {"a", "Z", "9", " ", "'", "đ", "Ồ", "ữ", "€", "😀", ";", "\"", ":"};
      std::string s;
      // The length runs from 0 to maxLen pieces. Several pieces are multi-byte in UTF-8, so the
      // byte length can exceed maxLen while the character count stays within it.
      const int n = pick(maxLen + 1);
      for (int i = 0; i < n; ++i) {
        std::string p = pieces[pick(13)];
        // A single quote is doubled so it stays inside the SQL literal and is stored as one
        // character.
        if (p == "'") p = "''";
        s += p;
      }
      return "'" + s + "'";
    };
    // hex(n) writes n random bytes as an x'..' literal, so n = 0 gives an empty binary value.
    auto hex = [&](int n) {
      std::string s = "x'";
      for (int i = 0; i < n; ++i) {
        static const char* digits = "0123456789ABCDEF";
        s += digits[pick(16)];
        s += digits[pick(16)];
      }
      return s + "'";
    };
    auto num = [&](std::int64_t lo, std::int64_t hi) {
      std::uniform_int_distribution<std::int64_t> d(lo, hi);
      return std::to_string(d(rng));
    };
    // This fixed list of literals for column N is chosen from at random below.
    const char* bytesNone[] = {"x'C328'", "x'E282'", "x'F0908D'", "x'EDA080'", "x'C0AF'", "x'41FF42'", "'plain'"};
    std::string sql = "INSERT INTO RND VALUES (" + std::to_string(id);
    sql += ", " + orNull(text(7));
    sql += ", " + orNull(text(8));
    sql += ", " + orNull(std::string(bytesNone[pick(7)]));
    // pick(5) gives up to four bytes for the CHAR(4) OCTETS column O, and pick(7) gives up to six
    // for VARCHAR(6) VO.
    sql += ", " + orNull(hex(pick(5)));
    sql += ", " + orNull(hex(pick(7)));
    sql += ", " + orNull(num(-32768, 32767));
    sql += ", " + orNull(num(-2147483647, 2147483647));
    sql += ", " + orNull(num(-4000000000000000000LL, 4000000000000000000LL));
    // A quarter of the values are exactly zero, and the rest are a mantissa times a power of ten
    // of up to 30 either way.
    sql += ", " + orNull(pick(4) == 0 ? "0" : num(-1000000, 1000000) + "e" + num(-30, 30));
    sql += ", " + orNull(pick(4) == 0 ? "0" : num(-1000, 1000) + ".25");
    // Each numeric is an integer with an exponent equal to minus its scale, inside the column's
    // precision. For example, NUMERIC(4,1) gets -999.9 to 999.9.
    sql += ", " + orNull(num(-9999, 9999) + "e-1");
    sql += ", " + orNull(num(-999999999, 999999999) + "e-3");
    sql += ", " + orNull(num(-9000000000000000LL, 9000000000000000LL) + "e-2");
    sql += ", " + orNull(num(-999999999999999999LL, 999999999999999999LL) + "e-6");
    // Dates, times and timestamps are written as offsets added to a base literal. Times get a
    // fraction of a second, and timestamps get a fraction of a day.
    sql += ", " + orNull("DATE '1899-12-30' + " + num(-3000, 80000));
    sql += ", " + orNull("TIME '00:00:00' + " + num(0, 86399) + " + 0." + num(0, 9999));
    sql += ", " + orNull("TIMESTAMP '1899-12-30 00:00:00' + " + num(-3000, 80000) + "." + num(0, 99999));
    sql += ", " + orNull(pick(2) ? "TRUE" : "FALSE");
    sql += ", " + orNull(text(12));
    sql += ", " + orNull(hex(pick(9)));
    return sql + ")";
  }

  // The outcome of the fill over a new query of sql.
  Outcome Filled(const std::string& sql, bool forwardOnly = true) {
    TDbQuery q(conn_.get());
    // The default is forward-only, which is the mode most expected outcomes are taken with.
    q.setUniDirectional(forwardOnly);
    q.setSQL(Utf8ToUtf16(sql));
    q.open();
    return FillThenEncode(q);
  }

  // With sink, the rows' code is collected by a row sink and put after the head.
  Outcome Encoded(const std::string& sql, bool forwardOnly, TEncodeHelpers* helpers, std::size_t pipeAfter,
                  bool sink = false) {
    TDbQuery q(conn_.get());
    q.setUniDirectional(forwardOnly);
    q.setSQL(Utf8ToUtf16(sql));
    q.open();
    TEncodeOptions options;
    options.Helpers = helpers;
    options.PipelineAfterRows = pipeAfter;
    std::string sunk;
    // sunk is a local captured by reference, so every chunk must reach the sink before Encode
    // returns.
    if (sink) options.RowSink = [&sunk](std::string_view chunk) { sunk += chunk; };
    Outcome o = Encode(q, options);
    // Appending the sunk rows after the head rebuilds one byte string, so the sink ways can be
    // checked against the same expected outcome.
    o.code += sunk;
    return o;
  }

  // Every way of encoding: buffered, forward-only on one thread, and handed to
  // a helper from the first row, part-way and never; the rows kept or given
  // to a sink on the thread that encodes them.
  void ExpectEveryWayEquals(const std::string& sql, const Outcome& expected) {
    struct Way {
      const char* what;
      bool forwardOnly;
      TEncodeHelpers* helpers;
      std::size_t pipeAfter;
      bool sink;
    };
    // pipeAfter is the number of rows after which the encoder hands off. 100000 exceeds the 600
    // rows of RND, so that way never hands off.
    const Way ways[] = {{"buffered", false, nullptr, 0, false},
                        {"forward-only", true, nullptr, 0, false},
                        {"forward-only to a sink", true, nullptr, 0, true},
                        {"two threads from the start", true, helpers_.get(), 0, false},
                        {"two threads after 7 rows", true, helpers_.get(), 7, false},
                        {"two threads after 7 rows to a sink", true, helpers_.get(), 7, true},
                        {"two threads, not reached", true, helpers_.get(), 100000, false},
                        {"every helper busy", true, busy_.get(), 0, false}};
    for (const Way& w : ways) {
      SCOPED_TRACE(w.what);
      EXPECT_EQ(Encoded(sql, w.forwardOnly, w.helpers, w.pipeAfter, w.sink), expected);
    }
  }

  // These members are static so that the database, both helper sets and the promise outlive every
  // test in the suite.
  static std::unique_ptr<testing::TestDatabase> db_;
  static std::unique_ptr<TEncodeHelpers> helpers_, busy_;
  static std::promise<void> release_;
  std::unique_ptr<TDbConnection> conn_;
};
std::unique_ptr<testing::TestDatabase> EncodeFromQuery::db_;
std::unique_ptr<TEncodeHelpers> EncodeFromQuery::helpers_, EncodeFromQuery::busy_;
std::promise<void> EncodeFromQuery::release_;

TEST_F(EncodeFromQuery, EveryColumnTypeOfTheSchema) {
  const std::string sql = "select * from KIEU_DL order by ID";
  // The expected outcome comes from the fill over the same SQL. If it failed, every later
  // comparison would be meaningless, hence the ASSERT.
  const Outcome expected = Filled(sql);
  ASSERT_EQ(expected.error, "");
  ExpectEveryWayEquals(sql, expected);
}

TEST_F(EncodeFromQuery, RandomTables) {
  const char* queries[] = {
      // Without blobs: the two-thread path is open.
      "select ID, V, C, N, O, VO, S, I, B, D, F, N1, N2, N3, N4, DT, TM, TS, BO from RND order by ID",
      "select * from RND order by ID",
      // Nulls at the end of rows, repeated names, an expression column.
      "select BO, N, ID, ID, V as id, cast(null as integer) as Z, I + 1 from RND order by 3 desc",
      "select * from RND where 1 = 0",
      "select ID from RND where ID = 7",
  };
  // Each query gets a new expected outcome from the fill, so the reference and the encoder always
  // read the same rows in the same order.
  for (const char* sql : queries) {
    SCOPED_TRACE(sql);
    const Outcome expected = Filled(sql);
    ASSERT_EQ(expected.error, "");
    ExpectEveryWayEquals(sql, expected);
  }
}

TEST_F(EncodeFromQuery, FailurePartWayLeavesWhatTheFillLeaves) {
  const char* queries[] = {
      // A value that does not fit the currency type, in row 400.
      "select ID, V, case when ID = 400 then cast(92233720368547758.07 as numeric(18,2)) else N3 end as AMOUNT, I "
      "from RND order by ID",
      // The engine fails while fetching row 400.
      "select ID, V, 1 / (ID - 400) as Q from RND order by ID",
  };
  for (const char* sql : queries) {
    SCOPED_TRACE(sql);
    const Outcome expected = Filled(sql);
    // The expected outcome must be a failure with over 1000 bytes of code, which shows that the
    // rows before 400 were written. Every hand-off point and sink mode must then stop at the same
    // place with the same partial code.
    ASSERT_NE(expected.error, "");
    ASSERT_GT(expected.code.size(), 1000u);
    // 0 hands the rows off at once, 10 hands them off part-way, and 100000 never does.
    for (std::size_t pipeAfter : {std::size_t{0}, std::size_t{10}, std::size_t{100000}}) {
      for (bool sink : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "two threads after " << pipeAfter << " rows" << (sink ? ", to a sink" : ""));
        EXPECT_EQ(Encoded(sql, true, helpers_.get(), pipeAfter, sink), expected);
      }
    }
  }
}

}  // namespace
}  // namespace vesk95
