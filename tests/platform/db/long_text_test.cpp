// Text parameters at and past the limits of a message field and of their target:
// stored with their true length where the target holds them, refused whole where
// it does not (the engine's truncation error up to the longest message field,
// the layer's own error naming the parameter past it), any length into a blob.
// Embedded, and through the Firebird server when VESK95_TEST_FBSERVER is set.
#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "db_test_support.h"

namespace vesk95 {
namespace {

// n bytes of UTF-8: ASCII letters, then `last` (one multi-byte character) when given.
std::string Text(std::size_t n, std::string_view last = {}) {
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; s.size() + last.size() < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  s += last;
  EXPECT_EQ(s.size(), n);
  return s;
}

constexpr std::string_view k2 = "é", k3 = "ề", k4 = "😀";

enum class Into { Stored, EngineRefuses, LayerRefuses };

struct Case {
  std::size_t bytes;
  std::string_view last;  // the multi-byte character that ends the text
  Into varchar;           // into VARCHAR(32765) CHARACTER SET NONE
};

// Blob targets take every case exactly.
const Case kCases[] = {
    {32765, {}, Into::Stored},
    {32765, k2, Into::Stored},                // a 2-byte character ends on the last byte
    {32765, k4, Into::Stored},
    {32766, {}, Into::EngineRefuses},
    {32766, k2, Into::EngineRefuses},         // the 2-byte character straddles 32,765
    {32766, k3, Into::EngineRefuses},
    {32767, k4, Into::EngineRefuses},
    {65533, {}, Into::EngineRefuses},         // the longest message field
    {65533, k3, Into::EngineRefuses},
    {65534, k2, Into::LayerRefuses},          // straddles the message field limit
    {65535, {}, Into::LayerRefuses},
    {65536, {}, Into::LayerRefuses},          // 0 in a 16-bit length prefix
    {65536, k4, Into::LayerRefuses},
    {65636, {}, Into::LayerRefuses},          // 100 in a 16-bit length prefix
    {70000, k3, Into::LayerRefuses},
};

std::string Describe(const Case& c) {
  return std::to_string(c.bytes) + " bytes" + (c.last.empty() ? "" : " ending in " + std::string(c.last));
}

class LongTextTest : public DbTest, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    if (GetParam()) {
      if (testing::TestServerHost().empty()) GTEST_SKIP() << "VESK95_TEST_FBSERVER is not set";
      static std::unique_ptr<testing::TestDatabase> remote = testing::TestDatabase::Create(testing::TestServerHost());
      conn = remote->connect();
    } else {
      DbTest::SetUp();
    }
  }

  std::string Read(const std::u16string& sql) {
    TDbQuery q(conn.get());
    q.setSQL(sql);
    q.open();
    return q.eof() ? std::string("(no row)") : q.field(0).asString();
  }
  std::int64_t Rows(int id) {
    return Scalar(u"select count(*) from VAN_BAN_DAI where ID = " + Utf8ToUtf16(std::to_string(id)));
  }
  // Runs the command and checks the outcome: the row there with `column` equal to
  // text, or an error of the expected kind and no row.
  void Expect(const std::function<void()>& run, int id, const std::string& text, Into into, const char* column,
              const char* param, const std::string& what) {
    std::string error;
    try {
      run();
    } catch (const EDatabaseError& e) {
      error = e.what();
    }
    switch (into) {
      case Into::Stored:
        EXPECT_EQ(error, "") << what;
        EXPECT_EQ(Scalar(u"select octet_length(" + Utf8ToUtf16(column) + u") from VAN_BAN_DAI where ID = " +
                         Utf8ToUtf16(std::to_string(id))),
                  static_cast<std::int64_t>(text.size()))
            << what;
        EXPECT_TRUE(Read(u"select " + Utf8ToUtf16(column) + u" from VAN_BAN_DAI where ID = " +
                         Utf8ToUtf16(std::to_string(id))) == text)
            << what;
        return;
      case Into::EngineRefuses:
        EXPECT_NE(error.find("string right truncation"), std::string::npos) << what << ": " << error;
        break;
      case Into::LayerRefuses:
        EXPECT_NE(error.find("Parameter '" + std::string(param) + "'"), std::string::npos) << what << ": " << error;
        EXPECT_NE(error.find(std::to_string(text.size())), std::string::npos) << what << ": " << error;
        EXPECT_NE(error.find("65533"), std::string::npos) << what << ": " << error;
        break;
    }
    EXPECT_EQ(Rows(id), 0) << what;
  }

  int NextId() {
    static int id = 1000;
    return ++id;
  }
};

TEST_P(LongTextTest, InsertIntoVarcharAndBlobColumns) {
  for (const Case& c : kCases) {
    const std::string text = Text(c.bytes, c.last);
    for (const char* column : {"V_MAX", "B_TEXT"}) {
      const int id = NextId();
      TDbStatement s(conn.get());
      s.setSQL(u"insert into VAN_BAN_DAI (ID, " + Utf8ToUtf16(column) + u") values (:id, :v)");
      s.paramByName(u"id").setAsInteger(id);
      s.paramByName(u"v").setAsString(Utf8ToUtf16(text));
      const bool blob = std::string_view(column) == "B_TEXT";
      Expect([&] { s.execute(); }, id, text, blob ? Into::Stored : c.varchar, column, "v",
             Describe(c) + " into " + column);
    }
  }
}

TEST_P(LongTextTest, ProcedureInputs) {
  for (const Case& c : kCases) {
    const std::string text = Text(c.bytes, c.last);
    for (const char* input : {"V", "B"}) {
      const int id = NextId();
      TDbStoredProc p(conn.get());
      p.setStoredProcName(u"SP_VAN_BAN_DAI");
      p.prepare();
      p.paramByName(u"ID").setAsInteger(id);
      p.paramByName(Utf8ToUtf16(input)).setAsString(Utf8ToUtf16(text));
      const bool blob = std::string_view(input) == "B";
      // The layer's error names the procedure's parameter, V.
      Expect([&] { p.execute(); }, id, text, blob ? Into::Stored : c.varchar, blob ? "B_TEXT" : "V_MAX", input,
             Describe(c) + " into procedure input " + input);
    }
  }
}

// The case of the fault: a text too long for its short VARCHAR is refused whole,
// whatever its length modulo 65,536, and nothing of the statement stays.
TEST_P(LongTextTest, ShortVarcharTakesNothingTooLong) {
  for (std::size_t bytes : {std::size_t{100}, std::size_t{101}, std::size_t{40000}, std::size_t{65536},
                            std::size_t{65636}, std::size_t{131172}}) {
    const std::string text = Text(bytes);
    const int id = NextId();
    TDbStatement s(conn.get());
    s.setSQL(u"insert into VAN_BAN_DAI (ID, V_NGAN, B_TEXT) values (:id, :v, :b)");
    s.paramByName(u"id").setAsInteger(id);
    s.paramByName(u"v").setAsString(Utf8ToUtf16(text));
    s.paramByName(u"b").setAsString(u"blob beside it");
    const Into into = bytes <= 100 ? Into::Stored : bytes <= 65533 ? Into::EngineRefuses : Into::LayerRefuses;
    Expect([&] { s.execute(); }, id, text, into, "V_NGAN", "v", std::to_string(bytes) + " bytes into VARCHAR(100)");
  }
}

TEST_P(LongTextTest, QueryParametersAndTheLongestChar) {
  // A select parameter: compared at its true length, or refused.
  const std::string text = Text(32765, k3);
  const int id = NextId();
  TDbStatement s(conn.get());
  s.setSQL(u"insert into VAN_BAN_DAI (ID, V_MAX, B_TEXT) values (:id, :v, :v)");
  s.paramByName(u"id").setAsInteger(id);
  s.paramByName(u"v").setAsString(Utf8ToUtf16(text));
  s.execute();
  TDbQuery q(conn.get());
  q.setSQL(u"select count(*) from VAN_BAN_DAI where V_MAX = :v and ID = :id");
  q.paramByName(u"id").setAsInteger(id);
  q.paramByName(u"v").setAsString(Utf8ToUtf16(text));
  q.open();
  EXPECT_EQ(q.field(0).asLargeInt(), 1);
  q.close();
  q.paramByName(u"v").setAsString(Utf8ToUtf16(Text(32765, k2)));  // the same length, another last character
  q.open();
  EXPECT_EQ(q.field(0).asLargeInt(), 0);
  q.close();
  q.paramByName(u"v").setAsString(Utf8ToUtf16(Text(70000)));
  EXPECT_THROW(q.open(), EDatabaseError);
  EXPECT_FALSE(q.active());

  // CHAR(32767) holds two bytes more than any VARCHAR: a text of that length
  // passes exactly, one byte more is the engine's to refuse.
  TDbStatement c(conn.get());
  c.setSQL(u"insert into VAN_BAN_CHAR (ID, C_MAX) values (:id, :c)");
  c.paramByName(u"id").setAsInteger(id);
  c.paramByName(u"c").setAsString(Utf8ToUtf16(Text(32767, k2)));
  c.execute();
  EXPECT_EQ(Scalar(u"select octet_length(C_MAX) from VAN_BAN_CHAR where ID = " + Utf8ToUtf16(std::to_string(id))),
            32767);
  EXPECT_TRUE(Read(u"select C_MAX from VAN_BAN_CHAR where ID = " + Utf8ToUtf16(std::to_string(id))) ==
              Text(32767, k2));
  c.paramByName(u"id").setAsInteger(id + 1);
  c.paramByName(u"c").setAsString(Utf8ToUtf16(Text(32768)));
  EXPECT_THROW(c.execute(), EDatabaseError);
  EXPECT_EQ(Scalar(u"select count(*) from VAN_BAN_CHAR where ID = " + Utf8ToUtf16(std::to_string(id + 1))), 0);
}

// Short texts for targets that are not text still convert in the engine as before.
TEST_P(LongTextTest, TextForOtherTypesConvertsAsBefore) {
  TDbStatement s(conn.get());
  s.setSQL(
      u"insert into KIEU_DL (ID, C_CHAR, C_INTEGER, C_NUM15_2, C_DATE, C_TIMESTAMP, C_BOOLEAN, C_REQUIRED) "
      u"values (:id, :ch, :i, :n, :d, :ts, :b, :r)");
  const int id = NextId();
  s.paramByName(u"id").setAsInteger(id);
  s.paramByName(u"ch").setAsString(u"Hà Nội");
  s.paramByName(u"i").setAsString(u" -17 ");
  s.paramByName(u"n").setAsString(u"1234.565");
  s.paramByName(u"d").setAsString(u"2024-02-29");
  s.paramByName(u"ts").setAsString(u"2024-02-29 13:45:10");
  s.paramByName(u"b").setAsString(u"true");
  s.paramByName(u"r").setAsString(u"x");
  s.execute();
  TDbQuery q(conn.get());
  q.setSQL(u"select C_CHAR, C_INTEGER, C_NUM15_2, C_DATE, C_TIMESTAMP, iif(C_BOOLEAN, 1, 0) from KIEU_DL "
           u"where ID = :id");
  q.paramByName(u"id").setAsInteger(id);
  q.open();
  EXPECT_EQ(q.field(0).asWideString(), u"Hà Nội");
  EXPECT_EQ(q.field(1).asInteger(), -17);
  EXPECT_EQ(q.field(2).asString(), "1234.57");
  EXPECT_EQ(q.field(3).asString(), "2024-02-29");
  EXPECT_EQ(q.field(4).asString().substr(0, 19), "2024-02-29 13:45:10");
  EXPECT_EQ(q.field(5).asInteger(), 1);

  // Too long for CHAR(10), and a long text for a number: refused, nothing stored.
  for (const std::u16string& bad : {std::u16string(11, u'x'), std::u16string(40000, u'1'), std::u16string(70000, u'1')}) {
    s.paramByName(u"id").setAsInteger(NextId());
    s.paramByName(u"ch").setAsString(bad.size() == 11 ? bad : u"ok");
    s.paramByName(u"i").setAsString(bad.size() == 11 ? u"1" : bad);
    EXPECT_THROW(s.execute(), EDatabaseError) << bad.size();
  }
  EXPECT_EQ(Scalar(u"select count(*) from KIEU_DL where ID > " + Utf8ToUtf16(std::to_string(id))), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, LongTextTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("FirebirdServer") : std::string("Embedded");
                         });

}  // namespace
}  // namespace vesk95
